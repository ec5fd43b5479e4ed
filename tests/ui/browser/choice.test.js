// The choice panel of a recommendation: its order and rows, the keys (arrows wrapping, digits,
// Enter, Escape) and where they are left alone, submitting with the action "choose", clicks, and
// the fold.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, textOf, waitRequests } = require('../harness/session');
const { oneTurn, sessionView, card, appStubs, held } = require('../harness/agent_views');

const suite = pageSuite();

const OPTIONS = card('pexararun.options/v1', {
  stage: 'framework',
  question: '用哪个推理框架？',
  options: [
    { name: 'A-llama.cpp', description: '通用推理框架', reason: '可控性强' },
    { name: 'B-Quillox', recommended: true, description: '厂商的推理服务' },
    { name: 'C-ollama', reason: '社区常用' },
  ],
});

async function openPanel(chatAnswer) {
  const view = sessionView([{ user: '部署', cards: [OPTIONS] }], { arena_session_id: 'arena-1', stage: 'framework' });
  const opened = await openPage(suite.browser, suite.service, {
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({
      'GET /agent/sessions/ag-1': { json: view },
      'POST /agent/chat': chatAnswer || { json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: 'arena-1' }) },
    }),
  });
  await opened.page.locator('#qpanel').waitFor();
  return opened;
}

const rows = (page) => page.locator('#qpList .qp-row').evaluateAll((els) =>
  els.map((e) => `${e.classList.contains('on') ? '>' : ' '}${e.innerText.replace(/\s+/g, ' ').trim()}|${e.title}`));
const selected = (page) => page.evaluate(() => qp.opts[qp.sel].name);
const chats = (stub) => stub.requests.filter((r) => r.path === '/agent/chat').map((r) => r.body);

test('the panel lists the recommended option first with row 1 selected, each row with its line and tooltip', async () => {
  const { context, page, problems } = await openPanel();
  assert.equal(await textOf(page, '#qpTitle'), '选择推理框架');
  assert.equal(await textOf(page, '#qpQ'), '用哪个推理框架？');
  assert.equal(await textOf(page, '#qpTip'), '也可在下方直接输入其他选项或问题');
  assert.deepEqual(await rows(page), [
    '>1 B-Quillox 推荐 厂商的推理服务|厂商的推理服务',
    ' 2 A-llama.cpp 可控性强|通用推理框架\n\n可控性强',
    ' 3 C-ollama 社区常用|社区常用',
  ]);
  assert.deepEqual(problems, []);
  await shot(page, 'choice-panel');
  await context.close();
});

test('arrows wrap, digits pick a row outside the composer, Enter submits "choose", Escape closes', async () => {
  const { context, page, stub } = await openPanel();
  await page.evaluate(() => document.activeElement.blur());
  const steps = [
    ['ArrowUp', 'C-ollama'], ['ArrowDown', 'B-Quillox'], ['ArrowDown', 'A-llama.cpp'], ['ArrowDown', 'C-ollama'],
    ['ArrowDown', 'B-Quillox'], ['3', 'C-ollama'], ['9', 'C-ollama'], ['2', 'A-llama.cpp'],
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    assert.equal(await selected(page), want, key);
  }
  // In the empty composer the arrows still move the selection, digits are typed.
  await page.focus('#input');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), 'C-ollama');
  await page.keyboard.press('1');
  assert.equal(await selected(page), 'C-ollama');
  assert.equal(await page.inputValue('#input'), '1');
  await page.fill('#input', '');
  await page.keyboard.press('Enter');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(chats(stub), [{ session_id: 'ag-1', message: 'C-ollama', action: 'choose' }]);
  assert.equal(await page.isVisible('#qpanel'), false);
  assert.equal(await page.locator('#thread .msg-u').last().innerText(), 'C-ollama');
  await page.locator('#thread .acts >> nth=1').waitFor();

  await page.evaluate(() => {
    chat.stage = 'framework';
    openPanel('framework', 'q', [{ name: 'x' }]);
  });
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#qpanel'), false);
  await context.close();
});

test('with text in the composer the keys are the composer\'s: arrows stay, Enter sends the text', async () => {
  const { context, page, stub } = await openPanel();
  await page.fill('#input', '我想用 vLLM');
  await page.press('#input', 'ArrowDown');
  await page.press('#input', '2');
  assert.equal(await selected(page), 'B-Quillox');
  await page.press('#input', 'Backspace');
  await page.press('#input', 'Enter');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(chats(stub), [{ session_id: 'ag-1', message: '我想用 vLLM', action: null }]);
  await context.close();
});

test('a click selects, a double click and "提交" submit; nothing while busy or for a stage gone by', async () => {
  const answer = held();
  const { context, page, stub } = await openPanel(() => answer.promise);
  await page.click('#qpList .qp-row >> nth=2');
  assert.equal(await selected(page), 'C-ollama');
  assert.equal(await page.locator('#qpList .qp-row.on .ic').isVisible(), true);

  // Another stage than the conversation's: the submit is ignored.
  await page.evaluate(() => {
    chat.stage = 'model';
  });
  await page.click('#qpSubmit');
  assert.equal(await page.isVisible('#qpanel'), true);
  await page.evaluate(() => {
    chat.stage = 'framework';
  });
  await page.dblclick('#qpList .qp-row >> nth=1');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(chats(stub), [{ session_id: 'ag-1', message: 'A-llama.cpp', action: 'choose' }]);

  // While the turn runs the panel, shown again by its link, takes no clicks and no keys.
  await page.click('#thread [data-qp-open]');
  await page.click('#qpList .qp-row >> nth=0');
  await page.keyboard.press('ArrowDown');
  await page.click('#qpSubmit');
  assert.equal(await selected(page), 'A-llama.cpp');
  assert.equal(stub.count('POST /agent/chat'), 1);
  answer.release({ json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: 'arena-1' }) });
  await page.locator('#thread .acts >> nth=1').waitFor();
  await context.close();
});

test('an option name with a direction mark shows it escaped in the panel, the card and the user\'s message, and is sent as it is', async () => {
  const name = 'Qu\u202eexe.xollli\u202c';
  const shown = 'Qu\\u{202e}exe.xollli\\u{202c}';
  const options = card('pexararun.options/v1', { stage: 'framework', options: [{ name, reason: '\u2066理由\u2069' }] });
  const { context, page, stub } = await openPage(suite.browser, suite.service, {
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({
      'GET /agent/sessions/ag-1': { json: sessionView([{ user: '部署', cards: [options] }], { arena_session_id: 'arena-1', stage: 'framework' }) },
      'POST /agent/chat': { json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: 'arena-1' }) },
    }),
  });
  await page.locator('#qpanel').waitFor();
  assert.deepEqual(await rows(page), [`>1 ${shown} \\u{2066}理由\\u{2069}|\\u{2066}理由\\u{2069}`]);
  assert.equal(await textOf(page, '.opts-line'), `选项：${shown} 打开选择面板`);
  await page.click('#qpSubmit');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  assert.deepEqual(chats(stub), [{ session_id: 'ag-1', message: name, action: 'choose' }]);
  assert.equal(await page.locator('#thread .msg-u').last().textContent(), shown);
  await context.close();
});

test('the fold keeps the header only, and a folded panel leaves the keys alone', async () => {
  const { context, page } = await openPanel();
  await page.click('#qpFold');
  assert.equal(await page.isVisible('#qpList'), false);
  assert.equal(await page.isVisible('#qpTitle'), true);
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), 'B-Quillox');
  await page.click('#qpFold');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(page), 'A-llama.cpp');
  await page.click('#qpClose');
  assert.equal(await page.isVisible('#qpanel'), false);
  await page.click('#thread [data-qp-open]');
  assert.equal(await page.isVisible('#qpList'), true);
  await context.close();
});
