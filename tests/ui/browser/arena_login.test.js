// Signing in against the real service and the fake Pexara Arena: signed out, the login the PC
// already holds and its confirmation, the offline line, sign-out, and the device login through
// the pop-up at the fake's verification page. The tests run in order: each leaves the login
// where the next one starts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, waitView, textOf } = require('../harness/session');

const suite = pageSuite({ real: true });

const topBar = (page) => page.evaluate(() => ['who', 'whoSub', 'avatar'].map((id) => document.getElementById(id).textContent));
const endpoints = async (fake) => (await fake.requests()).map((r) => r.decoded.endpoint);

test('signed out: the sign-in card with one primary button', async () => {
  const { context, page, stub, problems } = await openPage(suite.browser, suite.service);
  await waitView(page, 'viewLogin');
  assert.equal(await page.locator('#acctBox').isHidden(), true);
  assert.equal(await textOf(page, '#btnLoginT'), '用 GitHub 登录');
  assert.equal(await page.locator('#viewLogin .btn.primary:visible').count(), 1);
  assert.deepEqual(stub.requests.map((r) => `${r.method} ${r.path}`), ['GET /login']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a login held on the PC shows its account; "使用此账号继续" opens the application with its name', async () => {
  suite.service.storeArenaLogin();
  const { context, page, problems } = await openPage(suite.browser, suite.service);
  await waitView(page, 'viewLogin');
  assert.equal(await page.locator('#acctBox').isVisible(), true);
  assert.equal(await textOf(page, '#acctName'), '测试用户');
  assert.equal(await textOf(page, '#btnContinue'), '使用此账号继续');
  await shot(page, 'real-login-on-pc');
  await page.click('#btnContinue');
  await waitView(page, 'viewApp');
  assert.deepEqual(await topBar(page), ['测试用户', 'Pexara Arena', '测']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('with Pexara Arena unreachable the confirmed login opens the application offline', async () => {
  await suite.service.stopArena();
  try {
    const { context, page } = await openPage(suite.browser, suite.service);
    await waitView(page, 'viewApp');
    assert.deepEqual(await topBar(page), ['已登录', '离线（使用本机登录）', '?']);
    await context.close();
  } finally {
    await suite.service.startArena();
  }
});

test('sign-out asks, revokes the login at Pexara Arena and shows the sign-in card', async () => {
  const { context, page } = await openPage(suite.browser, suite.service);
  await waitView(page, 'viewApp');
  await page.click('#btnSignOut');
  await page.locator('.modal .btn.danger').click();
  await waitView(page, 'viewLogin');
  assert.equal(await page.locator('#acctBox').isHidden(), true);
  assert.ok((await endpoints(suite.service.arena)).includes('device_revoke'));
  await context.close();
});

test('"用 GitHub 登录": the pop-up at the fake\'s page, the code tiles, the approval there, then the application', async () => {
  const { context, page, problems } = await openPage(suite.browser, suite.service);
  await waitView(page, 'viewLogin');
  const opened = page.waitForEvent('popup');
  await page.click('#btnLogin');
  const popup = await opened;
  await popup.waitForURL(/\/device\?user_code=ABCD-EFGH$/);
  assert.deepEqual(await popup.evaluate(() => [window.outerWidth, window.outerHeight, window.opener]), [480, 700, null]);
  const tiles = await page.locator('#codeTiles > span').evaluateAll((els) => els.map((e) => e.textContent).join(''));
  assert.equal(tiles, 'ABCD–EFGH');
  assert.equal(await popup.locator('#user-code').textContent(), 'ABCD-EFGH');
  await shot(page, 'real-login-device-code');
  await popup.click('#authorize');
  await popup.locator('#approved').waitFor();
  await waitView(page, 'viewApp');
  assert.deepEqual(await topBar(page), ['测试用户', 'Pexara Arena', '测']);
  assert.ok((await endpoints(suite.service.arena)).includes('device_token'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a plain-text refusal of the service reads as its status', async () => {
  const { context, page } = await openPage(suite.browser, suite.service);
  await waitView(page, 'viewApp');
  const refused = await page.evaluate(() => api('POST', '/login/email', { email: 5 }).then(() => null, (e) => [e.message, e.status]));
  assert.deepEqual(refused, ['HTTP 422', 422]);
  await context.close();
});
