// The assistant tab on conversations the real service stores: resuming one, rating, restoring,
// retry's dialog, forking, and the sidebar's list, rename and delete, each checked in the page and
// in what the service kept (the conversation files, feedback.jsonl).
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, waitView, textOf, waitText, waitRequests } = require('../harness/session');
const { threadOf, turnAction, turnDialog, markedRatings, sideTitles, sideRow, sideMenu } = require('../harness/thread_view');
const { agentState, storedSession, storeConversation, readConversation, storedIds, feedbackLines } = require('../harness/conversations');

const suite = pageSuite({ real: true });

// The sign-in state is not what these tests are about: the page is signed in.
const open = (options = {}) => openPage(suite.browser, suite.service, {
  ...options, stubs: { 'GET /login': login.confirmed({ display_name: 'Ada Lovelace' }) },
});

// The summary the service gives of its chat model, the fake one.
const fakeModel = () => ({ base_url: `${suite.service.chat.origin}/v1`, model: 'fake-model', source: 'byok' });

const A = 'ag-1700000100-000000aa';
const B = 'ag-1700000200-000000bb';

// A: two turns, older; B: one turn, updated later, so the service lists B first.
function storeTwo() {
  const { home } = suite.service;
  storeConversation(home, storedSession({
    id: A, title: '部署', updated: 1700000100, turns: [
      { user: '部署一个模型', reply: '第一轮的**回答**', agent: fakeModel() },
      { user: '换成 llama.cpp', reply: '第二轮的回答' },
    ],
  }));
  storeConversation(home, storedSession({
    id: B, title: 'Llama 显存', updated: 1700000200, turns: [{ user: '显存够吗？', reply: '够', agent: fakeModel(), rating: 'down' }],
  }));
}

// Each test starts from an empty store: the service forgets what the last one left.
test.beforeEach(async () => {
  const { service } = suite;
  for (const id of storedIds(service.home)) {
    await fetch(`${service.url}/api/v1/agent/sessions/${id}`, { method: 'DELETE', headers: { authorization: `Bearer ${service.token}` } });
  }
  assert.deepEqual(storedIds(service.home), []);
  storeTwo();
});

const turnsOf = (id) => readConversation(suite.service.home, id).turns.map((t) => t.user);

test('pxk_conv opens the stored conversation, labelled with its model, and a reload opens it again', async () => {
  const { context, page, stub, problems } = await open({ storage: { pxk_conv: A } });
  await page.locator('#thread .acts >> nth=1').waitFor();
  const drawn = [
    ['uacts', 0, ''], ['msg-u', 0, '部署一个模型'], ['msg-a', 0, 'PexaraAssistant (fake-model)\n\n第一轮的回答'], ['acts', 0, ''],
    ['uacts', 1, ''], ['msg-u', 1, '换成 llama.cpp'], ['msg-a', 1, 'PexaraAssistant (fake-model)\n\n第二轮的回答'], ['acts', 1, ''],
  ];
  assert.deepEqual(await threadOf(page), drawn);
  await waitText(page, '#sideList .side-row.on .side-title', '部署');
  assert.deepEqual(await sideTitles(page), ['Llama 显存', '部署']);
  await page.reload();
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.deepEqual(await threadOf(page), drawn);
  assert.equal(stub.count(`GET /agent/sessions/${A}`), 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test('thumbs up twice sends "up" then null: the service keeps no rating and logs both in feedback.jsonl', async () => {
  const { home } = suite.service;
  const before = feedbackLines(home).length;
  const { context, page, stub } = await open({ storage: { pxk_conv: B } });
  await page.locator('#thread .acts').waitFor();
  assert.deepEqual(await markedRatings(page), ['down']);
  await turnAction(page, 'up');
  await waitText(page, '.toast span', '反馈已记录');
  assert.deepEqual(await markedRatings(page), ['up']);
  assert.equal(readConversation(home, B).turns[0].rating, 'up');
  await turnAction(page, 'up');
  await waitRequests(page, stub, `POST /agent/sessions/${B}/feedback`, 2);
  await page.waitForFunction(() => !document.querySelector('#thread .acts .on'));
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/feedback')).map((r) => r.body),
    [{ turn: 0, rating: 'up' }, { turn: 0, rating: null }]);

  const lines = feedbackLines(home).slice(before);
  assert.ok(lines.every((l) => Number.isInteger(l.at)), JSON.stringify(lines));
  const line = (rating) => ({
    agent: fakeModel(), arena_session: null, rating, reply: '够', schemas: [], session: B, turn: 0, user: '显存够吗？',
  });
  assert.deepEqual(lines.map(({ at, ...rest }) => rest), [line('up'), line(null)]);
  assert.equal(readConversation(home, B).turns[0].rating, null);
  // A rating does not move the conversation in the list.
  assert.equal(readConversation(home, B).updated, 1700000200);
  await page.reload();
  await page.locator('#thread .acts').waitFor();
  assert.deepEqual(await markedRatings(page), []);
  await context.close();
});

test('retry tells what goes for the last and for an earlier turn; cancelled, it changes nothing', async () => {
  const { context, page, stub } = await open({ storage: { pxk_conv: A } });
  await page.locator('#thread .acts >> nth=1').waitFor();
  const note = '\n本机已执行的命令不会撤销。';
  for (const [nth, body] of [[1, '这一轮的回应会去掉，用同一句话重新发。'], [0, '这一轮和之后的对话都会去掉，用同一句话重新发。']]) {
    assert.deepEqual(await turnDialog(page, 'retry', nth), ['重试这一轮？', body + note], `turn ${nth}`);
    await page.click('.modal .btn:not(.danger)');
    await page.locator('.modal-layer').waitFor({ state: 'detached' });
  }
  assert.equal(stub.count(`POST /agent/sessions/${A}/restore`), 0);
  assert.deepEqual(turnsOf(A), ['部署一个模型', '换成 llama.cpp']);
  await context.close();
});

test('restore puts the message back into the composer; the service keeps the turns before it', async () => {
  const { context, page } = await open({ storage: { pxk_conv: A } });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await turnAction(page, 'restore', 1);
  await page.click('.modal .btn.danger');
  await page.waitForFunction(() => document.getElementById('input').value === '换成 llama.cpp');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  assert.deepEqual((await threadOf(page)).map(([kind, tag]) => `${kind}:${tag}`), ['uacts:0', 'msg-u:0', 'msg-a:0', 'acts:0']);
  const stored = readConversation(suite.service.home, A);
  assert.deepEqual([stored.turns.length, stored.checkpoints.length], [1, 1]);
  // A restore makes the conversation the newest: the list the page reloads has it first.
  await page.waitForFunction(() => document.querySelector('#sideList .side-title')?.textContent === '部署');
  assert.deepEqual(await sideTitles(page), ['部署', 'Llama 显存']);
  // The next turn goes on from the turn kept.
  assert.equal(await page.evaluate(() => chat.turns), 1);
  await context.close();
});

test('fork opens the new conversation, first in the list, and says where the original is', async () => {
  const { home } = suite.service;
  const { context, page } = await open({ storage: { pxk_conv: A } });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await turnAction(page, 'fork', 0);
  await waitText(page, '.toast span', '已创建分支对话，原对话保留在左侧“最近”中');
  const fork = await page.evaluate(() => localStorage.getItem('pxk_conv'));
  assert.match(fork, /^ag-\d+-[0-9a-f]{8}$/);
  assert.notEqual(fork, A);
  assert.deepEqual((await threadOf(page)).map(([kind, tag, text]) => `${kind}:${tag}:${text}`),
    ['uacts:0:', 'msg-u:0:部署一个模型', 'msg-a:0:PexaraAssistant (fake-model)\n\n第一轮的回答', 'acts:0:']);
  const stored = readConversation(home, fork);
  assert.deepEqual([stored.title, stored.forked_from, stored.turns.length], ['部署 ⑂', A, 1]);
  assert.deepEqual(turnsOf(A), ['部署一个模型', '换成 llama.cpp']);
  await waitText(page, '#sideList .side-row.on .side-title', '部署 ⑂');
  assert.deepEqual(await sideTitles(page), ['部署 ⑂', 'Llama 显存', '部署']);
  await context.close();
});

test('rename: Enter and leaving the field store the title, Escape keeps it; the list keeps its order', async () => {
  const { home } = suite.service;
  const { context, page, stub } = await open();
  await sideRow(page, A).waitFor();
  const cases = [
    ['Enter', A, '  Llama 部署 ', (p) => p.keyboard.press('Enter'), 'Llama 部署'],
    ['Escape', B, '不要这个', (p) => p.keyboard.press('Escape'), 'Llama 显存'],
    ['blur', B, '显存与内存', (p) => p.mouse.click(700, 300), '显存与内存'],
  ];
  for (const [name, id, typed, end, want] of cases) {
    const before = stub.count(`PATCH /agent/sessions/${id}`);
    await sideMenu(page, id, 'rename');
    await page.locator('#sideList .side-edit').fill(typed);
    await end(page);
    await waitText(page, `#sideList [data-side-id="${id}"] .side-title`, want);
    if (name !== 'Escape') await waitRequests(page, stub, `PATCH /agent/sessions/${id}`, before + 1);
    assert.equal(stub.count(`PATCH /agent/sessions/${id}`), before + (name === 'Escape' ? 0 : 1), name);
    assert.equal(readConversation(home, id).title, want, name);
  }
  await page.reload();
  await waitView(page, 'viewApp');
  await waitText(page, `#sideList [data-side-id="${A}"] .side-title`, 'Llama 部署');
  assert.deepEqual(await sideTitles(page), ['显存与内存', 'Llama 部署']);
  await context.close();
});

test('deleting the open conversation removes its file and shows the empty state; the rest stays listed', async () => {
  const { home } = suite.service;
  const { context, page } = await open({ storage: { pxk_conv: A } });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await sideMenu(page, A, 'delete');
  assert.equal(await textOf(page, '.modal p'), '会删除“部署”。');
  await page.click('.modal .btn.danger');
  await sideRow(page, A).waitFor({ state: 'detached' });
  assert.equal(await page.isVisible('#intro'), true);
  assert.deepEqual(await threadOf(page), []);
  assert.equal(await page.evaluate(() => localStorage.getItem('pxk_conv')), null);
  assert.deepEqual(storedIds(home), [B]);
  assert.deepEqual(await sideTitles(page), ['Llama 显存']);
  await page.reload();
  await waitView(page, 'viewApp');
  await sideRow(page, B).waitFor();
  assert.deepEqual(await sideTitles(page), ['Llama 显存']);
  assert.equal(await page.isVisible('#intro'), true);
  await context.close();
});

test('in a Pexara Arena session, restore and fork draw the note that the next message starts over', async () => {
  const { home } = suite.service;
  const id = 'ag-1700000300-000000cc';
  const log = (...texts) => texts.map((text) => ({ tool: 'answer_step', stage: null, text }));
  const inSession = (fields) => ({ arena_sid: 'ctx-1', arena_kind: 'deploy', ...fields });
  storeConversation(home, storedSession({
    id, title: '会话中', updated: 1700000300,
    turns: [{ user: '部署 Qwen3', reply: '好' }, { user: '用 8B', reply: '好的' }],
    state: agentState(inSession({ arena_log: log('部署 Qwen3', '用 8B') })),
    checkpoints: [agentState(), agentState(inSession({ arena_log: log('部署 Qwen3') }))],
  }));

  const note = '下一条消息会按回退点的状态文件在 Pexara Arena 另开一段对话，回退会记在日志里。';
  const { context, page } = await open({ storage: { pxk_conv: id } });
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.equal(await page.locator('#thread .thread-note').count(), 0);
  assert.equal(await page.isVisible('#btnEnd'), true);
  await turnAction(page, 'restore', 1);
  await page.click('.modal .btn.danger');
  await waitText(page, '#thread .thread-note', note);
  assert.deepEqual(readConversation(home, id).state.rebuild, ['rollback', '用户回退到第 2 条消息之前，之后的内容作废']);
  assert.equal(await page.isVisible('#btnEnd'), true);
  assert.equal(await textOf(page, '#hint'), '可继续补充信息或提出修改意见');
  await page.reload();
  await waitText(page, '#thread .thread-note', note);

  await turnAction(page, 'fork', 0);
  await waitText(page, '.toast span', '已创建分支对话，原对话保留在左侧“最近”中');
  const fork = await page.evaluate(() => localStorage.getItem('pxk_conv'));
  assert.deepEqual(readConversation(home, fork).state.rebuild, ['fork', '用户从第 1 条消息处分出新对话']);
  await waitText(page, '#thread .thread-note', note);
  await context.close();
});
