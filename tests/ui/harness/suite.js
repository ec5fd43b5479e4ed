// The shared frame of a browser test file: one browser and one service for the file's tests,
// started before the first and stopped after the last. Read `suite.browser` and `suite.service`
// inside the tests.
const test = require('node:test');
const { launchBrowser } = require('./browser');
const { startPageOnlyService } = require('./service');
const { startRealService } = require('./real_service');

// With { real: true } the service is the real `pxk serve` (real_service.js), else the page alone.
function pageSuite(options = {}) {
  const suite = { browser: null, service: null };
  test.before(async () => {
    suite.browser = await launchBrowser();
    suite.service = options.real ? await startRealService(options) : await startPageOnlyService();
  });
  test.after(async () => {
    await suite.browser?.close();
    await suite.service?.stop();
  });
  return suite;
}

module.exports = { pageSuite };
