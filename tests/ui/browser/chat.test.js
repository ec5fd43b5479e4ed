// The assistant's thread and composer in the browser, against stubs in the shapes of the chat and
// conversation routes: sending and stopping, drawing turns, tagging them with the service's turn,
// the turn actions, resuming and the card lock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, waitView, textOf, waitText, waitRequests } = require('../harness/session');
const { AGENT, oneTurn, sessionView, card, sessionList, appStubs, held } = require('../harness/agent_views');
const { threadOf: thread, composingEnter, turnAction, turnDialog, markedRatings } = require('../harness/thread_view');

const suite = pageSuite();

const open = (options = {}) => openPage(suite.browser, suite.service, { ...options, stubs: appStubs(options.stubs) });

const chatBodies = (stub) => stub.requests.filter((r) => r.path === '/agent/chat').map((r) => r.body);

const TWO_TURNS = sessionView([
  { user: '部署一个模型', reply: '第一轮的回答' },
  { user: '换成 llama.cpp', reply: '第二轮的回答' },
], { title: '部署' });

test('the empty state: intro, chips that fill the input without sending, and the plain hint', async () => {
  const { context, page, stub, problems } = await open();
  await waitView(page, 'viewApp');
  assert.equal(await page.isVisible('#intro'), true);
  assert.equal(await textOf(page, '#intro h1'), '本地大模型部署');
  assert.deepEqual(await page.locator('#intro [data-chip]').allTextContents(), [
    '当前机器适合部署什么模型？', '在本机部署一个代码生成模型',
    'Norvane 880M 集成显卡要分配多少显存才能运行 70B 模型？', '如何确认 PyTorch 已识别 Pexara 显卡？',
  ]);
  assert.equal(await textOf(page, '#hint'), 'Enter 发送，Shift+Enter 换行');
  assert.equal(await page.isHidden('#btnEnd'), true);
  await shot(page, 'chat-empty');
  await page.click('#intro [data-chip] >> nth=1');
  assert.equal(await page.inputValue('#input'), '在本机部署一个代码生成模型');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  assert.equal(stub.count('POST /agent/chat'), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Enter sends: the user bubble, the typing line, then the turn labelled with the model', async () => {
  const first = held();
  const { context, page, stub, problems } = await open({
    stubs: { 'POST /agent/chat': () => first.promise },
  });
  await waitView(page, 'viewApp');
  await waitRequests(page, stub, 'GET /agent/sessions', 1);
  await page.fill('#input', '部署一个代码模型');
  await page.press('#input', 'Enter');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(await thread(page), [
    ['uacts', 0, ''], ['msg-u', 0, '部署一个代码模型'], ['typing', null, '正在处理，可能需要一至两分钟…'],
  ]);
  assert.equal(await page.inputValue('#input'), '');
  assert.equal(await page.getAttribute('#send', 'title'), '停止');
  await shot(page, 'chat-typing');

  stub.set('GET /agent/sessions', sessionList(['ag-1', '部署一个代码模型']));
  first.release({ json: oneTurn({ reply: '好的，**马上**处理。', arena_session_id: 'arena-1' }) });
  await page.locator('#thread .acts').waitFor();
  assert.deepEqual(await thread(page), [
    ['uacts', 0, ''], ['msg-u', 0, '部署一个代码模型'], ['msg-a', 0, 'PexaraAssistant (qwen3-4b)\n\n好的，马上处理。'], ['acts', 0, ''],
  ]);
  assert.equal(await page.evaluate(() => localStorage.getItem('pxk_conv')), 'ag-1');
  assert.equal(await page.getAttribute('#send', 'title'), '发送');
  assert.equal(await textOf(page, '#hint'), '可继续补充信息或提出修改意见');
  assert.equal(await page.isVisible('#btnEnd'), true);
  // A new conversation reloads the list.
  await waitRequests(page, stub, 'GET /agent/sessions', 2);
  await waitText(page, '#sideList .side-row.on .side-title', '部署一个代码模型');

  // A second turn of the same conversation moves its entry to the top without a reload.
  await page.evaluate(() => {
    sideItems.unshift({ id: 'ag-0', title: '更早的对话' });
    drawSide();
  });
  stub.set('POST /agent/chat', { json: oneTurn({ turn: 1, turn_count: 2, reply: '第二轮', agent: null }) });
  await page.fill('#input', '  继续  ');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.deepEqual(chatBodies(stub), [
    { session_id: null, message: '部署一个代码模型', action: null },
    { session_id: 'ag-1', message: '继续', action: null },
  ]);
  assert.deepEqual((await thread(page)).slice(4), [
    ['uacts', 1, ''], ['msg-u', 1, '继续'], ['msg-a', 1, 'PexaraAssistant (qwen3-4b)\n\n第二轮'], ['acts', 1, ''],
  ]);
  assert.deepEqual(await page.locator('#sideList .side-title').allTextContents(), ['部署一个代码模型', '更早的对话']);
  assert.equal(stub.count('GET /agent/sessions'), 2);
  assert.deepEqual(problems, []);
  await shot(page, 'chat-turns');
  await context.close();
});

test('Shift+Enter makes a new line and Enter during an input-method composition does not send', async () => {
  const { context, page, stub } = await open({ stubs: { 'POST /agent/chat': { json: oneTurn() } } });
  await waitView(page, 'viewApp');
  await page.fill('#input', '第一行');
  await page.press('#input', 'Shift+Enter');
  await page.keyboard.type('第二行');
  assert.equal(await page.inputValue('#input'), '第一行\n第二行');
  assert.equal(await composingEnter(page), false);
  assert.equal(await page.inputValue('#input'), '第一行\n第二行');
  await page.press('#input', 'Enter');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(chatBodies(stub), [{ session_id: null, message: '第一行\n第二行', action: null }]);
  await context.close();
});

test('stop during a reply removes the turn, puts the exact text back and says so; the turn is not counted', async () => {
  const { context, page, stub } = await open({ stubs: { 'POST /agent/chat': () => held().promise } });
  await waitView(page, 'viewApp');
  const text = '部署 Qwen3\n  要 8B 的';
  for (const [how, stop] of [['the button', () => page.click('#send')], ['Enter', () => page.press('#input', 'Enter')]]) {
    await page.fill('#input', text);
    await page.click('#send');
    await page.locator('#typing').waitFor();
    await stop();
    await waitText(page, '.toast span', '已停止，消息已放回输入框');
    assert.deepEqual(await thread(page), [], how);
    assert.equal(await page.inputValue('#input'), text.trim(), how);
    assert.equal(await page.isVisible('#intro'), true, how);
    assert.equal(await page.evaluate(() => [chat.busy, chat.turns, chat.turn]).then(String), 'false,0,', how);
    await page.evaluate(() => document.querySelector('.toast').remove());
  }
  assert.equal(stub.count('POST /agent/chat'), 2);
  await context.close();
});

test('a failed turn shows its error and names no turn; the answered turn is tagged with the service\'s turn', async () => {
  const cases = [
    ['a 500 before the success', [{ status: 500, json: { error: { message: 'Pexara Arena 暂时不可用' } } }], 0],
    ['an answer ahead of the page', [], 3],
    ['a plain-text rejection', [{ status: 422, text: 'Failed to deserialize the JSON body' }], 0],
  ];
  for (const [name, failures, turn] of cases) {
    const answers = [...failures, { json: oneTurn({ turn, turn_count: turn + 1, reply: '好的' }) }];
    const { context, page, stub } = await open({
      stubs: {
        'POST /agent/chat': () => answers.shift(),
        'POST /agent/sessions/ag-1/restore': { json: { ...sessionView([]), restored_message: '第二句' } },
      },
    });
    await waitView(page, 'viewApp');
    if (failures.length) {
      await page.fill('#input', '第一句');
      await page.press('#input', 'Enter');
      await page.locator('#thread .msg-a .err').waitFor();
      const error = failures[0].json ? failures[0].json.error.message : 'HTTP 422';
      assert.deepEqual(await thread(page), [
        ['uacts', null, ''], ['msg-u', null, '第一句'], ['msg-a', null, `PexaraAssistant\n${error}`],
      ], name);
      assert.equal(await page.inputValue('#input'), '', name);
    }
    await page.fill('#input', '第二句');
    await page.press('#input', 'Enter');
    await page.locator('#thread .acts').waitFor();
    const rows = (await thread(page)).filter(([kind]) => kind === 'uacts').map(([, tag]) => tag);
    assert.deepEqual(rows, failures.length ? [null, turn] : [turn], name);
    if (failures.length) {
      await turnAction(page, 'restore', 0);
      assert.equal(await page.locator('.modal-layer').count(), 0, `${name}: the failed row restores nothing`);
    }
    await turnAction(page, 'restore', failures.length ? 1 : 0);
    await page.click('.modal .btn.danger');
    await waitRequests(page, stub, 'POST /agent/sessions/ag-1/restore', 1);
    assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/restore')).map((r) => r.body), [{ turn }], name);
    await context.close();
  }
});

test('restore asks, draws the conversation left and puts the message back into the composer', async () => {
  const restored = { ...sessionView([{ user: '部署一个模型', reply: '第一轮的回答' }], { title: '部署' }), restored_message: '换成 llama.cpp' };
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: { 'GET /agent/sessions/ag-1': { json: TWO_TURNS }, 'POST /agent/sessions/ag-1/restore': { json: restored } },
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await turnAction(page, 'restore', 1);
  await page.locator('.modal').waitFor();
  assert.equal(await textOf(page, '.modal h2'), '恢复到此消息之前？');
  assert.equal(await textOf(page, '.modal p'), '此消息及之后的对话将被移除，消息将放回输入框。\n本机已执行的命令不会撤销。');
  assert.deepEqual(await page.locator('.modal .btn').allTextContents(), ['取消', '确定']);
  await page.keyboard.press('Escape');
  assert.equal(stub.count('POST /agent/sessions/ag-1/restore'), 0);
  await turnAction(page, 'restore', 1);
  await page.click('.modal .btn.danger');
  await page.waitForFunction(() => document.getElementById('input').value === '换成 llama.cpp');
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/restore')).map((r) => r.body), [{ turn: 1 }]);
  assert.deepEqual((await thread(page)).map(([kind, tag]) => `${kind}:${tag}`), ['uacts:0', 'msg-u:0', 'msg-a:0', 'acts:0']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  await context.close();
});

test('retry says what goes for the last and an earlier turn, then sends the same message again', async () => {
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: {
      'GET /agent/sessions/ag-1': { json: TWO_TURNS },
      'POST /agent/sessions/ag-1/restore': { json: { ...sessionView([]), restored_message: '部署一个模型' } },
      'POST /agent/chat': { json: oneTurn({ reply: '重新回答' }) },
    },
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  const note = '\n本机已执行的命令不会撤销。';
  for (const [nth, body] of [[1, '这一轮的回应会去掉，用同一句话重新发。'], [0, '这一轮和之后的对话都会去掉，用同一句话重新发。']]) {
    assert.deepEqual(await turnDialog(page, 'retry', nth), ['重试这一轮？', body + note], `turn ${nth}`);
    if (nth === 1) await page.click('.modal .btn:not(.danger)');
  }
  await page.click('.modal .btn.danger');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/restore')).map((r) => r.body), [{ turn: 0 }]);
  assert.deepEqual(chatBodies(stub), [{ session_id: 'ag-1', message: '部署一个模型', action: null }]);
  await page.locator('#thread .acts').waitFor();
  assert.deepEqual((await thread(page)).map(([kind, tag, text]) => `${kind}:${tag}:${text}`),
    ['uacts:0:', 'msg-u:0:部署一个模型', 'msg-a:0:PexaraAssistant (qwen3-4b)\n\n重新回答', 'acts:0:']);
  await context.close();
});

test('fork draws the new conversation and says where the original is; its errors are toasts', async () => {
  const fork = sessionView([{ user: '部署一个模型', reply: '第一轮的回答' }], { session_id: 'ag-2', title: '部署 ⑂', forked_from: 'ag-1' });
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: {
      'GET /agent/sessions/ag-1': { json: TWO_TURNS },
      'POST /agent/sessions/ag-1/fork': { status: 400, json: { error: { message: '没有这一轮' } } },
    },
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await turnAction(page, 'fork', 0);
  await waitText(page, '.toast.bad span', '没有这一轮');
  assert.equal(await page.locator('#thread .msg-a').count(), 2);
  stub.set('POST /agent/sessions/ag-1/fork', { json: fork });
  stub.set('GET /agent/sessions', sessionList(['ag-2', '部署 ⑂'], ['ag-1', '部署']));
  await turnAction(page, 'fork-user', 0);
  await waitText(page, '.toast:not(.bad) span', '已创建分支对话，原对话保留在左侧“最近”中');
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/fork')).map((r) => r.body), [{ turn: 0 }, { turn: 0 }]);
  assert.equal(await page.locator('#thread .msg-a').count(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('pxk_conv')), 'ag-2');
  await waitText(page, '#sideList .side-row.on .side-title', '部署 ⑂');
  await context.close();
});

test('thumbs up twice sends "up" then null and leaves neither marked; copy takes the turn\'s answer', async () => {
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
    stubs: {
      'GET /agent/sessions/ag-1': { json: sessionView([{ user: '问题', reply: '回答的第一段\n\n第二段', rating: 'down' }]) },
      'POST /agent/sessions/ag-1/feedback': (r) => ({ json: { ok: true, rating: r.body.rating } }),
    },
  });
  await page.locator('#thread .acts').waitFor();
  const marked = () => markedRatings(page);
  assert.deepEqual(await marked(), ['down']);
  await turnAction(page, 'up');
  await waitText(page, '.toast span', '反馈已记录');
  assert.deepEqual(await marked(), ['up']);
  await turnAction(page, 'up');
  await waitRequests(page, stub, 'POST /agent/sessions/ag-1/feedback', 2);
  await page.waitForFunction(() => !document.querySelector('#thread .acts .on'));
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/feedback')).map((r) => r.body),
    [{ turn: 0, rating: 'up' }, { turn: 0, rating: null }]);
  assert.equal(await page.locator('.toast').count(), 1);

  await turnAction(page, 'copy');
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === 'PexaraAssistant (qwen3-4b)\n\n回答的第一段\n\n第二段'));
  await context.close();
});

test('a reload resumes the stored conversation; one that cannot be opened is forgotten', async () => {
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: { 'GET /agent/sessions/ag-1': { json: TWO_TURNS } },
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await page.reload();
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.equal(stub.count('GET /agent/sessions/ag-1'), 2);
  assert.equal(await page.isHidden('#intro'), true);
  stub.set('GET /agent/sessions/ag-1', { status: 404, json: { error: { message: '没有对话 ag-1' } } });
  await page.reload();
  await waitRequests(page, stub, 'GET /agent/sessions/ag-1', 3);
  await page.waitForFunction(() => localStorage.getItem('pxk_conv') === null);
  assert.equal(await page.isVisible('#intro'), true);
  assert.deepEqual(await thread(page), []);
  await context.close();
});

test('labels fall back to the last model named; notices, pending replays and the session end show', async () => {
  const view = sessionView([
    { user: 'a', reply: '一', agent: null },
    { user: 'b', reply: '二', agent: { ...AGENT, model: 'llama-3.2-3b' } },
    { user: 'c', reply: '', agent: null, notice: '连不上本地 agent 模型 http://127.0.0.1:9/v1', cards: [card('pexararun.answer/v1', { answer: '答案' })] },
  ], { arena_session_id: 'arena-1', replay_pending: true });
  const { context, page } = await open({ storage: { pxk_conv: 'ag-1' }, stubs: { 'GET /agent/sessions/ag-1': { json: view } } });
  await page.locator('#thread .thread-note').waitFor();
  assert.deepEqual(await page.locator('#thread .msg-a .meta-label').allTextContents(),
    ['PexaraAssistant', 'PexaraAssistant (llama-3.2-3b)', 'PexaraAssistant (llama-3.2-3b)']);
  assert.equal(await textOf(page, '#thread .notice'),
    '助手模型暂不可用，已直接调用 Pexara Arena A2A：连不上本地 agent 模型 http://127.0.0.1:9/v1');
  assert.equal(await textOf(page, '#thread .thread-note'),
    '下一条消息会按回退点的状态文件在 Pexara Arena 另开一段对话，回退会记在日志里。');
  assert.equal(await page.locator('#thread .acts.last').count(), 1);

  await page.evaluate(() => {
    window.results = [];
    chatParts.sendResult = (ok) => window.results.push(ok);
  });
  for (const [choice, want] of [['Escape', []], ['.modal .btn.danger', [false]], ['.modal .btn.primary', [false, true]]]) {
    await page.click('#btnEnd');
    await page.locator('.modal').waitFor();
    assert.equal(await textOf(page, '.modal h2'), '这次解决了吗？');
    if (choice === 'Escape') await page.keyboard.press('Escape');
    else await page.click(choice);
    await page.waitForFunction(() => !document.querySelector('.modal-layer'));
    assert.deepEqual(await page.evaluate(() => window.results), want, choice);
  }
  await context.close();
});

test('a new user message locks the card buttons of earlier turns, but the one kept usable', async () => {
  const plan = (id) => card('pexararun.plan/v1', { title: id });
  const view = sessionView([
    { user: 'a', cards: [plan('p1')] },
    { user: 'b', cards: [plan('p2')] },
  ], { arena_session_id: 'arena-1' });
  const { context, page } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: { 'GET /agent/sessions/ag-1': { json: view } },
    // A stand-in for the plan part of the page: a card with its start and result buttons.
    init: () => window.addEventListener('DOMContentLoaded', () => {
      cardDrawers.set('pexararun.plan/v1', (c, doc) => agentMsg(
        `<button type="button" data-plan-start="${doc.title}">start</button><button type="button" data-result="${doc.title}">ok</button>`));
    }),
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  const buttons = () => page.locator('#thread [data-plan-start], #thread [data-result]').evaluateAll((els) =>
    els.map((e) => `${e.textContent}:${e.disabled ? e.title : 'usable'}`));
  const locked = '只能操作当前这一轮的卡片';
  assert.deepEqual(await buttons(), [`start:${locked}`, `ok:${locked}`, 'start:usable', 'ok:usable']);
  await page.evaluate(() => userMsg('下一句', undefined, document.querySelector('[data-result="p2"]')));
  assert.deepEqual(await buttons(), [`start:${locked}`, `ok:${locked}`, `start:${locked}`, 'ok:usable']);
  await context.close();
});

test('new chat empties the thread and forgets the conversation, unless a reply is awaited', async () => {
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: { 'GET /agent/sessions/ag-1': { json: TWO_TURNS }, 'POST /agent/chat': () => held().promise },
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await page.fill('#input', '还在等');
  await page.press('#input', 'Enter');
  await page.locator('#typing').waitFor();
  await page.click('#btnNew');
  assert.equal(await page.locator('#thread .msg-u').count(), 3);
  await page.click('#send');
  await page.locator('#typing').waitFor({ state: 'detached' });
  await page.click('#btnNew');
  assert.deepEqual(await thread(page), []);
  assert.equal(await page.isVisible('#intro'), true);
  assert.equal(await page.evaluate(() => [localStorage.getItem('pxk_conv'), chat.agent, chat.turns].join('|')), '||0');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  assert.equal(stub.count('POST /agent/chat'), 1);
  await context.close();
});
