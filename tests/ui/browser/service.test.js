// The page served by the real `pxk serve` (in a temporary data home, beside the fake Pexara Arena
// and the fake chat model): the document and its headers, the token against the service's own
// token layer, the gate, a stopped and a restarted service. Routes the service does not have
// yet are stubbed; every other call reaches it.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { pageHtml, inlineScripts } = require('../harness/page_source');
const { openPage, shownView, waitView, textOf } = require('../harness/session');

const ADA = { display_name: 'Ada Lovelace', login: 'ada' };
const signedIn = {
  'GET /login': login.confirmed(ADA),
};

const suite = pageSuite({ real: true });

test('the service answers /ui without a token, with its headers and the policy of its scripts', async () => {
  const { service } = suite;
  const page = await fetch(`${service.url}/ui`);
  assert.equal(page.status, 200);
  const headers = ['content-type', 'cache-control', 'x-frame-options'].map((h) => page.headers.get(h));
  assert.deepEqual(headers, ['text/html; charset=utf-8', 'no-store', 'DENY']);
  const body = await page.text();
  assert.equal(body, pageHtml());
  const policy = page.headers.get('content-security-policy');
  const hashes = [...policy.matchAll(/'sha256-([A-Za-z0-9+/=]+)'/g)].map((m) => m[1]).sort();
  const scripts = inlineScripts(body).map((s) => crypto.createHash('sha256').update(s, 'utf8').digest('base64')).sort();
  assert.deepEqual(hashes, scripts);
  assert.equal(scripts.length, 2);

  for (const [method, route] of [['POST', 'shutdown'], ['GET', 'hardware']]) {
    const guarded = await fetch(`${service.url}/api/v1/${route}`, { method });
    assert.equal(guarded.status, 401, route);
  }
  const health = await fetch(`${service.url}/api/v1/health`);
  assert.equal(health.status, 200);
});

test('the token moves into the tab, the address shows /ui alone, a reload works, and the service takes it', async () => {
  const { service } = suite;
  const { context, page, stub, problems } = await openPage(suite.browser, service, { stubs: signedIn });
  await waitView(page, 'viewApp');
  assert.equal(page.url(), `${service.url}/ui`);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pxk_token')), service.token);
  await page.reload();
  await waitView(page, 'viewApp');
  assert.equal(page.url(), `${service.url}/ui`);
  await shot(page, 'real-service-app');
  // Esc answers both kinds of dialog with their cancel value.
  const esc = await page.evaluate(async () => {
    const asked = ask({ title: 'A?', body: 'b' });
    const chosen = askChoice({ title: 'B?', body: 'c', options: [{ label: 'x', value: 1 }] });
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    return [await asked, await chosen];
  });
  assert.deepEqual(esc, [false, null]);
  assert.deepEqual(problems, []);
  assert.deepEqual(stub.unexpected, []);
  await context.close();
});

test('without a valid token the page from the service shows the gate and calls nothing', async () => {
  const cases = [
    ['fresh context', ''],
    ['upper-case token', '#token=' + suite.service.token.toUpperCase()],
    ['trailing text', '#token=' + suite.service.token + 'zz'],
  ];
  for (const [name, fragment] of cases) {
    const { context, page, stub, problems } = await openPage(suite.browser, suite.service, { fragment });
    assert.deepEqual(await shownView(page), ['viewGate'], name);
    assert.equal(await textOf(page, '#gateLine'), '请通过助手程序打开此页面，以连接本机服务。', name);
    assert.deepEqual(stub.requests, [], name);
    assert.deepEqual(problems, [], name);
    await context.close();
  }
});

test('a stopped service gives the unreachable text naming the platform\'s menu; after a restart the old window is told so', async () => {
  const { service } = suite;
  const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36';
  const linux = await openPage(suite.browser, service, { stubs: signedIn });
  const win = await openPage(suite.browser, service, { stubs: signedIn, contextOptions: { userAgent: windows } });
  await Promise.all([waitView(linux.page, 'viewApp'), waitView(win.page, 'viewApp')]);
  const asked = (page) => page.evaluate(() => api('POST', '/shutdown').then((a) => a, (e) => [e.message, e.status]));
  // The page's own token stops the service.
  assert.deepEqual(await asked(linux.page), { status: 'shutting_down' });
  await service.shutdown();
  assert.deepEqual(await asked(linux.page),
    ['连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从应用菜单重新打开 Pexara Deploy Helper', 0]);
  assert.deepEqual(await asked(win.page),
    ['连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从开始菜单重新打开 Pexara Deploy Helper', 0]);

  const oldToken = service.token;
  await service.restart();
  assert.notEqual(service.token, oldToken);
  assert.deepEqual(await asked(linux.page),
    ['本地服务已经重启，这个窗口失效了。请关闭它，从应用菜单重新打开 Pexara Deploy Helper', 401]);
  // Reloaded, the window's first login check meets the new run's token layer.
  linux.stub.set('GET /login', undefined);
  await linux.page.reload();
  await waitView(linux.page, 'viewGate');
  assert.equal(await textOf(linux.page, '#gateLine'), '本地服务已经重启，这个窗口失效了。请关闭它，从应用菜单重新打开 Pexara Deploy Helper');
  await shot(linux.page, 'real-service-restarted');
  await Promise.all([linux.context.close(), win.context.close()]);
});
