// The shell in the browser: token capture, the gate, the api texts as the page shows them,
// dialogs, copy fields, toasts and tabs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, shownView, waitView, textOf, waitText, waitRequests } = require('../harness/session');

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36';
const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36';
const ADA = { display_name: 'Ada Lovelace', login: 'ada' };
const signedIn = {
  'GET /login': login.confirmed(ADA),
  'GET /settings': { json: { language: 'zh' } },
  'GET /agent/sessions': { json: { sessions: [] } },
  'GET /deployments': { json: { deployments: [] } },
};

const suite = pageSuite();

test('the token moves to session storage, the address shows /ui alone, and a reload works', async () => {
  const { context, page, stub, problems } = await openPage(suite.browser, suite.service, { stubs: signedIn });
  await waitView(page, 'viewApp');
  assert.equal(page.url(), `${suite.service.url}/ui`);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('pxk_token')), suite.service.token);
  await shot(page, 'shell-app');
  await page.reload();
  await waitView(page, 'viewApp');
  await waitRequests(page, stub, 'GET /login', 2);
  const auth = stub.requests.filter((r) => r.path === '/login').map((r) => r.headers.authorization);
  assert.deepEqual(auth, [`Bearer ${suite.service.token}`, `Bearer ${suite.service.token}`]);
  assert.deepEqual(problems, []);
  assert.deepEqual(stub.unexpected, []);
  await context.close();
});

test('without a valid token the gate shows, and no API call is made', async () => {
  const cases = [
    ['no fragment', '', LINUX_UA, '请从应用菜单打开“Pexara Deploy Helper”'],
    ['upper-case token', '#token=' + 'AB'.repeat(24), LINUX_UA, '请从应用菜单打开“Pexara Deploy Helper”'],
    ['trailing text', '#token=' + 'ab'.repeat(24) + 'zz', LINUX_UA, '请从应用菜单打开“Pexara Deploy Helper”'],
    ['no fragment on Windows', '', WINDOWS_UA, '请从开始菜单打开“Pexara Deploy Helper”'],
  ];
  for (const [name, fragment, userAgent, heading] of cases) {
    const { context, page, stub, problems } = await openPage(suite.browser, suite.service, {
      fragment, stubs: signedIn, contextOptions: { userAgent },
    });
    assert.deepEqual(await shownView(page), ['viewGate'], name);
    assert.equal(await textOf(page, '#gateTitle'), heading, name);
    assert.equal(await textOf(page, '#gateLine'), '请通过助手程序打开此页面，以连接本机服务。', name);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('pxk_token')), null, name);
    assert.deepEqual(stub.requests, [], name);
    assert.deepEqual(problems, [], name);
    if (name === 'no fragment') await shot(page, 'shell-gate');
    await context.close();
  }
});

test('a failing first login check shows the gate with the reason and the platform menu', async () => {
  const reopen = '。请从应用菜单重新打开“Pexara Deploy Helper”。';
  const cases = [
    ['unreachable', 'unreachable', LINUX_UA,
      '连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从应用菜单重新打开 Pexara Deploy Helper'],
    ['unreachable on Windows', 'unreachable', WINDOWS_UA,
      '连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从开始菜单重新打开 Pexara Deploy Helper'],
    ['service restarted', { status: 401, json: { error: { message: 'invalid token' } } }, LINUX_UA,
      '本地服务已经重启，这个窗口失效了。请关闭它，从应用菜单重新打开 Pexara Deploy Helper'],
    ['plain-text 422', { status: 422, text: 'Failed to deserialize the JSON body' }, LINUX_UA, 'HTTP 422' + reopen],
    ['error answer', { status: 502, json: { error: { message: 'Pexara Arena 暂时不可用' } } }, LINUX_UA,
      'Pexara Arena 暂时不可用' + reopen],
  ];
  for (const [name, answer, userAgent, line] of cases) {
    const { context, page, problems } = await openPage(suite.browser, suite.service, {
      stubs: { 'GET /login': answer }, contextOptions: { userAgent },
    });
    await waitView(page, 'viewGate');
    assert.equal(await textOf(page, '#gateTitle'), '连不上本地服务', name);
    assert.equal(await textOf(page, '#gateLine'), line, name);
    assert.deepEqual(problems, [], name);
    if (name === 'unreachable') await shot(page, 'shell-gate-unreachable');
    if (name === 'plain-text 422') await shot(page, 'shell-gate-422');
    await context.close();
  }
});

test('against a service that answers the API itself, calls without a stub reach it', async () => {
  // The page-only service answers /api with its plain-text 404, as an unknown path would.
  const service = { ...suite.service, answersApi: true };
  const { context, page, stub } = await openPage(suite.browser, service, { stubs: {} });
  await waitView(page, 'viewGate');
  assert.equal(await textOf(page, '#gateLine'), 'HTTP 404。请从应用菜单重新打开“Pexara Deploy Helper”。');
  assert.deepEqual([stub.count('GET /login'), stub.unexpected], [1, []]);
  await context.close();
});

test('an answer saying the login is required sends the page back to the sign-in view', async () => {
  const { context, page, stub } = await openPage(suite.browser, suite.service, { stubs: signedIn });
  await waitView(page, 'viewApp');
  stub.set('GET /login', login.signedOut);
  stub.set('GET /hardware', { status: 401, json: { error: { message: '请先登录 Pexara Arena', code: 'login_required' } } });
  const error = await page.evaluate(() => api('GET', '/hardware').catch((e) => [e.message, e.status, e.code]));
  assert.deepEqual(error, ['请先登录 Pexara Arena', 401, 'login_required']);
  await waitView(page, 'viewLogin');
  await context.close();
});

test('dialogs: Escape and the layer cancel, buttons answer their values, focus on the action', async () => {
  const { context, page } = await openPage(suite.browser, suite.service, { stubs: signedIn });
  await waitView(page, 'viewApp');
  const settle = () => page.evaluate(() => window.answer);
  const cases = [
    ['ask, Escape', `ask({ title: '删除？', body: '正文', code: 'Remove-Item x' })`, (p) => p.keyboard.press('Escape'), false],
    ['ask, confirm', `ask({ title: '删除？', ok: '删除', danger: true })`, (p) => p.click('.modal .btn.danger'), true],
    ['ask, cancel button', `ask({ title: '删除？' })`, (p) => p.click('.modal .btn:not(.primary)'), false],
    ['choice, Escape', `askChoice({ title: '这次解决了吗？', options: [
       { label: '没解决', value: false, danger: true }, { label: '解决了', value: true, primary: true }] })`,
    (p) => p.keyboard.press('Escape'), null],
    ['choice, option', `askChoice({ title: '这次解决了吗？', options: [
       { label: '没解决', value: false, danger: true }, { label: '解决了', value: 'yes', primary: true }] })`,
    (p) => p.click('.modal .btn.primary'), 'yes'],
    ['choice, layer', `askChoice({ title: 't', options: [{ label: 'a', value: 1 }] })`,
      (p) => p.mouse.click(5, 5), null],
  ];
  for (const [name, open, act, want] of cases) {
    await page.evaluate(`window.answer = undefined; ${open}.then((v) => { window.answer = v; }); 0`);
    await page.locator('.modal').waitFor();
    if (name === 'ask, Escape') {
      assert.equal(await textOf(page, '.modal h2'), '删除？');
      assert.equal(await textOf(page, '.modal p'), '正文');
      assert.equal(await textOf(page, '.modal pre.term'), 'Remove-Item x');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '确认');
      await shot(page, 'shell-dialog');
    }
    if (name === 'choice, Escape') {
      const labels = await page.locator('.modal .btn').allTextContents();
      assert.deepEqual(labels, ['取消', '没解决', '解决了']);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '没解决');
    }
    await act(page);
    await page.waitForFunction(() => window.answer !== undefined);
    assert.equal(await settle(), want, name);
    assert.equal(await page.locator('.modal-layer').count(), 0, name);
  }
  await context.close();
});

test('copy fields copy the shown text, or the key kept by the script and never put in markup', async () => {
  const key = 'sk-local-0123456789abcdef';
  const { context, page } = await openPage(suite.browser, suite.service, {
    stubs: signedIn, clock: true,
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  await waitView(page, 'viewApp');
  await page.evaluate((k) => {
    document.getElementById('tab-chat').insertAdjacentHTML('beforeend',
      `<div id="fields">${copyField('http://127.0.0.1:13406/v1')}${copyField(k, true)}</div>`);
  }, key);
  assert.equal(await page.evaluate((k) => document.documentElement.outerHTML.includes(k), key), false);
  const shown = await page.locator('#fields .cf-text').allTextContents();
  assert.deepEqual(shown, ['http://127.0.0.1:13406/v1', '••••••••cdef']);
  assert.deepEqual(await page.locator('#fields .cf-text').evaluateAll((els) => els.map((e) => e.title)),
    ['http://127.0.0.1:13406/v1', '']);
  const buttons = page.locator('#fields button');
  await buttons.nth(0).click();
  await waitText(page, '.toast span', '已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'http://127.0.0.1:13406/v1');
  await buttons.nth(1).click();
  await page.waitForFunction((k) => navigator.clipboard.readText().then((t) => t === k), key);
  // Both toasts came at the same moment of the paused page clock: they go together, at 2600 ms.
  await page.clock.runFor(2599);
  assert.equal(await page.locator('.toast').count(), 2);
  await page.clock.runFor(1);
  assert.equal(await page.locator('.toast').count(), 0);
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
  });
  await buttons.nth(0).click();
  await waitText(page, '.toast.bad span', '复制失败，请手动选中复制');
  await shot(page, 'shell-toast-bad');
  await context.close();
});

test('tabs: the tab buttons and data-goto select one section and run its loader', async () => {
  const { context, page } = await openPage(suite.browser, suite.service, { stubs: signedIn });
  await waitView(page, 'viewApp');
  await page.evaluate(() => {
    window.loaded = [];
    hooks.tabs.services = () => window.loaded.push('services');
    document.getElementById('intro').insertAdjacentHTML('beforeend', '<button id="toMachine" data-goto="machine">x</button>');
  });
  const state = () => page.evaluate(() => ({
    sections: ['chat', 'services', 'machine'].filter((t) => !document.getElementById('tab-' + t).hidden),
    selected: [...document.querySelectorAll('[data-tab].on')].map((b) => b.dataset.tab),
  }));
  assert.deepEqual(await state(), { sections: ['chat'], selected: ['chat'] });
  await page.click('[data-tab="services"]');
  assert.deepEqual(await state(), { sections: ['services'], selected: ['services'] });
  await page.click('[data-tab="chat"]');
  await page.click('#toMachine');
  assert.deepEqual(await state(), { sections: ['machine'], selected: ['machine'] });
  assert.deepEqual(await page.evaluate(() => window.loaded), ['services']);
  await context.close();
});
