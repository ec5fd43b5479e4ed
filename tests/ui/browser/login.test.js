// The sign-in view: the states of the sign-in card, continuing with the PC's account, the device
// login through its pop-up, and sign-out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { startStaticServer } = require('../harness/static_server');
const { login } = require('../harness/api_stub');
const { openPage, shownView, waitView, textOf, waitText, waitRequests, waitUntil } = require('../harness/session');

const ADA = { display_name: 'Ada Lovelace', login: 'ada' };
const settings = { 'GET /settings': { json: { language: 'zh' } } };

const suite = pageSuite();
let signInPage; // stands in for the sign-in service's verification page
test.before(async () => {
  signInPage = await startStaticServer({
    '/device': { headers: { 'content-type': 'text/html; charset=utf-8' }, body: '<!doctype html><title>Authorize</title><h1>Authorize pxk</h1>' },
  });
});
test.after(async () => {
  await signInPage?.stop();
});

const card = (page) => page.evaluate(() => ({
  acctBox: !document.getElementById('acctBox').hidden,
  acctName: document.getElementById('acctName').textContent,
  acctAvatar: document.getElementById('acctAvatar').textContent,
  label: document.getElementById('btnLoginT').textContent,
  loginPrimary: document.getElementById('btnLogin').classList.contains('primary'),
  primaries: [...document.querySelectorAll('#viewLogin .btn.primary')].filter((b) => b.offsetParent).length,
}));

const topBar = (page) => page.evaluate(() => ['who', 'whoSub', 'avatar'].map((id) => document.getElementById(id).textContent));

test('the sign-in card: one primary button when signed out, the account box when signed in on the PC', async () => {
  const cases = [
    ['signed-out', login.signedOut,
      { acctBox: false, label: '用 GitHub 登录', loginPrimary: true, primaries: 1 }],
    ['on-pc', login.onPc(ADA),
      { acctBox: true, acctName: 'Ada Lovelace', acctAvatar: 'A', label: '用其他 GitHub 账号登录', loginPrimary: false, primaries: 1 }],
    ['on-pc-login-only', login.onPc({ login: 'grace' }),
      { acctBox: true, acctName: 'grace', acctAvatar: 'G', label: '用其他 GitHub 账号登录', loginPrimary: false, primaries: 1 }],
    ['on-pc-no-name', login.onPc({}),
      { acctBox: true, acctName: '已登录的账号', acctAvatar: '?', label: '用其他 GitHub 账号登录', loginPrimary: false, primaries: 1 }],
  ];
  for (const [name, answer, want] of cases) {
    const { context, page, problems } = await openPage(suite.browser, suite.service, { stubs: { 'GET /login': answer } });
    await waitView(page, 'viewLogin');
    const got = await card(page);
    if (!want.acctBox) {
      delete got.acctName;
      delete got.acctAvatar;
    }
    assert.deepEqual(got, want, name);
    if (want.acctBox) assert.equal(await page.locator('#btnContinue.primary').isVisible(), true, name);
    assert.deepEqual(problems, [], name);
    await shot(page, `login-${name}`);
    await context.close();
  }
});

test('continuing with the PC account opens the application with its name; a refusal shows why', async () => {
  const { context, page, stub } = await openPage(suite.browser, suite.service, {
    stubs: { 'GET /login': login.onPc(ADA), ...settings, 'POST /login/continue': { status: 401, json: { error: { message: 'Pexara Arena 登录已失效，请重新登录', code: 'login_required' } } } },
  });
  await waitView(page, 'viewLogin');
  await page.click('#btnContinue');
  await waitText(page, '#loginHint', 'Pexara Arena 登录已失效，请重新登录');
  assert.equal(await page.locator('#loginHint.err').count(), 1);
  assert.equal(await page.locator('#btnContinue').isEnabled(), true);
  stub.set('POST /login/continue', { json: { ok: true } });
  stub.set('GET /login', (r) => (stub.count('POST /login/continue') >= 2 ? login.confirmed(ADA) : login.onPc(ADA)));
  await page.click('#btnContinue');
  await waitView(page, 'viewApp');
  assert.deepEqual(await topBar(page), ['Ada Lovelace', 'Pexara Arena', 'A']);
  await waitRequests(page, stub, 'GET /settings', 1); // start ran
  assert.equal(stub.requests.find((r) => r.path === '/login/continue').body, null);
  await context.close();
});

test('the top bar names the account, falls back when it has no name, and shows the offline line', async () => {
  const cases = [
    ['login only', login.confirmed({ login: 'grace' }), ['grace', 'Pexara Arena', 'G']],
    ['no name', login.confirmed({}), ['已登录', 'Pexara Arena', '?']],
    ['no detail', { json: { signed_in: true, app_session: true, offline: false, detail: null } }, ['已登录', 'Pexara Arena', '?']],
    ['offline', login.confirmed(ADA, true), ['Ada Lovelace', '离线（使用本机登录）', 'A']],
  ];
  for (const [name, answer, want] of cases) {
    const { context, page } = await openPage(suite.browser, suite.service, { stubs: { 'GET /login': answer, ...settings } });
    await waitView(page, 'viewApp');
    assert.deepEqual(await topBar(page), want, name);
    if (name === 'offline') await shot(page, 'login-app-offline');
    await context.close();
  }
});

// Starts a device login on a page whose clock is paused; resolves the pop-up.
async function startDeviceLogin(page, stub, answer) {
  stub.set('POST /login', { json: answer });
  const popup = page.waitForEvent('popup');
  await page.click('#btnLogin');
  await countPolls(page);
  return popup;
}

// The sign-in wait redraws its hint line once after every poll, and sets its next timer in the
// same turn: once a redraw is counted, moving the page clock reaches that timer.
const countPolls = (page) => page.evaluate(() => {
  window.polls = 0;
  new MutationObserver((records) => {
    window.polls += records.length;
  }).observe(document.getElementById('loginHint'), { attributes: true, attributeFilter: ['class'] });
});
const waitPolls = (page, n) => page.waitForFunction((k) => window.polls >= k, n);

// Where the page must place its pop-up: centred on its own window, not above or left of 0.
const centred = (page) => page.evaluate(() => [
  Math.round(Math.max(0, window.screenX + (window.outerWidth - 480) / 2)),
  Math.round(Math.max(0, window.screenY + (window.outerHeight - 700) / 2)),
]);
const popupBox = (popup) => popup.evaluate(() => [window.screenX, window.screenY, window.outerWidth, window.outerHeight]);

const verification = () => `${signInPage.origin}/device`;

test('"用 GitHub 登录" opens a 480×700 pop-up at the verification page, shows the code and ends in the app', async () => {
  const { context, page, stub, problems } = await openPage(suite.browser, suite.service, {
    clock: true, stubs: { 'GET /login': login.signedOut, ...settings },
  });
  await waitView(page, 'viewLogin');
  const popup = await startDeviceLogin(page, stub, { user_code: 'ABCD-EFGH', verification_uri: verification(), expires_in: 900 });
  await popup.waitForURL(verification());
  assert.deepEqual(await popupBox(popup), [...(await centred(page)), 480, 700]);
  assert.equal(await popup.evaluate(() => window.opener), null);
  await page.locator('#loginCode').waitFor();
  const tiles = await page.locator('#codeTiles > span').evaluateAll((els) => els.map((e) => [e.className, e.textContent]));
  assert.deepEqual(tiles, [
    ['code-tile', 'A'], ['code-tile', 'B'], ['code-tile', 'C'], ['code-tile', 'D'], ['code-sep', '–'],
    ['code-tile', 'E'], ['code-tile', 'F'], ['code-tile', 'G'], ['code-tile', 'H'],
  ]);
  assert.equal(await page.locator('#btnLogin').isDisabled(), true);
  assert.equal(await page.evaluate(() => document.getElementById('loginLink').href), verification());
  await shot(page, 'login-device-code');
  // One poll every 2 s while the sign-in waits.
  await page.clock.runFor(1999);
  assert.equal(stub.count('GET /login'), 1);
  await page.clock.runFor(1);
  await waitPolls(page, 1);
  assert.equal(stub.count('GET /login'), 2);
  assert.equal(await textOf(page, '#loginHint'), '');
  stub.set('GET /login', login.confirmed(ADA));
  await page.clock.runFor(2000);
  await waitView(page, 'viewApp');
  assert.deepEqual(await topBar(page), ['Ada Lovelace', 'Pexara Arena', 'A']);
  assert.equal(stub.requests.find((r) => r.method === 'POST' && r.path === '/login').body, null);
  assert.equal(await page.locator('#btnLogin').isEnabled(), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a pop-up closed by hand shows the note, and "重新打开" opens a fresh one at the verification page', async () => {
  const { context, page, stub } = await openPage(suite.browser, suite.service, {
    clock: true, stubs: { 'GET /login': login.signedOut, ...settings },
  });
  await waitView(page, 'viewLogin');
  const popup = await startDeviceLogin(page, stub, { user_code: 'ABCD-EFGH', verification_uri: verification(), expires_in: 900 });
  await popup.waitForURL(verification());
  await popup.close();
  await page.clock.runFor(2000);
  await waitText(page, '#loginHint', '登录窗口已关闭。如尚未完成登录，请点击上方“重新打开”。');
  assert.equal(await page.locator('#loginHint.note').count(), 1);
  await shot(page, 'login-popup-closed');
  const reopened = page.waitForEvent('popup');
  await page.click('#loginLink');
  const second = await reopened;
  await second.waitForURL(verification());
  assert.deepEqual(await popupBox(second), [...(await centred(page)), 480, 700]);
  assert.equal(await second.evaluate(() => window.opener), null);
  assert.equal(page.url(), `${suite.service.url}/ui`); // the link's own navigation is suppressed
  await page.clock.runFor(2000);
  await waitText(page, '#loginHint', '');
  await context.close();
});

test('without expires_in the sign-in waits 600 s on the page clock, then asks to sign in again', async () => {
  const { context, page, stub } = await openPage(suite.browser, suite.service, {
    clock: true, stubs: { 'GET /login': login.signedOut, ...settings },
  });
  await waitView(page, 'viewLogin');
  const popup = await startDeviceLogin(page, stub, { user_code: 'WXYZ-1234', verification_uri: verification() });
  await popup.waitForURL(verification());
  await page.locator('#loginCode').waitFor();
  await page.clock.fastForward(598_000);
  await waitPolls(page, 1);
  assert.equal(stub.count('GET /login'), 2);
  assert.equal(await textOf(page, '#loginHint'), '');
  assert.equal(await page.locator('#btnLogin').isDisabled(), true);
  await page.clock.fastForward(2_000);
  await waitText(page, '#loginHint', '授权超时，请重新登录。');
  assert.equal(await page.locator('#loginHint.err').count(), 1);
  assert.equal(await page.locator('#loginCode').isHidden(), true);
  assert.equal(await page.locator('#btnLogin').isEnabled(), true);
  await shot(page, 'login-timeout');
  await context.close();
});

test('a failed start of the device login closes the pop-up and says why; a script address is never loaded', async () => {
  const cases = [
    ['script address', { json: { user_code: 'ABCD-EFGH', verification_uri: 'javascript:opener.__x=1', expires_in: 900 } },
      '登录失败：登录地址无效'],
    ['plain http elsewhere', { json: { user_code: 'ABCD-EFGH', verification_uri: 'http://example.com/device', expires_in: 900 } },
      '登录失败：登录地址无效'],
    ['service error', { status: 502, json: { error: { message: '连接 Pexara Arena 失败' } } },
      '登录失败：连接 Pexara Arena 失败'],
  ];
  for (const [name, answer, hint] of cases) {
    const { context, page, stub } = await openPage(suite.browser, suite.service, {
      stubs: { 'GET /login': login.signedOut, 'POST /login': answer },
    });
    await waitView(page, 'viewLogin');
    const popup = page.waitForEvent('popup');
    await page.click('#btnLogin');
    const win = await popup;
    await waitText(page, '#loginHint', hint);
    await waitUntil(() => win.isClosed(), 'the pop-up to close');
    assert.equal(win.url(), 'about:blank', name);
    assert.equal(await page.evaluate(() => window.__x), undefined, name);
    assert.equal(await page.locator('#loginCode').isHidden(), true, name);
    assert.equal(await page.evaluate(() => document.getElementById('loginLink').getAttribute('href')), '#', name);
    assert.equal(await page.locator('#btnLogin').isEnabled(), true, name);
    assert.equal(stub.count('POST /login'), 1, name);
    await context.close();
  }
});

test('sign-out asks first, then shows the sign-in view; a failed sign-out leaves the view as it was', async () => {
  const { context, page, stub } = await openPage(suite.browser, suite.service, {
    stubs: { 'GET /login': login.confirmed(ADA), ...settings, 'DELETE /login': { status: 500, json: { error: { message: 'x' } } } },
  });
  await waitView(page, 'viewApp');
  await page.click('#btnSignOut');
  await page.locator('.modal').waitFor();
  assert.equal(await textOf(page, '.modal h2'), '退出登录？');
  assert.equal(await textOf(page, '.modal p'), 'pexara-mcp 也会一起退出。已部署的本地模型不受影响。');
  assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['取消', '退出登录']);
  assert.equal(await page.locator('.modal .btn.danger').textContent(), '退出登录');
  await shot(page, 'login-sign-out-dialog');
  await page.click('.modal .btn:not(.danger)');
  assert.equal(stub.count('DELETE /login'), 0);

  await page.click('#btnSignOut');
  await page.click('.modal .btn.danger');
  await waitRequests(page, stub, 'DELETE /login', 1);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual(await shownView(page), ['viewApp']);
  assert.equal(await page.locator('.toast').count(), 0);
  assert.equal(stub.count('GET /login'), 1);

  stub.set('DELETE /login', { json: { ok: true } });
  stub.set('GET /login', login.signedOut);
  await page.click('#btnSignOut');
  await page.click('.modal .btn.danger');
  await waitView(page, 'viewLogin');
  assert.equal(stub.count('DELETE /login'), 2);
  await context.close();
});
