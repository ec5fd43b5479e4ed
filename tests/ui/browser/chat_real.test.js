// The composer's chat turns through the real service and the fake chat model (the assistant's own
// model): sending with Enter, new lines, stopping during a reply the fake holds, the list order
// after a turn, retry sending the same message again, a turn the service refuses, and the keyword
// rule's turn to Pexara Arena (the fake) when the model fails.
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, waitView, textOf, waitText, waitRequests, waitUntil } = require('../harness/session');
const { threadOf, composingEnter, turnAction, sideTitles, sideRow } = require('../harness/thread_view');
const { storedSession, storeConversation, readConversation, storedIds } = require('../harness/conversations');

const suite = pageSuite({ real: true });

const open = (options = {}) => openPage(suite.browser, suite.service, {
  ...options, stubs: { 'GET /login': login.confirmed({ display_name: 'Ada Lovelace' }) },
});

const COMPLETIONS = '/v1/chat/completions';

// The fake model's next answers, in order, and what it was asked so far (over the whole file).
const modelAnswers = (...replies) => suite.service.chat.replaceScript({ routes: { [COMPLETIONS]: { replies } } });
const modelCalls = async () => (await suite.service.chat.requests()).filter((r) => r.path === COMPLETIONS)
  .map((r) => JSON.parse(r.body));
const lastUserText = (call) => call.messages.filter((m) => m.role === 'user').pop().content;

test('Enter sends: the user bubble and the typing line while the model answers, then the turn labelled with it', async () => {
  const { home } = suite.service;
  await modelAnswers({ content: '  好的，**马上**处理。 ', hold: 'route' });
  const asked = (await modelCalls()).length;
  const { context, page, problems } = await open();
  await waitView(page, 'viewApp');
  await waitText(page, '#sideList .side-empty', '还没有对话');
  await page.fill('#input', '部署一个代码模型');
  await page.press('#input', 'Enter');
  await waitUntil(async () => (await modelCalls()).length === asked + 1, 'the routing call');
  assert.deepEqual(await threadOf(page), [
    ['uacts', 0, ''], ['msg-u', 0, '部署一个代码模型'], ['typing', null, '正在处理，可能需要一至两分钟…'],
  ]);
  assert.equal(await page.getAttribute('#send', 'title'), '停止');
  await suite.service.chat.release('route');
  await page.locator('#thread .acts').waitFor();
  assert.deepEqual(await threadOf(page), [
    ['uacts', 0, ''], ['msg-u', 0, '部署一个代码模型'], ['msg-a', 0, 'PexaraAssistant (fake-model)\n\n好的，马上处理。'], ['acts', 0, ''],
  ]);
  assert.equal(lastUserText((await modelCalls())[asked]), '部署一个代码模型');
  const id = await page.evaluate(() => localStorage.getItem('pxk_conv'));
  assert.ok(storedIds(home).includes(id), `${id} is stored`);
  assert.deepEqual(readConversation(home, id).turns.map((t) => [t.user, t.reply]), [['部署一个代码模型', '好的，**马上**处理。']]);
  await waitText(page, '#sideList .side-row.on .side-title', '部署一个代码模型');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Shift+Enter makes a new line, Enter while composing does not send; the lines reach the model and the store', async () => {
  const { home } = suite.service;
  await modelAnswers({ content: '收到' });
  const asked = (await modelCalls()).length;
  const { context, page, stub } = await open();
  await waitView(page, 'viewApp');
  await page.fill('#input', '第一行');
  await page.press('#input', 'Shift+Enter');
  await page.keyboard.type('第二行');
  assert.equal(await composingEnter(page), false);
  assert.equal(stub.count('POST /agent/chat'), 0);
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts').waitFor();
  assert.equal(await page.locator('#thread .msg-u').innerText(), '第一行\n第二行');
  assert.equal(lastUserText((await modelCalls())[asked]), '第一行\n第二行');
  const id = await page.evaluate(() => localStorage.getItem('pxk_conv'));
  assert.deepEqual(readConversation(home, id).turns.map((t) => t.user), ['第一行\n第二行']);
  await context.close();
});

test('stop while the model holds its answer puts the exact text back, with the toast', async () => {
  await modelAnswers({ content: '不会显示', hold: 'stop' });
  const asked = (await modelCalls()).length;
  const { context, page, stub } = await open();
  await waitView(page, 'viewApp');
  const text = '部署 Qwen3\n  要 8B 的';
  await page.fill('#input', `  ${text}\n`);
  await page.click('#send');
  await waitUntil(async () => (await modelCalls()).length === asked + 1, 'the routing call');
  await page.click('#send');
  await waitText(page, '.toast span', '已停止，消息已放回输入框');
  assert.deepEqual(await threadOf(page), []);
  assert.equal(await page.inputValue('#input'), text);
  assert.equal(await page.isVisible('#intro'), true);
  assert.equal(await page.getAttribute('#send', 'title'), '发送');
  assert.equal(stub.count('POST /agent/chat'), 1);
  await suite.service.chat.release('stop');
  await context.close();
});

test('a turn in an older conversation puts it first, as the service lists it after a reload', async () => {
  const { home } = suite.service;
  const older = 'ag-1700000100-000000cc';
  storeConversation(home, storedSession({ id: older, title: '旧的对话', updated: 1700000100, turns: [{ user: '你好', reply: '你好' }] }));
  storeConversation(home, storedSession({ id: 'ag-1700000200-000000dd', title: '新一些的对话', updated: 1700000200 }));
  await modelAnswers({ content: '继续说' });
  const { context, page, stub } = await open({ storage: { pxk_conv: older } });
  await page.locator('#thread .acts').waitFor();
  // Other tests of this file leave conversations too: only the order of these two is known.
  const order = async () => (await sideTitles(page)).filter((t) => t === '旧的对话' || t === '新一些的对话');
  await waitUntil(async () => (await order()).length === 2, 'the list');
  assert.deepEqual(await order(), ['新一些的对话', '旧的对话']);
  await page.fill('#input', '接着来');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.deepEqual(stub.requests.filter((r) => r.path === '/agent/chat').map((r) => r.body),
    [{ session_id: older, message: '接着来', action: null }]);
  assert.equal((await sideTitles(page))[0], '旧的对话');
  await page.reload();
  await sideRow(page, older).waitFor();
  assert.deepEqual(await order(), ['旧的对话', '新一些的对话']);
  await context.close();
});

test('retry on the last turn rolls it back and sends the same message again', async () => {
  const { home } = suite.service;
  const id = 'ag-1700000300-000000ee';
  storeConversation(home, storedSession({ id, title: '重试', updated: 1700000300, turns: [{ user: '部署一个模型', reply: '旧的回答' }] }));
  await modelAnswers({ content: '新的回答' });
  const { context, page, stub } = await open({ storage: { pxk_conv: id } });
  await page.locator('#thread .acts').waitFor();
  await turnAction(page, 'retry', 0);
  await page.click('.modal .btn.danger');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  await waitText(page, '#thread .msg-a .md', '新的回答');
  assert.deepEqual(stub.requests.filter((r) => r.path === '/agent/chat').map((r) => r.body),
    [{ session_id: id, message: '部署一个模型', action: null }]);
  assert.deepEqual((await threadOf(page)).map(([kind, tag, text]) => `${kind}:${tag}:${text}`),
    ['uacts:0:', 'msg-u:0:部署一个模型', 'msg-a:0:PexaraAssistant (fake-model)\n\n新的回答', 'acts:0:']);
  assert.deepEqual(readConversation(home, id).turns.map((t) => [t.user, t.reply]), [['部署一个模型', '新的回答']]);
  await context.close();
});

test('a turn the service refuses shows its error in the thread; it is not stored and names no turn', async () => {
  const { home } = suite.service;
  await modelAnswers({ tool_calls: [{ name: 'remove_deployment' }] }, { content: '好的' });
  const { context, page } = await open();
  await waitView(page, 'viewApp');
  await page.fill('#input', '删掉刚才的模型');
  await page.press('#input', 'Enter');
  await page.locator('#thread .msg-a .err').waitFor();
  assert.deepEqual(await threadOf(page), [
    ['uacts', null, ''], ['msg-u', null, '删掉刚才的模型'],
    ['msg-a', null, 'PexaraAssistant\n本地服务里没有可以移除的部署（只有在 Assistant 里部署的服务才有部署记录）'],
  ]);
  assert.equal(await page.inputValue('#input'), '');
  assert.equal(await page.evaluate(() => localStorage.getItem('pxk_conv')), null);

  await page.fill('#input', '你好');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts').waitFor();
  const tags = (await threadOf(page)).filter(([kind]) => kind === 'uacts' || kind === 'acts').map(([, tag]) => tag);
  assert.deepEqual(tags, [null, 0, 0]);
  const id = await page.evaluate(() => localStorage.getItem('pxk_conv'));
  assert.deepEqual(readConversation(home, id).turns.map((t) => t.user), ['你好']);
  await context.close();
});

// Last in the file: it signs the service in to Pexara Arena.
test('with the model failing, the keyword rule asks Pexara Arena: the notice and the answer card', async () => {
  const { home } = suite.service;
  suite.service.storeArenaLogin();
  await modelAnswers({ status: 500, body: { error: { message: 'boom' } } });
  const { context, page } = await open();
  await waitView(page, 'viewApp');
  await page.fill('#input', '这块显卡能跑 Vulkan 吗？');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts').waitFor();
  const id = await page.evaluate(() => localStorage.getItem('pxk_conv'));
  const notice = '助手模型暂不可用，已直接调用 Pexara Arena A2A：本地 agent 模型返回 HTTP 500 Internal Server Error：boom';
  assert.equal(await textOf(page, '#thread .notice'), notice);
  assert.deepEqual((await threadOf(page))[2], ['msg-a', 0, `PexaraAssistant (fake-model)\n${notice}\n\nVulkan 后端可以在这块显卡上运行。`]);
  assert.deepEqual(readConversation(home, id).turns[0].cards.map((c) => c.schema), ['pexararun.answer/v1']);
  await context.close();
});
