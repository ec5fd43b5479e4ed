// The page's language in the browser: the English table over the static texts and over texts
// added later (the chat, plans and their runs, the tabs, the settings), the user's own text left
// alone, and the reload into the service's language.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, waitView, textOf, waitText, waitRequests } = require('../harness/session');
const { sessionView, card, sessionList, appStubs } = require('../harness/agent_views');
const { step, risk, planCard, fixCard, ran, failedRun, needSource, runKey } = require('../harness/plan_views');

const ADA = { display_name: 'Ada Lovelace' };
const settings = (language) => ({ 'GET /settings': { json: { language } } });

const suite = pageSuite();

// Chinese text still shown in the page's visible elements, outside the untranslated ones.
const chineseLeft = (page) => page.evaluate(() => {
  const left = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.nodeType === Node.TEXT_NODE ? n.parentElement : n;
    if (!el || el.closest(SKIP) || el.closest('script, style, [hidden]')) continue;
    const texts = n.nodeType === Node.TEXT_NODE ? [n.nodeValue]
      : ['title', 'aria-label', 'placeholder'].map((a) => n.getAttribute(a) || '');
    for (const t of texts) if (/\p{Script=Han}/u.test(t)) left.push(t.trim());
  }
  return left;
});

test('in English every static text of the sign-in view and the application is translated', async () => {
  const { context, page, stub, problems } = await openPage(suite.browser, suite.service, {
    storage: { pxk_lang: 'en' }, stubs: { 'GET /login': login.onPc(ADA), ...settings('en') },
  });
  await waitView(page, 'viewLogin');
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.title]), ['en', 'Pexara Deploy Helper']);
  assert.equal(await textOf(page, '#btnContinue'), 'Continue with this account');
  assert.equal(await textOf(page, '#btnLoginT'), 'Sign in with another GitHub account');
  assert.equal(await page.getAttribute('#viewLogin [data-settings]', 'title'), 'Settings');
  assert.deepEqual(await chineseLeft(page), []);
  await shot(page, 'lang-en-login');

  stub.set('GET /login', login.confirmed(ADA, true));
  await page.reload();
  await waitView(page, 'viewApp');
  assert.deepEqual(await page.locator('[data-tab]').allTextContents(), ['Assistant', 'Local services', 'This PC']);
  assert.equal(await textOf(page, '#whoSub'), 'Offline (using local sign-in)');
  assert.equal(await page.getAttribute('#btnSignOut', 'title'), 'Sign out');
  assert.deepEqual(await chineseLeft(page), []);
  await waitRequests(page, stub, 'GET /settings', 1);
  assert.deepEqual(problems, []);
  await shot(page, 'lang-en-app');
  await context.close();
});

test('in English the assistant\'s thread, cards, choice panel and sidebar show no Chinese of the page', async () => {
  const view = sessionView([
    { user: 'deploy', reply: 'Sure.', notice: 'no model', cards: [card('pexararun.answer/v1', { answer: 'Yes.', sources: [{ url: 'https://a.example', note: 'guide' }] })] },
    { user: 'more', cards: [card('pexararun.need_info/v1', { questions: ['Which GPU?'] }), card('pexararun.refused/v1', {})] },
    { user: 'pick', cards: [card('pexararun.options/v1', { stage: 'framework', options: [{ name: 'Quillox', recommended: true }] })] },
  ], { arena_session_id: 'arena-1', stage: 'framework', replay_pending: true });
  const { context, page } = await openPage(suite.browser, suite.service, {
    storage: { pxk_lang: 'en', pxk_conv: 'ag-1' },
    stubs: appStubs({ ...settings('en'), 'GET /agent/sessions': sessionList(['ag-1', '']), 'GET /agent/sessions/ag-1': { json: view } }),
  });
  await page.locator('#qpanel').waitFor();
  await page.locator('#sideList .side-row').waitFor();
  await page.locator('#thread .msg-a:has(+ .acts)').first().hover();
  await page.locator('#thread .uacts + .msg-u').first().hover();
  assert.equal(await textOf(page, '#hint'), 'Pick a framework in the panel above (↑↓, Enter), or type any other one');
  assert.equal(await textOf(page, '#qpTitle'), 'Choose a framework');
  assert.equal(await textOf(page, '#sideList .side-title'), 'New chat');
  assert.deepEqual(await chineseLeft(page), []);
  const titles = await page.locator('#thread [title], #sideList [title], #side [title]').evaluateAll((els) => els.map((e) => e.title));
  assert.deepEqual(titles.filter((t) => /\p{Script=Han}/u.test(t)), []);
  await shot(page, 'lang-en-chat');
  await context.close();
});

test('in English plans, their runs, the final cards, both tabs and the settings show no Chinese of the page', async () => {
  const steps = [
    step('a', 'Check the driver', 'echo a', { expect: 'a GPU listed', needs_admin: true, risk: risk('high', 'writes the registry') }),
    step('b', 'Give the GPU memory in the BIOS', null, { risk: risk('low', 'reboots') }),
    step('c', 'Start the server', 'llama-server', { risk: risk('medium', 'opens a port') }),
    step('d', 'Download the model', 'curl https://hf.invalid/m.gguf'),
  ];
  const fix = fixCard([{ id: 'f', label: 'Free the port', steps: [step('f.s1', 'Stop the old server', 'Stop-Process 1', { risk: risk('high', 'kills') }), step('f.s2', 'Check', null)] }],
    { diagnosis: 'The port is taken.' });
  const reach = [{ host: 'hf.invalid', ok: false }, { host: 'mirror.invalid', ok: true }, { host: 'ms.invalid', ok: false }];
  const dAnswers = [needSource(reach), ran('d')];
  const endpoint = { base_url: 'http://127.0.0.1:13406/v1', model: 'qwen3', api_key: 'sk-0123456789' };
  const services = [{ framework: 'arena-13406', source: 'arena', running: false, port: 13406, base_url: endpoint.base_url,
    served_model: 'qwen3', api_key: 'sk-0123456789', process: 'llama-server', record: { service_removed: true } }];
  const { context, page, problems } = await openPage(suite.browser, suite.service, {
    storage: { pxk_lang: 'en', pxk_conv: 'ag-1' },
    stubs: appStubs({
      'GET /settings': { json: { language: 'en', agent_llm: { base_url: 'https://x.example/v1', model: 'm', has_key: true, key_hint: '…6789' }, default_llm: { model: 'arena-chat' }, version: '0.3.0' } },
      'GET /agent/sessions/ag-1': { json: sessionView([{ user: 'deploy', reply: 'Here is the plan.',
        cards: [planCard(steps, { title: 'Deploy Qwen3', summary: 'Qwen3 with llama.cpp.', endpoint, notes: ['Needs 5 GB'] })] }], { arena_session_id: 'arena-1' }) },
      [runKey('a')]: ran('a', 'ok'),
      [runKey('c')]: failedRun('c', 'port in use', fix),
      [runKey('d')]: () => dAnswers.shift(),
      'POST /arena/sessions/arena-1/register': { json: { running: false } },
      'POST /arena/sessions/arena-1/result': { json: card('pexararun.result/v1', {}, { session_id: 'arena-1' }) },
      'GET /deployments': { json: { deployments: services } },
      'GET /hardware': { json: { cpu: 'Ryzen', os: 'Linux', ram_gb: 32, disk_free_gb: null, gpus: [{ name: 'Norvane 880M', vendor: 'Norvane', vendor_id: '1F7B', device_id: '1', memory_gb: null }] } },
      'POST /settings/test': { json: { ok: true, seconds: 0.5, reply: 'ok', models: ['a', 'b'] } },
    }),
  });
  const none = async (what) => assert.deepEqual(await chineseLeft(page), [], what);
  await page.locator('.plan-card').waitFor();
  await page.click('[data-expand-all]');
  await none('the plan card');
  await page.click('[data-plan-start]');
  await page.locator('.modal').waitFor();
  await none('the consent');
  await page.click('.modal .btn.danger');
  await page.locator('[data-manual]').waitFor();
  await none('the manual wait and the todo list');
  await page.click('[data-manual]');
  await page.locator('.fix-card').waitFor();
  await page.click('.fix-card .step-head >> nth=1');
  await none('the fix card');
  await page.click('.fix-card [data-fix-run]');
  await none('the fix confirmation');
  await page.keyboard.press('Escape');
  await page.click('.fix-card [data-skip]');
  await page.locator('.modal').waitFor();
  await none('the source choice');
  await page.click('.modal .btn >> nth=1');
  await page.locator('.end-card').waitFor();
  await none('the endpoint card');
  await page.click('.end-card [data-result="true"]');
  await page.locator('.card-result').waitFor();
  assert.equal(await page.locator('#thread .msg-u').last().innerText(), 'It works');
  await none('the result');
  await shot(page, 'lang-en-run');

  await page.click('[data-tab="services"]');
  await page.locator('.svc-row').waitFor();
  await none('the services tab');
  await page.click('.svc-row [data-stop]');
  await none('the stop question');
  await page.keyboard.press('Escape');
  await page.click('[data-tab="machine"]');
  await page.locator('#hwBody .cols2').waitFor();
  await none('the machine tab');
  await page.click('#viewApp [data-settings]');
  await page.locator('.modal.wide').waitFor();
  await page.click('#setTest');
  await waitText(page, '#setResult', 'Works: replied “ok” in 0.5s; models: a, b');
  assert.deepEqual(await chineseLeft(page), ['中文'], 'the settings (a language is named in itself)');
  assert.deepEqual(problems, []);
  await context.close();
});

test('in English the gate and its reasons are English, with the platform menu', async () => {
  const { context, page } = await openPage(suite.browser, suite.service, {
    storage: { pxk_lang: 'en' }, fragment: '', stubs: {},
  });
  await waitView(page, 'viewGate');
  assert.equal(await textOf(page, '#gateTitle'), 'Open “Pexara Deploy Helper” from the applications menu');
  assert.equal(await textOf(page, '#gateLine'), 'Open this page through the helper app so that it can reach the local service.');
  await context.close();
  const failed = await openPage(suite.browser, suite.service, {
    storage: { pxk_lang: 'en' }, stubs: { 'GET /login': { status: 502, json: { error: { message: 'upstream failed' } } } },
  });
  await waitView(failed.page, 'viewGate');
  assert.equal(await textOf(failed.page, '#gateTitle'), 'Cannot reach the local service');
  assert.equal(await textOf(failed.page, '#gateLine'), 'upstream failed. Reopen “Pexara Deploy Helper” from the applications menu.');
  await failed.context.close();
});

test('in English, texts added later are translated while the user\'s text and code stay as typed', async () => {
  const { context, page } = await openPage(suite.browser, suite.service, {
    storage: { pxk_lang: 'en' }, stubs: { 'GET /login': login.confirmed(ADA), ...settings('en') },
  });
  await waitView(page, 'viewApp');
  await page.evaluate(() => {
    toast('已复制');
    document.getElementById('tab-chat').insertAdjacentHTML('beforeend', `<div id="added">
      <p id="para"> 完成 </p><div class="msg-u" id="mine">完成</div><pre id="code">完成</pre>
      <span class="mono" id="mono">完成</span><p id="partial">完成了</p>
      <textarea id="ta" placeholder="请输入部署需求或技术问题">完成</textarea></div>`);
    ask({ title: '退出登录？', body: 'pexara-mcp 也会一起退出。已部署的本地模型不受影响。' });
  });
  await waitText(page, '.toast span', 'Copied');
  await waitText(page, '#para', ' Done ');
  await waitText(page, '.modal h2', 'Sign out?');
  assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['Cancel', 'Confirm']);
  assert.equal(await textOf(page, '.modal p'), 'pexara-mcp is signed out too. Deployed local models are not affected.');
  const kept = await page.evaluate(() => ['mine', 'code', 'mono', 'partial', 'ta'].map((id) => document.getElementById(id).textContent));
  assert.deepEqual(kept, ['完成', '完成', '完成', '完成了', '完成']);
  assert.equal(await page.getAttribute('#ta', 'placeholder'), 'Describe your deployment need or technical question');
  await context.close();
});

test('in Chinese nothing is translated and nothing watches the page', async () => {
  const { context, page } = await openPage(suite.browser, suite.service, { stubs: { 'GET /login': login.confirmed(ADA), ...settings('zh') } });
  await waitView(page, 'viewApp');
  await page.evaluate(() => {
    document.getElementById('tab-chat').insertAdjacentHTML('beforeend', '<p id="para">完成</p>');
    tr(document.body);
  });
  // A later task of the page: any observer of the insertion would have run by now.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(await textOf(page, '#para'), '完成');
  assert.equal(await page.evaluate(() => [document.documentElement.lang, document.title].join('|')), 'zh-CN|Pexara 部署助手');
  await context.close();
});

test('after sign-in the page reloads into the service\'s language, both ways', async () => {
  const cases = [
    ['English page, Chinese service', { pxk_lang: 'en' }, 'zh', 'en,zh-CN', 'zh'],
    ['Chinese page, English service', {}, 'en', 'zh-CN,en', 'en'],
    ['languages agree', { pxk_lang: 'en' }, 'en', 'en', 'en'],
  ];
  for (const [name, storage, language, painted, stored] of cases) {
    const { context, page, stub } = await openPage(suite.browser, suite.service, {
      storage, stubs: { 'GET /login': login.confirmed(ADA), ...settings(language) },
      // Each load of the page notes the language it painted with.
      init: () => document.addEventListener('DOMContentLoaded', () => {
        const seen = sessionStorage.getItem('painted');
        sessionStorage.setItem('painted', (seen ? seen + ',' : '') + document.documentElement.lang);
      }),
    });
    const loads = painted.split(',').length;
    await waitRequests(page, stub, 'GET /settings', loads);
    await page.waitForFunction((n) => (sessionStorage.getItem('painted') || '').split(',').length >= n, loads);
    await waitView(page, 'viewApp');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('painted')), painted, name);
    assert.equal(await page.evaluate(() => localStorage.getItem('pxk_lang')), stored, name);
    await context.close();
  }
});
