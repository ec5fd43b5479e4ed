// Plan runs in the browser against stubs in the shapes of the step-run, register, removed and
// result routes: the order of the steps, the wait at a manual step, stop and retry, failures with
// fixes, the download-source choice, the final cards and the result that closes the session.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, textOf, waitText, waitRequests } = require('../harness/session');
const { appStubs, oneTurn, card, held } = require('../harness/agent_views');
const { step, risk, planCard, fixCard, ran, failedRun, needSource, planSession, runKey, runRequests: runs, sha256 } = require('../harness/plan_views');

const suite = pageSuite();

const REGISTER = 'POST /arena/sessions/arena-1/register';
const REMOVED = 'POST /arena/sessions/arena-1/removed';
const RESULT = 'POST /arena/sessions/arena-1/result';
const registered = (running) => ({ json: { deployment: { framework: 'arena-13406', base_url: 'http://127.0.0.1:13406/v1' }, running } });
const resultCard = { json: card('pexararun.result/v1', {}, { session_id: 'arena-1' }) };
const deployments = (...running) => ({ json: { deployments: running.map((r, i) => ({ framework: `f${i}`, running: r })) } });

// Opens a conversation showing a plan of `steps`, starts it and gives the consent.
async function startRun(steps, { doc = {}, stubs = {}, clock = false } = {}) {
  const opened = await openPage(suite.browser, suite.service, {
    clock,
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({ 'GET /agent/sessions/ag-1': { json: planSession([planCard(steps, doc)]) }, [REGISTER]: registered(true), ...stubs }),
  });
  await opened.page.locator('[data-plan-start]').click();
  await opened.page.locator('.modal .btn:is(.primary, .danger)').click();
  return opened;
}

const state = (page, i) => page.locator(`#ps-${i}`).evaluate((row) => [row.dataset.state, row.querySelector('.step-status').textContent]);
const lastMessage = (page) => page.locator('#thread .msg-a').last();
const lastUser = (page) => page.locator('#thread .msg-u').last().innerText();

test('steps run in order; a manual step waits, the chat stays usable, and its button goes on', async () => {
  const steps = [step('a', '下载', 'echo A'), step('b', '在 BIOS 里分配显存', null, { expect: '显存 16 GB' }), step('c', '启动', 'echo C')];
  const { context, page, stub, problems } = await startRun(steps, {
    clock: true,
    stubs: {
      [runKey('a')]: ran('a', 'A done'),
      [runKey('c')]: ran('c', 'C done'),
      'POST /agent/chat': { json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: 'arena-1', reply: '分配 16 GB 即可。' }) },
      'GET /deployments': deployments(true, false),
    },
  });
  const manual = page.locator('#ps-1 [data-manual]');
  await manual.waitFor();
  assert.deepEqual(await state(page, 0), ['done', '完成']);
  assert.equal(await textOf(page, '#ps-0 .step-out'), 'A done');
  assert.deepEqual(await state(page, 1), ['wait', '待您完成']);
  assert.equal(await manual.innerText(), '已完成，继续下一步');
  assert.deepEqual([await textOf(page, '.todo-title'), await textOf(page, '.todo-now')], ['待办（1/3）', '在 BIOS 里分配显存']);
  assert.equal(await textOf(page, '.todo-item[data-state="wait"] .todo-word'), '待您完成');
  assert.equal(await page.getAttribute('#send', 'title'), '发送', 'not busy while the user works');
  await shot(page, 'run-manual-wait');

  await page.fill('#input', '要分配多少？');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.equal(await manual.isEnabled(), true, 'the waiting button escapes the card lock');
  assert.equal(await page.locator('[data-plan-start]').count(), 0, 'the start button left when the run began');
  await manual.click();
  await page.locator('.end-card').waitFor();
  assert.deepEqual(await state(page, 1), ['done', '完成']);
  assert.deepEqual(await state(page, 2), ['done', '完成']);
  assert.deepEqual(runs(stub), [
    ['a', { confirm: true, run_sha256: sha256('echo A') }],
    ['c', { confirm: true, run_sha256: sha256('echo C') }],
  ]);
  assert.equal(await textOf(page, '.todo-title'), '待办（3/3）');
  assert.equal(await page.locator('#todos.folded').count(), 0);
  await page.clock.runFor(1500);
  assert.equal(await page.locator('#todos.folded').count(), 1, 'the list folds 1.5 s after the last step');
  await waitText(page, '#navCount', '1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a click on the continue button counts only while nothing else runs, and dies with a newer plan', async () => {
  const steps = [step('m', '手动一步', null), step('z', '最后', 'echo z')];
  const chat = held();
  const newer = planCard([step('n1', '新方案的一步', 'echo n')], { title: '新方案' });
  const { context, page, stub } = await startRun(steps, { stubs: { 'POST /agent/chat': () => chat.promise } });
  const manual = page.locator('[data-manual]');
  await manual.waitFor();
  await page.fill('#input', '换个方案');
  await page.press('#input', 'Enter');
  await waitRequests(page, stub, 'POST /agent/chat', 1);
  await manual.click();
  assert.deepEqual(await state(page, 0), ['wait', '待您完成'], 'ignored while the chat turn runs');
  chat.release({ json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: 'arena-1', cards: [newer] }) });
  await page.locator('.plan-card >> nth=1').waitFor();
  assert.equal(await manual.isDisabled(), true, 'a newer plan ends the wait for good');
  assert.deepEqual(runs(stub), []);
  await context.close();
});

test('Stop ends the running step: "已停止", the stop line, retry without a new consent, and skip', async () => {
  const steps = [step('a', '准备', 'echo a'), step('b', '下载模型', 'sleep 30 && touch marker'), step('c', '启动', 'echo c')];
  let bCalls = 0;
  const first = held();
  const { context, page, stub } = await startRun(steps, {
    stubs: {
      [runKey('a')]: () => first.promise,
      [runKey('b')]: () => (bCalls++ === 0 ? held().promise : ran('b', 'downloaded')),
      [runKey('c')]: ran('c'),
    },
  });
  await waitRequests(page, stub, runKey('a'), 1);
  assert.deepEqual([await textOf(page, '.todo-title'), await textOf(page, '.todo-now')], ['待办（0/3）', '准备']);
  await page.click('.todo-head');
  assert.equal(await page.locator('.todo-list').isHidden(), true, 'the header folds the list');
  await page.click('.todo-head');
  assert.equal(await page.locator('.todo-list').isVisible(), true);
  first.release(ran('a'));
  await waitRequests(page, stub, runKey('b'), 1);
  assert.deepEqual([await textOf(page, '.todo-title'), await textOf(page, '.todo-now')], ['待办（1/3）', '下载模型']);
  assert.deepEqual(await state(page, 1), ['run', '执行中…']);
  assert.equal(await page.getAttribute('#send', 'title'), '停止');
  await page.click('#send');
  await page.locator('[data-retry]').waitFor();
  assert.deepEqual(await state(page, 1), ['fail', '已停止']);
  assert.equal(await page.locator('#ps-1 .step-body').isVisible(), true, 'a stopped row unfolds');
  assert.equal(await textOf(page, '.run-note'), '已停止第 2 步，正在运行的命令已结束。');
  assert.deepEqual(await lastMessage(page).locator('.card-acts button').allInnerTexts(), ['重新执行第 2 步', '跳过此步骤，继续第 3 步']);
  assert.equal(await page.evaluate(() => chat.failedAt), 1);
  await shot(page, 'run-stopped');

  await page.click('[data-retry]');
  await page.locator('.end-card').waitFor();
  assert.equal(await page.locator('.modal').count(), 0, 'the plan\'s consent covers the retry');
  assert.deepEqual(runs(stub).map(([id]) => id), ['a', 'b', 'b', 'c']);
  assert.deepEqual(await state(page, 1), ['done', '完成']);
  await page.click('[data-retry]');
  assert.equal(stub.count(runKey('b')), 2, 'a used retry button does nothing more');
  await context.close();

  // On the last step there is nothing to skip to.
  const last = await startRun([step('x', '唯一一步', 'sleep 30')], { stubs: { [runKey('x')]: () => held().promise } });
  await waitRequests(last.page, last.stub, runKey('x'), 1);
  await last.page.click('#send');
  await last.page.locator('[data-retry]').waitFor();
  assert.deepEqual(await lastMessage(last.page).locator('.card-acts button').allInnerTexts(), ['重新执行第 1 步']);
  await last.context.close();
});

const FIX_STEP = step('f1.s1', '结束占用端口的进程', 'Stop-Process -Id 4242', { expect: '端口空出', risk: risk('high', '结束进程') });
const FIX = fixCard([{ id: 'f1', label: '释放端口 13406', steps: [FIX_STEP, step('f1.s2', '确认端口', null)] }],
  { diagnosis: '端口 13406 被另一个进程占用。', sources: [{ url: 'https://a.example/port', note: '端口' }] });
const THREE = [step('a', '准备', 'echo a'), step('b', '启动服务', 'llama-server --port 13406'), step('c', '测试', 'curl /v1/models')];

test('a failure shows the fix; a fix command asks on its own, runs, and "已修复" retries the step', async () => {
  let bCalls = 0;
  let fixCalls = 0;
  const { context, page, stub, problems } = await startRun(THREE, {
    stubs: {
      [runKey('a')]: ran('a'),
      [runKey('b')]: () => (bCalls++ === 0 ? failedRun('b', 'bind: address in use', FIX) : ran('b')),
      [runKey('f1.s1')]: () => (fixCalls++ === 0 ? failedRun('f1.s1', 'access denied') : ran('f1.s1', 'stopped 4242')),
      [runKey('c')]: ran('c'),
    },
  });
  const fix = page.locator('.fix-card');
  await fix.waitFor();
  assert.deepEqual(await state(page, 1), ['fail', '失败']);
  assert.equal(await textOf(page, '#ps-1 .step-out'), 'bind: address in use');
  assert.equal(await fix.locator('.md').innerText(), '端口 13406 被另一个进程占用。');
  assert.equal(await fix.locator('.fix-label').innerText(), '释放端口 13406');
  assert.deepEqual(await fix.locator('.step-head').allInnerTexts(), ['结束占用端口的进程\n高风险', '确认端口']);
  assert.deepEqual(await fix.locator('[data-fix-run]').allInnerTexts(), ['确认并执行']);
  assert.deepEqual(await fix.locator('.card-acts button').allInnerTexts(), ['已修复，重试第 2 步', '该步骤已由修复完成，继续第 3 步']);
  await fix.locator('[data-fix-step="f1.s2"] .step-head').click();
  assert.equal(await fix.locator('[data-fix-step="f1.s2"] .step-body').innerText(), '这一步需要您手动完成。');
  await shot(page, 'run-fix-card');

  const run = fix.locator('[data-fix-run]');
  await run.click();
  await page.locator('.modal').waitFor();
  assert.deepEqual(await page.locator('.modal h2, .modal p, .modal pre').allInnerTexts(),
    ['在本机执行这条修复命令？', '结束占用端口的进程（高风险：结束进程）', 'Stop-Process -Id 4242']);
  assert.equal(await page.locator('.modal .btn.danger').innerText(), '执行');
  await shot(page, 'run-fix-confirm');
  await page.keyboard.press('Escape');
  assert.equal(stub.count(runKey('f1.s1')), 0, 'a cancelled confirmation sends nothing');

  await run.click();
  await page.click('.modal .btn.danger');
  await waitText(page, '#thread .msg-a:last-child .run-fail', '命令执行失败：exit=Some(1)\naccess denied');
  const row = fix.locator('[data-fix-step="f1.s1"]');
  assert.deepEqual(await row.evaluate((r) => [r.dataset.state, r.querySelector('.step-status').textContent]), ['fail', '失败']);
  assert.equal(await run.isEnabled(), true);
  await run.click();
  await page.click('.modal .btn.danger');
  await row.locator('.step-status', { hasText: '完成' }).waitFor();
  assert.equal(await row.locator('.step-out').innerText(), 'stopped 4242');
  assert.equal(await fix.locator('[data-fix-run]').count(), 0, 'a done fix step loses its button');

  await fix.locator('[data-retry]').click();
  await page.locator('.end-card').waitFor();
  assert.deepEqual(runs(stub), [
    ['a', { confirm: true, run_sha256: sha256('echo a') }],
    ['b', { confirm: true, run_sha256: sha256('llama-server --port 13406') }],
    ['f1.s1', { confirm: true, run_sha256: sha256('Stop-Process -Id 4242') }],
    ['f1.s1', { confirm: true, run_sha256: sha256('Stop-Process -Id 4242') }],
    ['b', { confirm: true, run_sha256: sha256('llama-server --port 13406') }],
    ['c', { confirm: true, run_sha256: sha256('curl /v1/models') }],
  ]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('skip marks the failed step done by the fix and runs the next without a new consent', async () => {
  const { context, page, stub } = await startRun(THREE, {
    stubs: { [runKey('a')]: ran('a'), [runKey('b')]: failedRun('b', 'x', FIX), [runKey('c')]: ran('c') },
  });
  await page.locator('.fix-card [data-skip]').click();
  await page.locator('.end-card').waitFor();
  assert.equal(await page.locator('.modal').count(), 0);
  assert.deepEqual(await state(page, 1), ['done', '已由修复完成']);
  assert.deepEqual(runs(stub).map(([id]) => id), ['a', 'b', 'c']);
  await context.close();
});

test('a failure without a fix says what failed, with the error or the service\'s message', async () => {
  const cases = [
    ['no fix', failedRun('b', 'boom'), '第 2 步失败：exit=Some(1)\nboom。可直接描述现象，助手将协助排查。'],
    ['report failed', failedRun('b', 'boom', { error: 'Pexara Arena 限流' }), '第 2 步失败：exit=Some(1)\nboom。可直接描述现象，助手将协助排查。'],
    ['no error text', { json: { ok: false, error: null, fix: null, run: null } }, '第 2 步失败：命令返回失败。可直接描述现象，助手将协助排查。'],
    ['busy', { status: 409, json: { error: { message: '已有任务在进行：job-1-abc' } } }, '第 2 步失败：已有任务在进行：job-1-abc。可直接描述现象，助手将协助排查。'],
    ['plain text', { status: 422, text: 'bad body' }, '第 2 步失败：HTTP 422。可直接描述现象，助手将协助排查。'],
  ];
  for (const [name, answer, line] of cases) {
    const { context, page, stub } = await startRun(THREE, { stubs: { [runKey('a')]: ran('a'), [runKey('b')]: answer } });
    await waitText(page, '#thread .msg-a:last-child .run-fail', line);
    assert.deepEqual(await state(page, 1), ['fail', '失败'], name);
    assert.equal(stub.count(runKey('c')), 0, name);
    assert.equal(await page.getAttribute('#send', 'title'), '发送', name);
    await context.close();
  }
});

test('a download from an unreachable Hugging Face asks for a source once per session', async () => {
  const reach = [{ host: 'hf.invalid:9', ok: false }, { host: 'mirror.invalid:9', ok: true }, { host: 'ms.invalid:9', ok: false }];
  const steps = [step('d1', '下载模型', 'curl https://hf.invalid:9/x.gguf'), step('d2', '下载分词器', 'curl https://hf.invalid:9/t.json')];
  const answers = { d1: [needSource(reach), ran('d1')], d2: [ran('d2')] };
  const { context, page, stub } = await startRun(steps, {
    stubs: { [runKey('d1')]: () => answers.d1.shift(), [runKey('d2')]: () => answers.d2.shift() },
  });
  const dialog = page.locator('.modal');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').innerText(), '本机连不上 hf.invalid:9');
  assert.equal(await dialog.locator('p').innerText(), '这一步要下载模型文件。请选择下载源：\n' +
    '· mirror.invalid:9 是社区镜像（可连接）\n· 魔搭 ms.invalid:9：下载同名仓库的同一文件（连不上）\n· 也可以仍用 hf.invalid:9（例如您已配好代理）');
  assert.deepEqual(await dialog.locator('.btn').allInnerTexts(), ['取消', 'mirror.invalid:9', '魔搭 ms.invalid:9', '仍用 hf.invalid:9']);
  await shot(page, 'run-source');
  await dialog.locator('.btn', { hasText: 'mirror.invalid:9' }).click();
  await page.locator('.end-card').waitFor();
  assert.equal(await page.locator('.modal').count(), 0, 'the next step of the session does not ask');
  const sum1 = sha256(steps[0].run);
  assert.deepEqual(runs(stub), [
    ['d1', { confirm: true, run_sha256: sum1 }],
    ['d1', { confirm: true, run_sha256: sum1, source: 'hf-mirror' }],
    ['d2', { confirm: true, run_sha256: sha256(steps[1].run), source: 'hf-mirror' }],
  ]);
  await context.close();

  const cancelled = await startRun(steps, { stubs: { [runKey('d1')]: needSource(reach) } });
  await cancelled.page.locator('.modal').waitFor();
  await cancelled.page.keyboard.press('Escape');
  await waitText(cancelled.page, '#thread .msg-a:last-child .run-fail', '第 1 步失败：未选择下载源，这一步没有执行。可直接描述现象，助手将协助排查。');
  assert.equal(cancelled.stub.count(runKey('d1')), 1, 'a cancelled choice makes no second call');
  await cancelled.context.close();
});

test('after the last step the endpoint card shows the address, model and key, and the register outcome', async () => {
  const endpoint = { base_url: 'http://127.0.0.1:13406/v1', model: 'qwen3-8b', api_key: 'sk-local-0123456789abcd' };
  const cases = [
    ['responding', registered(true), '已添加到“本地服务”，服务地址响应正常。'],
    ['loading', registered(false), '已添加到“本地服务”，服务地址暂无响应，模型可能仍在加载。'],
    ['refused', { status: 400, json: { error: { message: '方案里的地址不是本机地址：http://10.0.0.2:1/v1' } } },
      '未能添加到“本地服务”：方案里的地址不是本机地址：http://10.0.0.2:1/v1'],
  ];
  for (const [name, answer, line] of cases) {
    const { context, page, stub } = await startRun([step('a', '一步', 'echo a')], {
      doc: { endpoint }, stubs: { [runKey('a')]: ran('a'), [REGISTER]: answer },
    });
    const end = page.locator('.end-card');
    await end.waitFor();
    assert.equal(await end.locator('.card-title').innerText(), '部署方案已全部执行完毕', name);
    assert.deepEqual(await end.locator('.ep-field').allInnerTexts(),
      ['地址（OpenAI 兼容）\nhttp://127.0.0.1:13406/v1', '模型名\nqwen3-8b', 'API Key\n••••••••abcd'], name);
    assert.equal(await end.locator('.muted').innerText(), line, name);
    assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/register')).map((r) => r.body), [{}], name);
    assert.equal(await page.evaluate(() => document.body.innerHTML.includes('sk-local-0123456789abcd')), false, name);
    assert.deepEqual(await end.locator('[data-result]').allInnerTexts(), ['运行正常', '仍有问题'], name);
    if (name === 'responding') await shot(page, 'run-endpoint');
    await context.close();
  }

  const none = await startRun([step('a', '一步', 'echo a')], { doc: { endpoint: { model: 'm' } }, stubs: { [runKey('a')]: ran('a') } });
  await none.page.locator('.end-card').waitFor();
  assert.equal(none.stub.count(REGISTER), 0, 'a plan without an address registers nothing');
  assert.equal(await none.page.locator('.end-card .muted').count(), 0);
  await none.context.close();
});

test('"运行正常" is sent as the result, closes the session and refreshes the count', async () => {
  const { context, page, stub } = await startRun([step('a', '一步', 'echo a')], {
    stubs: { [runKey('a')]: ran('a'), [RESULT]: resultCard, 'GET /deployments': deployments(true) },
  });
  await page.locator('.end-card [data-result="true"]').click();
  await waitText(page, '#thread .msg-a:last-child .card-result', '部署结果已提交至 Pexara Arena。');
  assert.equal(await page.locator('.end-card [data-result]').count(), 0, 'the buttons go');
  assert.equal(await lastUser(page), '运行正常');
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/result')).map((r) => r.body), [{ success: true, note: '' }]);
  assert.equal(await page.isHidden('#btnEnd'), true);
  assert.equal(await page.evaluate(() => [chat.sid, chat.plan]).then(JSON.stringify), '[null,null]');
  await waitText(page, '.toast span', '已记录');
  await waitRequests(page, stub, 'GET /deployments', 2);
  await context.close();
});

test('a removal plan calls /removed only; "已移除干净" stands as the user\'s answer', async () => {
  const cases = [
    ['taken off', { json: { removed_from_list: ['arena-13406'] } }, '已从“本地服务”中去掉移除的服务。'],
    ['kept', { json: { removed_from_list: [] } }, '服务仍在“本地服务”中，记录里去掉了已移除的项目。'],
    ['failed', { status: 400, json: { error: { message: '会话 arena-1 不是移除对话' } } }, '未能更新“本地服务”：会话 arena-1 不是移除对话'],
  ];
  for (const [name, answer, line] of cases) {
    const { context, page, stub } = await startRun([step('r', '删除模型文件', 'Remove-Item m.gguf')], {
      doc: { purpose: 'remove' }, stubs: { [runKey('r')]: ran('r'), [REMOVED]: answer, [RESULT]: resultCard },
    });
    const end = page.locator('.end-card');
    await end.waitFor();
    assert.equal(await end.locator('.card-title').innerText(), '移除方案已全部执行完毕', name);
    assert.equal(await end.locator('.muted').innerText(), line, name);
    assert.equal(await end.locator('.card-q').innerText(), '请确认移除结果，结果将提交至 Pexara Arena。', name);
    assert.deepEqual(await end.locator('[data-result]').allInnerTexts(), ['已移除干净', '仍有残留'], name);
    assert.deepEqual([stub.count(REMOVED), stub.count(REGISTER)], [1, 0], name);
    if (name === 'taken off') {
      await shot(page, 'run-removed');
      await end.locator('[data-result="true"]').click();
      await page.locator('.card-result').waitFor();
      assert.equal(await lastUser(page), '已移除干净');
      assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/result')).map((r) => r.body), [{ success: true, note: '' }]);
    }
    await context.close();
  }
});

test('a failed result call shows the error; "结束会话" sends its own answer as the result', async () => {
  const { context, page, stub } = await startRun([step('a', '一步', 'echo a')], {
    stubs: { [runKey('a')]: ran('a'), [RESULT]: { status: 502, json: { error: { message: 'Pexara Arena 不可用' } } } },
  });
  await page.locator('.end-card [data-result="false"]').click();
  await waitText(page, '#thread .msg-a:last-child .err', '提交失败：Pexara Arena 不可用');
  assert.equal(await lastUser(page), '仍有问题');
  assert.equal(await page.locator('.end-card [data-result]').count(), 0);
  assert.equal(await page.isVisible('#btnEnd'), true, 'the session is still open');

  stub.set(RESULT, resultCard);
  await page.click('#btnEnd');
  await page.locator('.modal .btn.primary').click();
  await page.locator('.card-result').waitFor();
  assert.equal(await lastUser(page), '解决了');
  assert.deepEqual(stub.requests.filter((r) => r.path.endsWith('/result')).map((r) => r.body),
    [{ success: false, note: '' }, { success: true, note: '' }]);
  assert.equal(await page.isHidden('#btnEnd'), true);
  await context.close();
});

test('a plan whose session a result closed is locked like an earlier turn\'s, and no address names a missing session', async () => {
  const locked = '只能操作当前这一轮的卡片';
  const buttons = (page) => page.locator('#thread [data-plan-start], #thread [data-fix-run]').evaluateAll((els) =>
    els.map((e) => (e.disabled ? e.title : 'usable')));
  const cases = [['open', 'arena-1', ['usable', 'usable']], ['closed by a result', null, [locked, locked]]];
  for (const [name, sid, want] of cases) {
    const { context, page, stub, problems } = await openPage(suite.browser, suite.service, {
      storage: { pxk_conv: 'ag-1' },
      stubs: appStubs({ 'GET /agent/sessions/ag-1': { json: planSession([planCard(THREE), FIX], { arena_session_id: sid }) } }),
    });
    await page.locator('#thread .acts').waitFor();
    assert.deepEqual(await buttons(page), want, name);
    if (!sid) {
      await page.locator('[data-plan-start]').click({ force: true });
      await page.locator('[data-fix-run]').click({ force: true });
      assert.equal(await page.locator('.modal').count(), 0, name);
      assert.equal(await page.evaluate(() => chat.plan), null, name);
      assert.deepEqual(stub.requests.filter((r) => r.path.startsWith('/arena/')), [], name);
      await shot(page, 'run-closed-session');
    }
    assert.deepEqual(problems, [], name);
    await context.close();
  }

  // A turn that ends while a result closes the session: its cards come with no session to act in.
  const { context, page, stub } = await startRun([step('a', '一步', 'echo a')], {
    stubs: {
      [runKey('a')]: ran('a'),
      'POST /agent/chat': { json: oneTurn({ turn: 1, turn_count: 2, arena_session_id: null, cards: [planCard(THREE)] }) },
    },
  });
  await page.locator('.end-card').waitFor();
  await page.fill('#input', '再来一个方案');
  await page.press('#input', 'Enter');
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.deepEqual(await buttons(page), [locked]);
  assert.deepEqual(await page.locator('.end-card [data-result]').evaluateAll((els) => els.map((e) => e.disabled)), [true, true]);
  assert.equal(await page.evaluate(() => runStepApi(chat.sid, { id: 'a', run: 'echo a' }).then(() => 'sent', (e) => e.message)),
    '没有进行中的会话');
  assert.deepEqual(stub.requests.filter((r) => r.path.includes('/null')), []);
  await context.close();
});

test('hidden characters of step titles, reasons, outputs, fixes and errors show as escapes', async () => {
  const rlo = (s) => `\u202e${s}\u202c`;
  const steps = [
    step('a', rlo('txt.exe'), 'echo a', { expect: rlo('ok'), risk: risk('high', rlo('gpj.sh')) }),
    step('b', '启动', 'echo b'),
  ];
  const fix = fixCard([{ id: 'f1', label: rlo('释放'), steps: [step('f1.s1', rlo('fix'), 'echo f')] }], { diagnosis: rlo('诊断') });
  const { context, page } = await startRun(steps, {
    stubs: { [runKey('a')]: ran('a', `完成 ${rlo('gol.exe')}\u001b[0m\r\n下一行`), [runKey('b')]: failedRun('b', `坏了 ${rlo('x')}`, fix) },
  });
  await page.locator('.fix-card').waitFor();
  const esc = (s) => `\\u{202e}${s}\\u{202c}`;
  assert.equal(await textOf(page, '.plan-card > .warn-line'), `高风险：第 1 步“${esc('txt.exe')}”——${esc('gpj.sh')}`);
  assert.equal(await textOf(page, '#ps-0 .step-title'), esc('txt.exe'));
  assert.deepEqual(await page.locator('#ps-0 .step-body > :not(pre)').allTextContents(), [`风险：${esc('gpj.sh')}`, `预期：${esc('ok')}`]);
  assert.equal(await textOf(page, '#ps-0 .step-out'), `完成 ${esc('gol.exe')}\\x1b[0m\r\n下一行`);
  assert.equal(await textOf(page, '#ps-1 .step-out'), `坏了 ${esc('x')}`);
  assert.equal(await textOf(page, '.todo-item[data-todo="0"] .todo-text'), esc('txt.exe'));
  assert.deepEqual(await page.locator('.fix-card :is(.md, .fix-label, .step-title)').allTextContents(), [esc('诊断'), esc('释放'), esc('fix')]);
  assert.equal(await page.evaluate(() => /[\u202a-\u202e]/.test(document.getElementById('thread').textContent)), false);
  await shot(page, 'run-hidden-characters');
  await context.close();
});
