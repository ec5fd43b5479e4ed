// Reply cards in the browser: each kind drawn as a turn's card (one picture per kind), the
// need-info heading, the answer's sources at the end of its message, and what each kind does to
// the conversation's state (session, stage, the choice panel, "结束会话").
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, textOf, waitText } = require('../harness/session');
const { oneTurn, sessionView, card, appStubs } = require('../harness/agent_views');

const suite = pageSuite();

// Opens the page on a conversation of one turn holding `cards`.
async function showCards(cards, fields = {}) {
  const view = sessionView([{ user: '问题', reply: '', cards }], { arena_session_id: 'arena-1', ...fields });
  const opened = await openPage(suite.browser, suite.service, {
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({ 'GET /agent/sessions/ag-1': { json: view } }),
  });
  await opened.page.locator('#thread .acts').waitFor();
  return opened;
}

const message = (page) => page.locator('#thread .msg-a').last();
const partTexts = (page) => message(page).locator(':scope > .part').evaluateAll((els) => els.map((e) => e.innerText.trim()));

const OPTIONS = card('pexararun.options/v1', {
  stage: 'framework',
  options: [
    { name: 'llama.cpp', description: '通用推理框架', reason: '可控性强' },
    { name: 'Quillox', recommended: true, description: '厂商的推理服务', reason: '安装最简单' },
  ],
  analysis: '本机的集成显卡与系统共享内存。', accepted: { framework: '' }, sources: [{ url: 'https://a.example/q', note: 'Q' }],
});

test('an answer shows its text, then one open source list at the end: citations first, then sources', async () => {
  const answer = card('pexararun.answer/v1', {
    answer: '显存可以在 BIOS 里分配。[^1](urn:kb:vram) 详见 [指南](https://a.example/guide)。',
    citations: [
      { uri: 'urn:kb:vram', citation: '知识库：显存分配' },
      { citation: '没有地址的引用' },
      { uri: 'https://a.example/only-title', title: '只有标题' },
      { uri: 'https://a.example/none' },
    ],
    sources: [{ url: 'https://a.example/guide', note: '驱动指南' }, { uri: 'urn:kb:vram', note: '重复' }],
  }, { summary: '摘要不用' });
  const { context, page, problems } = await showCards([answer, card('pexararun.need_info/v1', { questions: ['型号？'] })]);
  const parts = message(page).locator(':scope > .part');
  assert.equal(await parts.count(), 3);
  assert.equal(await parts.nth(0).innerText(), '显存可以在 BIOS 里分配。 详见 指南。');
  assert.equal(await parts.nth(0).locator('a').getAttribute('href'), 'https://a.example/guide');
  const sources = parts.nth(2).locator('details.sources');
  assert.equal(await sources.getAttribute('open'), '');
  assert.equal(await textOf(page, '#thread details.sources summary'), '来源（3）');
  assert.deepEqual(await sources.locator('li').evaluateAll((els) => els.map((e) => e.innerText)), [
    '知识库：显存分配', 'https://a.example/only-title\n只有标题', 'https://a.example/guide\n驱动指南',
  ]);
  assert.deepEqual(problems, []);
  await shot(page, 'card-answer');
  await context.close();
});

test('a need-info card shows a heading when its summary repeats the questions, else the summary', async () => {
  const cases = [
    ['repeats', { summary: '请问您的显卡型号是什么？', questions: ['请问您的显卡型号是什么？'] },
      ['请补充以下信息：', '请问您的显卡型号是什么？']],
    ['says more', { summary: '部署前还需要确认两件事。驱动版本决定可用的后端。', questions: [{ text: '显卡型号？' }, { question: '驱动版本？' }] },
      ['部署前还需要确认两件事。驱动版本决定可用的后端。', '显卡型号？', '驱动版本？']],
  ];
  for (const [name, doc, want] of cases) {
    const { context, page } = await showCards([card('pexararun.need_info/v1', doc)]);
    const got = await message(page).locator('.card-need').evaluate((el) => [
      el.firstElementChild.innerText.trim(), ...[...el.querySelectorAll('.need-list > li')].map((li) => li.innerText.trim()),
    ]);
    assert.deepEqual(got, want, name);
    assert.equal(await page.locator('.card-need .need-list > li').count(), want.length - 1, name);
    await shot(page, `card-need-info-${name.replace(' ', '-')}`);
    await context.close();
  }
});

test('refusals and errors show their text in the error colour, with a fallback', async () => {
  const cases = [
    ['refused', card('pexararun.refused/v1', { message: '不支持这种显卡' }, { summary: '**无法**部署' }), '无法部署'],
    ['refused-message', card('pexararun.refused/v1', { message: '不支持这种显卡' }), '不支持这种显卡'],
    ['error', card('pexararun.error/v1', { error: 'upstream 502' }), 'upstream 502'],
    ['error-empty', card('pexararun.error/v1', {}), 'Pexara Arena 暂时无法处理这个请求。'],
  ];
  for (const [name, c, want] of cases) {
    const { context, page } = await showCards([c]);
    assert.equal(await message(page).locator('.card-err').innerText(), want, name);
    if (name === 'refused' || name === 'error') await shot(page, `card-${name}`);
    await context.close();
  }
});

test('a result card ends the session on the page: the line, no stage, no "结束会话"', async () => {
  const { context, page } = await showCards([card('pexararun.result/v1', {}, { session_id: 'arena-1' })],
    { arena_session_id: null });
  assert.deepEqual(await partTexts(page), ['部署结果已提交至 Pexara Arena。']);
  assert.equal(await page.isHidden('#btnEnd'), true);
  assert.equal(await page.evaluate(() => [chat.sid, chat.stage, chat.plan].join('|')), '||');
  await shot(page, 'card-result');

  // Drawn live in a session that waits at a stage: everything of the session goes.
  await page.evaluate(() => {
    chat.sid = 'arena-9';
    chat.stage = 'model';
    updateChrome();
  });
  assert.equal(await page.isVisible('#btnEnd'), true);
  await page.evaluate(() => renderReply({ schema: 'pexararun.result/v1', session_id: 'arena-9' }));
  assert.equal(await page.isHidden('#btnEnd'), true);
  assert.equal(await textOf(page, '#hint'), 'Enter 发送，Shift+Enter 换行');
  await context.close();
});

test('a recommendation card: badge, analysis as bullets, question, options line and collapsed sources', async () => {
  const analysis = '这台机器的集成显卡与系统共享内存，可用于模型的内存大约是十六吉字节左右，足够运行七十亿参数的量化模型并留出余量给系统。' +
    '推荐使用 Quillox，它会自动安装 Vulkan 后端并下载合适的模型文件，整个过程不需要手动操作，适合大多数用户。' +
    '如果想要更多控制，也可以选择 llama.cpp 自己调整参数。';
  const model = card('pexararun.options/v1', {
    stage: 'model', accepted: { framework: 'Quillox' }, analysis, question: '',
    options: [{ name: 'Qwen3-8B' }, { name: 'Llama-3.1-8B', recommended: true }],
    sources: [{ url: 'https://a.example/models', note: '模型库' }],
  });
  const { context, page } = await showCards([model], { stage: 'model' });
  const body = message(page).locator('.card-options');
  assert.equal(await body.locator('.badge-ok').innerText(), '已选框架：Quillox');
  assert.equal(await body.locator('.md li').count(), 3);
  assert.equal(await body.locator('.card-q').innerText(), '您想用哪个模型？');
  assert.equal(await body.locator('.opts-line').innerText(), '选项：Llama-3.1-8B、Qwen3-8B 打开选择面板');
  assert.equal(await body.locator('details.sources').getAttribute('open'), null);
  assert.equal(await textOf(page, '#qpTitle'), '选择模型');
  assert.equal(await textOf(page, '#hint'), '请在上方面板选择模型（↑↓ 选择，Enter 提交），或直接输入其他模型');
  await shot(page, 'card-options');
  await context.close();
});

test('an error card keeps the panel and its stage; any other card closes it and clears the stage', async () => {
  const error = card('pexararun.error/v1', { error: '没听懂' });
  const answers = [
    { json: oneTurn({ turn: 2, turn_count: 3, arena_session_id: 'arena-1', stage: 'framework', cards: [error] }) },
    { json: oneTurn({ turn: 3, turn_count: 4, arena_session_id: 'arena-1', cards: [card('pexararun.need_info/v1', { questions: ['型号？'] })] }) },
  ];
  // A conversation whose last turn is an error after the recommendation: it still waits at the stage.
  const view = sessionView([{ user: '部署', cards: [OPTIONS] }, { user: '都不要', cards: [error] }],
    { arena_session_id: 'arena-1', stage: 'framework' });
  const { context, page } = await openPage(suite.browser, suite.service, {
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({ 'GET /agent/sessions/ag-1': { json: view }, 'POST /agent/chat': () => answers.shift() }),
  });
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.equal(await page.isVisible('#qpanel'), true);
  assert.equal(await textOf(page, '#qpTitle'), '选择推理框架');
  assert.equal(await textOf(page, '#hint'), '请在上方面板选择框架（↑↓ 选择，Enter 提交），或直接输入其他框架');

  // Every send closes the panel; an error answer leaves it so, with the stage, and the card's
  // link opens it again.
  await page.fill('#input', '还是不要');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=2').waitFor();
  assert.equal(await page.isVisible('#qpanel'), false);
  assert.equal(await page.evaluate(() => chat.stage), 'framework');
  await page.click('#thread [data-qp-open]');
  assert.equal(await page.isVisible('#qpanel'), true);

  await page.fill('#input', '第二次');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=3').waitFor();
  assert.equal(await page.isVisible('#qpanel'), false);
  assert.equal(await page.evaluate(() => chat.stage), null);
  await page.click('#thread [data-qp-open]');
  assert.equal(await page.isVisible('#qpanel'), false, 'the link opens nothing once the stage is gone');
  await context.close();
});
