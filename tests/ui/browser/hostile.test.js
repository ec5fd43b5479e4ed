// Hostile text: every field from the service that reaches these views (sign-in, chat, plans and
// their runs, the services and machine tabs, settings), and every text the other parts hand to
// the shell's helpers, carries markup and a script address. Nothing may run and
// no element may appear, also with the page's policy switched off (bypassCSP), so that the
// policy cannot hide an escaping fault.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, waitView, textOf, waitText, waitUntil } = require('../harness/session');
const { AGENT, sessionView, card, sessionList, appStubs } = require('../harness/agent_views');
const { step, planCard, fixCard, ran, failedRun, planSession, runKey } = require('../harness/plan_views');

const HOSTILE = '"><img src=x onerror=window.__x=1>';
const SCRIPT_URL = 'javascript:opener.__x=1';
const EVIL = { display_name: HOSTILE, login: HOSTILE };

const suite = pageSuite();

// What must never be there: a run script, an image, an event-handler attribute, a script link.
const intrusions = (page) => page.evaluate(() => ({
  ran: window.__x,
  images: document.querySelectorAll('img').length,
  handlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
  scriptLinks: [...document.querySelectorAll('[href],[src]')]
    .filter((e) => /^\s*javascript:/i.test(e.getAttribute('href') || e.getAttribute('src') || '')).length,
}));
const clean = { ran: undefined, images: 0, handlers: 0, scriptLinks: 0 };

for (const bypassCSP of [false, true]) {
  const mode = bypassCSP ? 'without the policy' : 'with the policy';

  test(`hostile service texts stay text in the sign-in view, the device login and the app (${mode})`, async () => {
    const { context, page, stub } = await openPage(suite.browser, suite.service, {
      contextOptions: { bypassCSP },
      clock: true,
      stubs: {
        'GET /login': login.onPc(EVIL),
        'GET /settings': { json: { language: HOSTILE } },
        'POST /login/continue': { status: 502, json: { error: { message: HOSTILE, code: HOSTILE } } },
        'POST /login': { json: { user_code: HOSTILE, verification_uri: SCRIPT_URL, expires_in: HOSTILE } },
      },
    });
    await waitView(page, 'viewLogin');
    assert.equal(await textOf(page, '#acctName'), HOSTILE);
    await page.click('#btnContinue');
    await waitText(page, '#loginHint', HOSTILE);

    const popup = page.waitForEvent('popup');
    await page.click('#btnLogin');
    const win = await popup;
    await waitText(page, '#loginHint', '登录失败：登录地址无效');
    await waitUntil(() => win.isClosed(), 'the pop-up to close');
    assert.equal(win.url(), 'about:blank');

    stub.set('POST /login', { json: { user_code: HOSTILE, verification_uri: `${suite.service.url}/none?${HOSTILE}`, expires_in: 1 } });
    await page.click('#btnLogin');
    await page.locator('#loginCode').waitFor();
    await page.clock.runFor(2000);
    assert.equal(await page.locator('#codeTiles').evaluate((e) => e.textContent), HOSTILE);
    assert.equal(await page.locator('#codeTiles > *').count(), [...HOSTILE].length);
    await waitText(page, '#loginHint', '授权超时，请重新登录。');

    stub.set('GET /login', login.confirmed(EVIL));
    await page.reload();
    await waitView(page, 'viewApp');
    assert.equal(await textOf(page, '#who'), HOSTILE);
    assert.equal(await textOf(page, '#avatar'), '"');
    assert.deepEqual(await intrusions(page), clean);
    await shot(page, `hostile-app-${bypassCSP ? 'bypass' : 'policy'}`);
    await context.close();
  });

  test(`hostile texts handed to dialogs, toasts and copy fields stay text (${mode})`, async () => {
    const { context, page } = await openPage(suite.browser, suite.service, {
      contextOptions: { bypassCSP },
      stubs: { 'GET /login': login.confirmed({ login: 'ada' }), 'GET /settings': { json: { language: 'zh' } } },
    });
    await waitView(page, 'viewApp');
    await page.evaluate((h) => {
      toast(h);
      toast(h, true);
      document.getElementById('tab-chat').insertAdjacentHTML('beforeend',
        `<div id="fields">${copyField(h)}${copyField(h, true)}${copyField(null)}</div>`);
      ask({ title: h, body: h, code: h, ok: h, danger: true });
    }, HOSTILE);
    await page.locator('.modal').waitFor();
    assert.deepEqual(await page.locator('.modal h2, .modal p, .modal pre').allTextContents(), [HOSTILE, HOSTILE, HOSTILE]);
    assert.equal(await page.locator('.modal .btn.danger').textContent(), HOSTILE);
    await page.keyboard.press('Escape');
    await page.evaluate((h) => {
      askChoice({ title: h, body: h, options: [{ label: h, value: h, primary: true }] });
    }, HOSTILE);
    await page.locator('.modal').waitFor();
    assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['取消', HOSTILE]);
    assert.deepEqual(await page.locator('.toast span').allTextContents(), [HOSTILE, HOSTILE]);
    assert.equal(await page.locator('#fields .cf-text').first().textContent(), HOSTILE);
    assert.equal(await page.locator('#fields [data-copy]').first().getAttribute('data-copy'), HOSTILE);
    assert.deepEqual(await intrusions(page), clean);
    await context.close();
  });

  test(`hostile texts stay text in the thread, the cards, the choice panel and the sidebar (${mode})`, async () => {
    const md = `${HOSTILE} [x](${SCRIPT_URL}) [y](https://a.example/${HOSTILE}) <script>window.__x=1</script> **${HOSTILE}**`;
    const sources = [{ url: SCRIPT_URL, note: HOSTILE }, { url: `https://a.example/${HOSTILE}`, note: HOSTILE }, { uri: HOSTILE }];
    const cards = [
      card('pexararun.answer/v1', { answer: md, citations: [{ uri: SCRIPT_URL, citation: HOSTILE }], sources }, { session_id: HOSTILE }),
      card('pexararun.need_info/v1', { summary: md, questions: [HOSTILE, { text: md }, { [HOSTILE]: HOSTILE }] }),
      card('pexararun.refused/v1', {}, { summary: md }),
      card('pexararun.options/v1', {
        stage: 'framework', question: HOSTILE, analysis: md, accepted: { framework: HOSTILE }, sources,
        options: [{ name: HOSTILE, recommended: true, description: HOSTILE, reason: HOSTILE }, { name: SCRIPT_URL }],
      }),
    ];
    const view = sessionView([
      { user: HOSTILE, reply: md, notice: HOSTILE, agent: { ...AGENT, model: HOSTILE }, cards: [cards[0]] },
      { user: SCRIPT_URL, reply: md, cards: cards.slice(1) },
    ], { title: HOSTILE, stage: 'framework', arena_session_id: HOSTILE });
    const { context, page, problems } = await openPage(suite.browser, suite.service, {
      contextOptions: { bypassCSP },
      storage: { pxk_conv: 'ag-1' },
      stubs: appStubs({
        'GET /agent/sessions': sessionList([`ag-${HOSTILE}`, HOSTILE], ['ag-1', SCRIPT_URL]),
        'GET /agent/sessions/ag-1': { json: view },
        'POST /agent/chat': { status: 500, json: { error: { message: HOSTILE } } },
        'POST /agent/sessions/ag-1/fork': { status: 400, json: { error: { message: HOSTILE } } },
      }),
    });
    await page.locator('#qpanel').waitFor();
    await page.locator('#sideList .side-row >> nth=1').waitFor();
    assert.equal(await textOf(page, '#thread .msg-u'), HOSTILE);
    assert.equal(await textOf(page, '#thread .meta-label'), `PexaraAssistant (${HOSTILE})`);
    assert.equal(await textOf(page, '#qpList .qp-name strong'), HOSTILE);
    assert.equal(await textOf(page, '#qpQ'), HOSTILE);
    assert.deepEqual(await page.locator('#sideList .side-title').allTextContents(), [HOSTILE, SCRIPT_URL]);

    await page.fill('#input', HOSTILE);
    await page.press('#input', 'Enter');
    await waitText(page, '#thread > .msg-a:last-child .err', HOSTILE);
    await page.locator('#thread .msg-a:has(+ .acts)').first().hover();
    await page.locator('#thread .acts [data-turn-act="fork"]').first().click();
    await waitText(page, '.toast.bad span', HOSTILE);
    const first = page.locator('#sideList .side-row').first();
    await first.hover();
    await first.locator('.side-more').click();
    await page.click('.side-menu [data-side-menu="rename"]');
    assert.equal(await page.inputValue('#sideList .side-edit'), HOSTILE);
    await page.keyboard.press('Escape');
    await first.hover();
    await first.locator('.side-more').click();
    await page.click('.side-menu [data-side-menu="delete"]');
    assert.equal(await textOf(page, '.modal p'), `会删除“${HOSTILE}”。`);
    assert.deepEqual(await intrusions(page), clean);
    assert.deepEqual(problems, []);
    await shot(page, `hostile-chat-${bypassCSP ? 'bypass' : 'policy'}`);
    await context.close();
  });

  test(`hostile texts stay text in plans, fixes, runs, the two tabs and the settings (${mode})`, async () => {
    const md = `${HOSTILE} [x](${SCRIPT_URL}) <script>window.__x=1</script>`;
    const risk = { level: HOSTILE, reasons: [HOSTILE] };
    const run = `${HOSTILE}\n${SCRIPT_URL}\u001b[2J`;
    const steps = [step(HOSTILE, HOSTILE, run, { expect: HOSTILE, risk, needs_admin: true }), step('s2', SCRIPT_URL, run)];
    const fixStep = step(`f.${HOSTILE}`, HOSTILE, run, { expect: HOSTILE, risk: { level: 'high', reasons: [HOSTILE] } });
    const fix = fixCard([{ id: 'f', label: HOSTILE, steps: [fixStep] }], { diagnosis: md, sources: [{ url: SCRIPT_URL, note: HOSTILE }] });
    const doc = {
      title: HOSTILE, summary: md, engine: HOSTILE, model: HOSTILE, quantization: HOSTILE, method: HOSTILE, notes: [md],
      sources: [{ url: SCRIPT_URL, note: HOSTILE }], endpoint: { base_url: HOSTILE, model: HOSTILE, api_key: 'sk-hidden-key-0000wxyz' },
    };
    const error = (message) => ({ status: 400, json: { error: { message } } });
    const services = [{ framework: HOSTILE, label: HOSTILE, source: 'arena', running: true, port: HOSTILE, base_url: HOSTILE,
      served_model: HOSTILE, api_key: 'sk-hidden-key-1111wxyz', process: HOSTILE, record: { service_removed: false } }];
    const gpu = { name: HOSTILE, vendor: 'Norvane', vendor_id: HOSTILE, device_id: HOSTILE, driver_version: HOSTILE, memory_gb: 1 };
    const settings = {
      language: 'zh', arena_notes: HOSTILE, version: HOSTILE, default_llm: { model: HOSTILE },
      agent_llm: { base_url: HOSTILE, model: HOSTILE, has_key: true, key_hint: HOSTILE },
    };
    const { context, page, problems } = await openPage(suite.browser, suite.service, {
      contextOptions: { bypassCSP },
      storage: { pxk_conv: 'ag-1' },
      stubs: appStubs({
        'GET /agent/sessions/ag-1': { json: planSession([planCard(steps, doc)]) },
        [runKey(HOSTILE)]: failedRun(HOSTILE, HOSTILE, fix),
        [runKey(`f.${HOSTILE}`)]: { json: { ok: false, error: HOSTILE, fix: { error: HOSTILE }, run: { output: HOSTILE } } },
        [runKey('s2')]: ran('s2', HOSTILE),
        'POST /arena/sessions/arena-1/register': error(HOSTILE),
        'GET /deployments': { json: { deployments: services } },
        'GET /hardware': { json: { cpu: HOSTILE, os: HOSTILE, ram_gb: HOSTILE, disk_free_gb: HOSTILE, gpus: [gpu, { ...gpu, vendor: HOSTILE }] } },
        'GET /settings': { json: settings },
        'POST /settings/test': { json: { ok: true, seconds: HOSTILE, reply: HOSTILE, models: [HOSTILE] } },
      }),
    });
    await page.locator('.plan-card').waitFor();
    await page.click('[data-expand-all]');
    assert.equal(await textOf(page, '.plan-card .card-title'), HOSTILE);
    assert.equal(await textOf(page, '#ps-0 .step-title'), HOSTILE);
    assert.equal(await textOf(page, '#ps-0 pre'), `${HOSTILE}\n${SCRIPT_URL}\\x1b[2J`);
    await page.click('[data-plan-start]');
    assert.equal(await textOf(page, '.modal .consent-step pre'), `${HOSTILE}\n${SCRIPT_URL}\\x1b[2J`);
    await page.click('.modal .btn.primary');
    await page.locator('.fix-card').waitFor();
    assert.equal(await textOf(page, '.fix-card .fix-label'), HOSTILE);
    await page.click('.fix-card [data-fix-run]');
    assert.equal(await textOf(page, '.modal p'), `${HOSTILE}（高风险：${HOSTILE}）`);
    await page.click('.modal .btn.danger');
    await waitText(page, '#thread .msg-a:last-child .run-fail', `命令执行失败：${HOSTILE}`);
    await page.click('.fix-card [data-skip]');
    await page.locator('.end-card').waitFor();
    assert.equal(await textOf(page, '.end-card .muted'), `未能添加到“本地服务”：${HOSTILE}`);
    assert.equal(await textOf(page, '.end-card .cf-text'), HOSTILE);

    await page.click('[data-tab="services"]');
    await page.locator('.svc-row').waitFor();
    await page.click('.svc-row [data-stop]');
    assert.equal(await textOf(page, '.modal h2'), `停止 ${HOSTILE}？`);
    await page.keyboard.press('Escape');
    await page.click('[data-tab="machine"]');
    await page.locator('#hwBody .cols2').waitFor();
    assert.equal(await textOf(page, '#hwBody .tile .val'), HOSTILE);
    await page.click('#viewApp [data-settings]');
    await page.locator('.modal.wide').waitFor();
    await page.click('#setTest');
    await waitText(page, '#setResult', `连接正常：${HOSTILE} 秒返回“${HOSTILE}”；可用模型：${HOSTILE}`);
    assert.equal(await page.locator('[name="base_url"]').inputValue(), HOSTILE);
    assert.equal(await page.locator('#setNotes').inputValue(), HOSTILE);
    assert.deepEqual(await intrusions(page), clean);
    assert.equal(await page.evaluate(() => document.documentElement.outerHTML.includes('sk-hidden-key')), false, 'no API key in the markup');
    assert.deepEqual(problems, []);
    await shot(page, `hostile-plan-${bypassCSP ? 'bypass' : 'policy'}`);
    await context.close();
  });

  test(`a hostile reason on the gate stays text (${mode})`, async () => {
    const { context, page } = await openPage(suite.browser, suite.service, {
      contextOptions: { bypassCSP },
      stubs: { 'GET /login': { status: 500, json: { error: { message: HOSTILE } } } },
    });
    await waitView(page, 'viewGate');
    assert.equal(await textOf(page, '#gateLine'), HOSTILE + '。请从应用菜单重新打开“Pexara Deploy Helper”。');
    assert.deepEqual(await intrusions(page), clean);
    await context.close();
  });
}
