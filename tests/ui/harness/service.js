// What the page tests open the page from. Every kind of service gives the same shape:
//   { url, token, answersApi, pageUrl(fragment), stop() }
// url is the service origin, token a valid token of this run, answersApi whether the service
// answers /api itself (API calls that a test does not stub then reach it), pageUrl the address
// of the page (`${url}/ui` plus the fragment given, for instance '#token=' + token).
//
// startPageOnlyService serves the joined page at GET /ui with the headers the real route sends,
// and nothing else: the tests stub /api with page routes (api_stub.js). A service that runs the
// real `pxk serve` in a temporary PXK_HOME (reading url and token from its daemon.json, with
// answersApi true) gives the same shape, so scenarios can move onto it unchanged.
const crypto = require('node:crypto');
const { startStaticServer } = require('./static_server');
const { pageHtml, pagePolicy } = require('./page_source');

function pageHeaders() {
  return {
    'content-type': 'text/html; charset=utf-8',
    'cache-control': 'no-store',
    'content-security-policy': pagePolicy(),
    'x-frame-options': 'DENY',
  };
}

async function startPageOnlyService() {
  const server = await startStaticServer({ '/ui': { headers: pageHeaders(), body: pageHtml() } });
  const token = crypto.randomBytes(24).toString('hex');
  return {
    url: server.origin,
    token,
    answersApi: false,
    pageUrl: (fragment = '') => `${server.origin}/ui${fragment}`,
    stop: server.stop,
  };
}

module.exports = { startPageOnlyService, pageHeaders };
