// The plan card in the browser: what it shows of a plan, its risks and the administrator block,
// the step rows and their folding, the consent dialog with every command, and a second plan
// taking over the rows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, textOf } = require('../harness/session');
const { appStubs, oneTurn } = require('../harness/agent_views');
const { step, risk, planCard, planSession } = require('../harness/plan_views');

const suite = pageSuite();

// Opens the page on a conversation whose one turn holds `cards`.
async function showPlan(cards, options = {}) {
  const opened = await openPage(suite.browser, suite.service, {
    ...options,
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({ 'GET /agent/sessions/ag-1': { json: planSession(cards) }, ...options.stubs }),
  });
  await opened.page.locator('#thread .acts').waitFor();
  return opened;
}

const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.innerText.trim()));

const THREE = [
  step('s1', '检查驱动', 'Get-CimInstance Win32_VideoController', { expect: '列出显卡', risk: risk('medium', '读取系统信息') }),
  step('s2', '安装 llama.cpp', 'Invoke-WebRequest https://a.example/l.zip -OutFile l.zip\nExpand-Archive l.zip',
    { needs_admin: true, risk: risk('high', '写入 Program Files', '修改 PATH') }),
  step('s3', '启动服务', 'llama-server -m model.gguf --port 13406', { risk: risk('low', '占用端口') }),
];

test('a plan card shows the plan, its risks and its rows; the consent lists every command', async () => {
  const plan = planCard(THREE, { notes: ['模型文件约 **5 GB**'], sources: [{ url: 'https://a.example/guide', note: '指南' }] });
  const { context, page, stub, problems } = await showPlan([plan]);
  const card = page.locator('.plan-card');
  assert.equal(await card.locator('.card-title').innerText(), '部署 Qwen3-8B');
  assert.deepEqual(await texts(page, '.plan-card .tile'), ['框架\nllama.cpp', '模型\nQwen3-8B\nQ4_K_M', '方式\nVulkan']);
  assert.deepEqual(await texts(page, '.plan-card > .warn-line'), [
    '高风险：第 2 步“安装 llama.cpp”——写入 Program Files；修改 PATH',
    '注意：第 1 步“检查驱动”——读取系统信息',
    '注意：第 3 步“启动服务”——占用端口',
    '模型文件约 5 GB',
  ]);
  assert.equal(await card.locator('.warn-line.err').count(), 1);
  assert.equal(await textOf(page, '.plan-steps-head span'), '步骤（共 3 步）');
  assert.deepEqual(await texts(page, '.plan-card .step-head'), ['1\n检查驱动\n注意', '2\n安装 llama.cpp\n高风险', '3\n启动服务']);
  assert.equal(await card.locator('details.sources').getAttribute('open'), null);
  assert.equal(await card.locator('[data-plan-start]').isEnabled(), true);
  await shot(page, 'plan-card');

  await card.locator('[data-plan-start]').click();
  const dialog = page.locator('.modal');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').innerText(), '授权执行整个方案？');
  assert.equal(await dialog.locator('p').innerText(),
    '确认后将在本机按顺序执行全部 3 条命令，中途不再逐条询问。其中高风险 1 条、需注意 1 条，见方案中的标注。失败时将提交 Pexara Arena 分析。');
  assert.deepEqual(await texts(page, '.modal .consent-head'), ['1\n检查驱动\n注意', '2\n安装 llama.cpp\n高风险\n需要 sudo', '3\n启动服务\n注意']);
  assert.deepEqual(await dialog.locator('.consent-step pre').allTextContents(), THREE.map((s) => s.run));
  const go = dialog.locator('.btn.danger');
  assert.equal(await go.innerText(), '授权并执行');
  await shot(page, 'plan-consent');
  await dialog.locator('.btn:not(.danger)').click();
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(await page.isVisible('[data-plan-start]'), true, 'cancelling changes nothing');
  assert.equal(stub.requests.filter((r) => r.path.includes('/steps/')).length, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the consent button is primary without a high risk, and a command is shown as it will run', async () => {
  const run = 'Write-Host "a"\u001b[31m\r\nRemove-Item x\u202e.txt';
  const { context, page } = await showPlan([planCard([step('s1', '只有一步', run, { risk: risk('medium', '改配置') })])]);
  await page.click('[data-expand-all]');
  assert.equal(await textOf(page, '.plan-card .step pre'), 'Write-Host "a"\\x1b[31m\\r\nRemove-Item x\\u{202e}.txt');
  await page.click('[data-plan-start]');
  await page.locator('.modal').waitFor();
  assert.equal(await page.locator('.modal .btn.primary').innerText(), '授权并执行');
  assert.equal(await textOf(page, '.modal .consent-step pre'), 'Write-Host "a"\\x1b[31m\\r\nRemove-Item x\\u{202e}.txt');
  await context.close();
});

test('a plan of manual steps only cannot start and says why', async () => {
  const steps = [step('m1', '打开设置', null, { expect: '看到显卡页' }), step('m2', '重启电脑', '  ', { risk: risk('high', '会关闭程序') })];
  const { context, page } = await showPlan([planCard(steps, { title: '' })]);
  assert.equal(await textOf(page, '.plan-card .card-title'), '部署方案');
  assert.deepEqual(await texts(page, '.plan-card .step-head'), ['1\n打开设置\n手动', '2\n重启电脑\n高风险\n手动']);
  assert.equal(await page.locator('[data-plan-start]').isDisabled(), true);
  assert.equal(await textOf(page, '#planActs .muted'), '这个方案没有可以自动执行的命令，请按步骤手动完成。');
  assert.equal(await page.locator('.plan-card > .warn-line').count(), 1, 'the manual high risk is still listed');
  await shot(page, 'plan-manual-only');
  await context.close();
});

test('a service without administrator rights blocks a plan whose command needs them', async () => {
  const steps = [step('s1', '查看', 'dir'), step('s2', '安装驱动', 'pnputil /add-driver x.inf', { needs_admin: true })];
  const cases = [
    ['not admin', false, 'Linux', '第 2 步需要管理员权限，而本程序现在不是以管理员身份运行，执行到那一步会失败。请关闭本程序，用 sudo 重新运行 pxk 后再执行这个方案，或者手动执行这一步的命令。'],
    ['not admin on Windows', false, 'Windows NT 10.0; Win64; x64', '第 2 步需要管理员权限，而本程序现在不是以管理员身份运行，执行到那一步会失败。请关闭本程序，右键选择“以管理员身份运行”后重新打开，再执行这个方案。'],
    ['admin', true, 'Linux', null],
    ['admin unknown', undefined, 'Linux', null],
  ];
  for (const [name, admin, os, line] of cases) {
    const { context, page } = await showPlan([planCard(steps, {}, { admin })], {
      contextOptions: { userAgent: `Mozilla/5.0 (${os}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36` },
    });
    const first = page.locator('.plan-card > .warn-line').first();
    if (line) {
      assert.equal(await first.innerText(), line, name);
      assert.equal(await first.getAttribute('class'), 'warn-line err', name);
    } else {
      assert.equal(await page.locator('.plan-card > .warn-line').count(), 0, name);
    }
    assert.equal(await page.locator('[data-plan-start]').isDisabled(), Boolean(line), name);
    assert.equal(await textOf(page, '#ps-1 .tag'), os === 'Linux' ? '需要 sudo' : '需要管理员', name);
    if (name === 'not admin') await shot(page, 'plan-admin-blocked');
    await context.close();
  }
});

test('rows fold by their header; "全部展开" and "全部收起" work on every row of the card', async () => {
  const { context, page } = await showPlan([planCard(THREE)]);
  const bodies = () => page.locator('.plan-card .step-body').evaluateAll((els) => els.map((e) => !e.hidden));
  assert.deepEqual(await bodies(), [false, false, false]);
  await page.click('#ps-1 .step-head');
  assert.deepEqual(await bodies(), [false, true, false]);
  assert.deepEqual(await texts(page, '#ps-1 .step-body > *'), ['风险：写入 Program Files；修改 PATH', THREE[1].run]);
  assert.equal(await page.locator('#ps-1 .risk-line').getAttribute('class'), 'risk-line err');
  assert.deepEqual(await texts(page, '#ps-0 .step-body > *'), ['风险：读取系统信息', THREE[0].run, '预期：列出显卡']);
  await page.click('[data-expand-all]');
  assert.deepEqual(await bodies(), [true, true, true]);
  assert.equal(await textOf(page, '[data-expand-all]'), '全部收起');
  await shot(page, 'plan-expanded');
  await page.click('[data-expand-all]');
  assert.deepEqual(await bodies(), [false, false, false]);
  assert.equal(await textOf(page, '[data-expand-all]'), '全部展开');
  await context.close();
});

test('a second plan takes over the rows; the first keeps what it shows and is locked', async () => {
  const first = planCard(THREE);
  const second = planCard([step('t1', '新的一步', 'echo 2'), step('t2', '第二步', 'echo 3')], { title: '新方案' });
  const { context, page } = await showPlan([first], { stubs: { 'POST /agent/chat': { json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: 'arena-1', cards: [second] }) } } });
  await page.evaluate(() => setStep(0, 'done', '完成'));
  await page.fill('#input', '换一个方案');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.equal(await page.locator('.plan-card').count(), 2);
  await page.evaluate(() => setStep(0, 'fail', '失败'));
  const states = await page.locator('.plan-card').evaluateAll((cards) => cards.map((c) => [...c.querySelectorAll('.step')].map((r) => r.dataset.state || '')));
  assert.deepEqual(states, [['done', '', ''], ['fail', '']]);
  assert.deepEqual(await page.locator('[data-plan-start]').evaluateAll((bs) => bs.map((b) => [b.disabled, b.title])),
    [[true, '只能操作当前这一轮的卡片'], [false, '']]);
  assert.equal(await page.evaluate(() => chat.plan.steps.map((s) => s.id).join()), 't1,t2');
  await context.close();
});

test('in English the card, its rows and the consent are English; commands and titles stay as sent', async () => {
  const steps = [step('s1', '检查驱动', '完成', { risk: risk('high', '改注册表') }), step('s2', '手动一步', null)];
  const { context, page } = await showPlan([planCard(steps, { title: '' })], { storage: { pxk_lang: 'en' }, stubs: { 'GET /settings': { json: { language: 'en' } } } });
  assert.equal(await textOf(page, '.plan-card .card-title'), 'Deployment plan');
  assert.deepEqual(await texts(page, '.plan-card .tile .lbl'), ['Framework', 'Model', 'Method']);
  assert.equal(await textOf(page, '.plan-card > .warn-line'), 'High risk: step 1 "检查驱动" - 改注册表');
  assert.equal(await textOf(page, '.plan-steps-head span'), 'Steps (2)');
  assert.deepEqual(await texts(page, '.plan-card .step-head'), ['1\n检查驱动\nHigh risk', '2\n手动一步\nManual']);
  await page.click('[data-expand-all]');
  assert.equal(await textOf(page, '[data-expand-all]'), 'Collapse all');
  assert.equal(await textOf(page, '#ps-0 pre'), '完成', 'a command is never translated');
  assert.equal(await textOf(page, '#ps-0 .risk-line'), 'Risk: 改注册表');
  assert.equal(await textOf(page, '[data-plan-start]'), 'Approve the plan and run it on this PC');
  await page.click('[data-plan-start]');
  await page.locator('.modal').waitFor();
  assert.deepEqual(await page.locator('.modal h2, .modal p, .modal .btn').allInnerTexts(), [
    'Authorize the whole plan?',
    'All 1 commands will run on this PC in order without asking again. 1 high-risk and 0 caution steps are marked in the plan. Failures go back to Pexara Arena.',
    'Cancel', 'Authorize and run',
  ]);
  assert.equal(await textOf(page, '.modal pre'), '完成');
  await shot(page, 'plan-english');
  await context.close();
});
