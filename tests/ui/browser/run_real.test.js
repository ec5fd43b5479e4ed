// Plan runs against the real service (plans asked for in its own chat) with the fake Pexara Arena and
// real shell steps (each test's commands work only in its own temporary folder): the order of the
// steps and the wait at a manual one, Stop ending the step's whole process group, a failure with its
// fix, skip, and a command that changed at the service after the user agreed to it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite } = require('../harness/suite');
const { textOf, waitText, waitUntil } = require('../harness/session');
const { routedTo, planTurn, askForPlan, giveConsent, sentToArena, stepFolder } = require('../harness/arena_chat');
const { groupsNaming, groupAlive, statOf } = require('../harness/processes');
const { step, runRequests: runs, sha256 } = require('../harness/plan_views');

const suite = pageSuite({ real: true });

const openPlan = (turns, chatOptions) => askForPlan(suite, turns, chatOptions);
const runBody = (run) => ({ confirm: true, run_sha256: sha256(run) });
const state = (page, i) => page.locator(`#ps-${i}`).evaluate((row) => [row.dataset.state, row.querySelector('.step-status').textContent]);

test('A runs, the manual B waits while a chat turn goes on, and its button lets C run', async () => {
  const steps = [step('a', '准备', 'echo A'), step('b', '在 BIOS 里分配显存', null, { expect: '显存 16 GB' }), step('c', '启动', 'echo C')];
  const turns = [planTurn(steps), { action: 'answer', kind: 'answer', data: { answer: '分配 16 GB 即可。' } }];
  // The routing model: the deployment tool and the plan's words; for the question any tool, which
  // the deployment session makes its answer (an answer card needs no words).
  const modelReplies = [...routedTo('start_deployment', '方案如下。'), { tool_calls: [{ id: 'c2', name: 'ask_arena' }] }];
  const { context, page, stub, problems } = await openPlan(turns, { modelReplies });
  await giveConsent(page);
  const manual = page.locator('#ps-1 [data-manual]');
  await manual.waitFor();
  assert.deepEqual(await state(page, 0), ['done', '完成']);
  assert.equal(await textOf(page, '#ps-0 .step-out'), 'A\n');
  assert.deepEqual(await state(page, 1), ['wait', '待您完成']);
  assert.equal(await manual.innerText(), '已完成，继续下一步');

  await page.fill('#input', '要分配多少？');
  await page.press('#input', 'Enter');
  await page.locator('#thread .msg-a', { hasText: '分配 16 GB 即可。' }).waitFor();
  assert.equal(await manual.isEnabled(), true, 'the chat turn leaves the waiting step usable');
  assert.deepEqual((await sentToArena(suite.service, 'answer')).map((d) => d.text), ['要分配多少？']);
  const routing = (await suite.service.chat.requests()).filter((r) => r.path === '/v1/chat/completions').at(-1);
  assert.equal(JSON.parse(routing.body).messages.at(-1).content, '[interface events: step a "准备" succeeded]\n要分配多少？',
    'the step run\'s note reaches the model before the question');
  await manual.click();
  await page.locator('.end-card').waitFor();
  assert.deepEqual(await state(page, 2), ['done', '完成']);
  assert.equal(await textOf(page, '#ps-2 .step-out'), 'C\n');
  assert.deepEqual(runs(stub), [['a', runBody('echo A')], ['c', runBody('echo C')]]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Stop ends the step\'s whole process group; the retry runs it again without a 409', async () => {
  const dir = stepFolder();
  const marker = path.join(dir, 'marker');
  // The second run finds `go` and finishes at once; the first one sleeps until it is stopped.
  const command = `test -e ${dir}/go || sleep 30 && touch ${marker}`;
  const steps = [step('a', '准备', 'echo a'), step('b', '下载模型', command), step('c', '启动', 'echo c')];
  const { context, page, stub } = await openPlan([planTurn(steps)]);
  await giveConsent(page);
  let group;
  await waitUntil(() => {
    [group] = groupsNaming(marker);
    return group !== undefined;
  }, 'the step\'s shell to start');
  assert.notEqual(group, statOf(process.pid).pgrp, 'the step runs in a process group of its own');
  assert.deepEqual(await state(page, 1), ['run', '执行中…']);
  await page.click('#send');
  await page.locator('[data-retry]').waitFor();
  assert.deepEqual(await state(page, 1), ['fail', '已停止']);
  assert.equal(await textOf(page, '.run-note'), '已停止第 2 步，正在运行的命令已结束。');
  await waitUntil(() => !groupAlive(group), 'the step\'s process group to end', 15000);
  assert.equal(fs.existsSync(marker), false, 'the stopped command never finished');

  fs.writeFileSync(path.join(dir, 'go'), '');
  await page.click('[data-retry]');
  await page.locator('.end-card').waitFor();
  assert.deepEqual(await state(page, 1), ['done', '完成']);
  assert.equal(fs.existsSync(marker), true, 'the retry ran the command to its end');
  assert.deepEqual(runs(stub), [['a', runBody('echo a')], ['b', runBody(command)], ['b', runBody(command)], ['c', runBody('echo c')]]);
  await context.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A plan whose step 2 fails until its fix ran, and the fix Pexara Arena sends for the failure.
function failingPlan(dir) {
  const fixed = path.join(dir, 'fixed');
  const start = `test -e ${fixed} || { echo 端口 13406 已被占用; exit 1; }`;
  const fix = `touch ${fixed}`;
  const steps = [step('a', '准备', 'echo a'), step('b', '启动服务', start), step('c', '测试', 'echo c')];
  const turns = [planTurn(steps), {
    action: 'report_issue', kind: 'fix',
    data: { diagnosis: '端口 13406 被另一个进程占用。', fixes: [{ id: 'f1', label: '释放端口 13406', steps: [step('s1', '结束占用端口的进程', fix, { expect: '端口空出' })] }] },
  }];
  return { start, fix, fixed, turns };
}

test('a failure brings the fix; "确认并执行" runs it and "已修复，重试第 2 步" finishes the plan', async () => {
  const dir = stepFolder();
  const plan = failingPlan(dir);
  const { context, page, stub, problems } = await openPlan(plan.turns);
  await giveConsent(page);
  const fix = page.locator('.fix-card');
  await fix.waitFor();
  assert.deepEqual(await state(page, 1), ['fail', '失败']);
  assert.equal(await textOf(page, '#ps-1 .step-out'), '端口 13406 已被占用\n');
  assert.deepEqual(await sentToArena(suite.service, 'report_issue').then((sent) => sent.map((d) => [d.step_id, d.error_text])),
    [['b', 'exit=Some(1)\n端口 13406 已被占用\n']]);
  assert.equal(await fix.locator('.md').innerText(), '端口 13406 被另一个进程占用。');
  assert.equal(await fix.locator('.fix-label').innerText(), '释放端口 13406');
  assert.deepEqual(await fix.locator('.card-acts button').allInnerTexts(), ['已修复，重试第 2 步', '该步骤已由修复完成，继续第 3 步']);

  await fix.locator('[data-fix-run]').click();
  await page.locator('.modal').waitFor();
  assert.deepEqual(await page.locator('.modal h2, .modal pre').allInnerTexts(), ['在本机执行这条修复命令？', plan.fix]);
  await page.locator('.modal .btn', { hasText: '执行' }).click();
  await fix.locator('[data-fix-step="f1.s1"] .step-status', { hasText: '完成' }).waitFor();
  assert.equal(fs.existsSync(plan.fixed), true);
  await fix.locator('[data-retry]').click();
  await page.locator('.end-card').waitFor();
  assert.deepEqual([await state(page, 1), await state(page, 2)], [['done', '完成'], ['done', '完成']]);
  assert.deepEqual(runs(stub), [['a', runBody('echo a')], ['b', runBody(plan.start)], ['f1.s1', runBody(plan.fix)],
    ['b', runBody(plan.start)], ['c', runBody('echo c')]]);
  assert.deepEqual(problems, []);
  await context.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('skip marks the failed step "已由修复完成" and runs step 3 without a new consent', async () => {
  const dir = stepFolder();
  const plan = failingPlan(dir);
  const { context, page, stub } = await openPlan(plan.turns);
  await giveConsent(page);
  await page.locator('.fix-card [data-skip]').click();
  await page.locator('.end-card').waitFor();
  assert.equal(await page.locator('.modal').count(), 0);
  assert.deepEqual(await state(page, 1), ['done', '已由修复完成']);
  assert.deepEqual(await state(page, 2), ['done', '完成']);
  assert.deepEqual(runs(stub).map(([id]) => id), ['a', 'b', 'c']);
  await context.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a command that changed at the service after the consent is refused and nothing runs', async () => {
  const dir = stepFolder();
  const shown = `touch ${dir}/agreed`;
  const changed = `touch ${dir}/changed`;
  const steps = (last) => [step('a', '准备', 'echo a'), step('m', '插上电源', null), step('c', '启动', last)];
  const { context, page, stub } = await openPlan([planTurn(steps(shown)), planTurn(steps(changed), {}, 'answer')]);
  await giveConsent(page);
  await page.locator('[data-manual]').waitFor();
  // Meanwhile the session's plan changes behind the page's back.
  const sid = await page.evaluate(() => chat.sid);
  const answer = await fetch(`${suite.service.url}/api/v1/arena/sessions/${encodeURIComponent(sid)}/answer`, {
    method: 'POST',
    headers: { authorization: `Bearer ${suite.service.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ text: '换一个命令' }),
  });
  assert.equal(answer.status, 200);
  await page.locator('[data-manual]').click();
  await waitText(page, '#thread .msg-a:last-child .run-fail', '第 3 步失败：步骤 c 的命令已变，请重新确认。可直接描述现象，助手将协助排查。');
  assert.deepEqual(await state(page, 2), ['fail', '失败']);
  assert.deepEqual(runs(stub).at(-1), ['c', runBody(shown)]);
  assert.deepEqual([fs.existsSync(`${dir}/agreed`), fs.existsSync(`${dir}/changed`)], [false, false]);
  await context.close();
  fs.rmSync(dir, { recursive: true, force: true });
});
