// The shared frame of a browser test file: one browser and one service for the file's tests,
// started before the first and stopped after the last. Read `suite.browser` and `suite.service`
// inside the tests.
const test = require('node:test');
const { launchBrowser } = require('./browser');
const { startPageOnlyService } = require('./service');

function pageSuite() {
  const suite = { browser: null, service: null };
  test.before(async () => {
    suite.browser = await launchBrowser();
    suite.service = await startPageOnlyService();
  });
  test.after(async () => {
    await suite.browser?.close();
    await suite.service?.stop();
  });
  return suite;
}

module.exports = { pageSuite };
