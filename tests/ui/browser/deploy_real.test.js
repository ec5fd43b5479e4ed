// The ends of plan runs against the real service with the fake Pexara Arena and real shell steps:
// the download-source choice when the model hosts are out of reach (here closed loopback ports),
// the registered service with its endpoint card, the services tab and its stop dialogs, the
// result that closes the session, and a removal plan taking the service off the list.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { pageSuite } = require('../harness/suite');
const { textOf, waitText, waitUntil } = require('../harness/session');
const { routedTo, planTurn, askForPlan, giveConsent, sentToArena, stepFolder } = require('../harness/arena_chat');
const { startFake } = require('../harness/fakes');
const { step, runRequests: runs, sha256 } = require('../harness/plan_views');

// A model host on a loopback port that nothing listens on. The port is a privileged one: a port
// found free in the ephemeral range can be bound a moment later by any server of the busy
// machine (or be the probe's own source port), and the host then answers; no test can bind
// these, and the kernel never hands them out. Refused at once is checked, so that a machine
// where something does listen there fails here and says so.
async function closedHost(port) {
  const refused = await new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(false); });
    socket.once('error', (e) => resolve(e.code === 'ECONNREFUSED'));
  });
  if (!refused) throw new Error(`127.0.0.1:${port} must refuse connections for this test`);
  return `127.0.0.1:${port}`;
}

const suite = pageSuite({
  real: true,
  serviceEnvironment: async () => {
    const [hf, mirror, modelscope] = [await closedHost(1), await closedHost(2), await closedHost(3)];
    return { PXK_HF_HOST: hf, PXK_HF_MIRROR_HOST: mirror, PXK_MODELSCOPE_HOST: modelscope, PXK_MODELSCOPE_FILE_HOST: modelscope };
  },
});

// Asks for a deployment answered by `turns`, then starts the plan with the consent.
async function startPlan(turns, chatOptions) {
  const opened = await askForPlan(suite, turns, chatOptions);
  await giveConsent(opened.page);
  return opened;
}

const calls = (stub, suffix) => stub.requests.filter((r) => r.path.endsWith(suffix)).map((r) => r.body);
const deployments = async () => {
  const answer = await fetch(`${suite.service.url}/api/v1/deployments`, { headers: { authorization: `Bearer ${suite.service.token}` } });
  return (await answer.json()).deployments;
};

test('a download from the unreachable model host asks for a source; the mirror runs the step and the next', async () => {
  const { PXK_HF_HOST: hf, PXK_HF_MIRROR_HOST: mirror, PXK_MODELSCOPE_FILE_HOST: modelscope } = suite.service.environment;
  const file = (name) => `https://${hf}/Qwen/Qwen3-8B-GGUF/resolve/main/${name}`;
  const steps = [step('d1', '下载模型', `echo ${file('qwen3-8b-q4_k_m.gguf')}`), step('d2', '下载分词器', `echo ${file('tokenizer.json')}`)];
  const { context, page, stub } = await startPlan([planTurn(steps)]);
  const dialog = page.locator('.modal');
  await dialog.locator('h2', { hasText: '本机连不上' }).waitFor();
  assert.equal(await dialog.locator('h2').innerText(), `本机连不上 ${hf}`);
  assert.equal(await dialog.locator('p').innerText(), `这一步要下载模型文件。请选择下载源：\n· ${mirror} 是社区镜像（连不上）\n` +
    `· 魔搭 ${modelscope}：下载同名仓库的同一文件（连不上）\n· 也可以仍用 ${hf}（例如您已配好代理）`);
  assert.deepEqual(await dialog.locator('.btn').allInnerTexts(), ['取消', mirror, `魔搭 ${modelscope}`, `仍用 ${hf}`]);
  await dialog.locator('.btn', { hasText: mirror }).first().click();
  await page.locator('.end-card').waitFor();
  assert.equal(await page.locator('.modal').count(), 0, 'the next step of the session does not ask');
  // The service runs the command rewritten for the mirror and says so above its output.
  const mirrored = (name) => `[按您的选择，改用 ${mirror} 下载]\nhttps://${mirror}/Qwen/Qwen3-8B-GGUF/resolve/main/${name}\n`;
  assert.deepEqual([await textOf(page, '#ps-0 .step-out'), await textOf(page, '#ps-1 .step-out')],
    [mirrored('qwen3-8b-q4_k_m.gguf'), mirrored('tokenizer.json')]);
  const digest = (i) => sha256(steps[i].run);
  assert.deepEqual(runs(stub), [
    ['d1', { confirm: true, run_sha256: digest(0) }],
    ['d1', { confirm: true, run_sha256: digest(0), source: 'hf-mirror' }],
    ['d2', { confirm: true, run_sha256: digest(1), source: 'hf-mirror' }],
  ]);
  await context.close();

  const cancelled = await startPlan([planTurn(steps)]);
  await cancelled.page.locator('.modal h2', { hasText: '本机连不上' }).waitFor();
  await cancelled.page.keyboard.press('Escape');
  await waitText(cancelled.page, '#thread .msg-a:last-child .run-fail', '第 1 步失败：未选择下载源，这一步没有执行。可直接描述现象，助手将协助排查。');
  assert.equal(runs(cancelled.stub).length, 1, 'a cancelled choice makes no second call');
  await cancelled.context.close();
});

// The service the deployment test's plan "started" (a fake chat model on its own port), and the
// list entry it got; the removal test takes it off again.
let deployed = null;
test.after(async () => {
  await deployed?.server.stop();
  if (deployed) fs.rmSync(deployed.dir, { recursive: true, force: true });
});

const completions = async () => (await suite.service.chat.requests()).filter((r) => r.path === '/v1/chat/completions').length;

test('register: the endpoint card, the badge at 1, the services tab\'s stop dialog and stop-all, then "运行正常"', async () => {
  const dir = stepFolder();
  const server = await startFake('fake_chat_model', dir);
  deployed = { server, dir };
  const endpoint = { base_url: `http://127.0.0.1:${server.port}/v1`, model: 'qwen3-8b', api_key: 'sk-local-0123456789abcd' };
  const turns = [planTurn([step('a', '启动服务', 'echo 已启动')], { endpoint }), { action: 'report_result', kind: 'result' }];
  const before = await completions();
  const { context, page, stub } = await startPlan(turns);
  assert.equal(await completions() - before, 2, 'the turn went through the routing model');
  assert.equal((await sentToArena(suite.service, 'start')).at(-1).need, '部署 Qwen3-8B');
  const sid = await page.evaluate(() => chat.sid);
  const end = page.locator('.end-card');
  await end.waitFor();
  await end.locator('.muted').waitFor();
  assert.deepEqual(await end.locator('.ep-field').allInnerTexts(),
    [`地址（OpenAI 兼容）\n${endpoint.base_url}`, '模型名\nqwen3-8b', 'API Key\n••••••••abcd']);
  assert.equal(await end.locator('.muted').innerText(), '已添加到“本地服务”，服务地址响应正常。');
  assert.deepEqual(calls(stub, '/register'), [{}]);
  await waitText(page, '#navCount', '1');
  const [entry] = await deployments();
  deployed.entry = entry;
  assert.deepEqual([entry.framework, entry.source, entry.port, entry.running, entry.process],
    [`arena-${server.port}`, 'arena', server.port, true, 'fake_chat_model']);

  await end.locator('[data-result="true"]').click();
  await waitText(page, '#thread .msg-a:last-child .card-result', '部署结果已提交至 Pexara Arena。');
  assert.deepEqual(calls(stub, '/result'), [{ success: true, note: '' }]);
  assert.deepEqual((await sentToArena(suite.service, 'report_result')).map((d) => d.success), [true]);
  assert.equal(await page.isHidden('#btnEnd'), true, 'the session is closed');
  const steps = await fetch(`${suite.service.url}/api/v1/arena/sessions/${sid}/steps`, { headers: { authorization: `Bearer ${suite.service.token}` } });
  assert.deepEqual(await steps.json(), { steps: [] }, 'the service dropped the session\'s steps');

  await page.click('[data-tab="services"]');
  const row = page.locator('#svcList .svc-row');
  await row.waitFor();
  assert.equal(await row.locator('.svc-name').innerText(), `${entry.label || entry.framework} Assistant 部署\n运行中，端口 ${server.port}`);
  await row.locator('[data-stop]').click();
  await page.locator('.modal').waitFor();
  assert.deepEqual(await page.locator('.modal h2, .modal p').allInnerTexts(), [`停止 ${entry.label || entry.framework}？`,
    `会结束占用端口 ${server.port} 的 fake_chat_model 进程。服务仍留在列表里（引擎和模型文件都还在）；要移除或更换，在 Assistant 里告诉助手即可。`]);
  await page.keyboard.press('Escape');
  assert.equal((await deployments())[0].running, true, 'a cancelled stop ends nothing');

  await page.click('#svcStopAll');
  await page.locator('.modal .btn.danger', { hasText: '全部停止' }).click();
  await waitText(page, '.toast span', '已全部停止');
  await waitUntil(async () => !(await deployments())[0].running, 'the service to stop answering');
  await page.click('#svcRefresh');
  await row.locator('.svc-name', { hasText: '没有响应' }).waitFor();
  assert.equal(await page.locator('#navCount').isHidden(), true);
  await context.close();
});

test('a removal asked in the chat: its plan calls /removed only; "已移除干净" is sent as the result', async (t) => {
  if (!deployed?.entry) return t.skip('needs the service the register test recorded');
  const model = path.join(deployed.dir, 'model.gguf');
  fs.writeFileSync(model, 'gguf');
  const framework = deployed.entry.framework;
  const removes = [{ service: framework, kind: 'service', target: `port ${deployed.entry.port}` }];
  const turns = [planTurn([step('r', '删除模型文件', `rm -f ${model}`)], { purpose: 'remove', removes }, 'remove'),
    { action: 'report_result', kind: 'result' }];
  const { context, page, stub } = await startPlan(turns, { message: '把 qwen3-8b 的服务删掉', modelReplies: routedTo('remove_deployment', '移除方案如下。') });
  const [removal] = await sentToArena(suite.service, 'remove');
  assert.deepEqual([removal.need, removal.deployments.map((d) => d.service)], ['把 qwen3-8b 的服务删掉', [framework]]);
  const end = page.locator('.end-card');
  await end.locator('.muted').waitFor();
  assert.equal(await end.locator('.card-title').innerText(), '移除方案已全部执行完毕');
  assert.equal(await end.locator('.muted').innerText(), '已从“本地服务”中去掉移除的服务。');
  assert.deepEqual([calls(stub, '/removed').length, calls(stub, '/register').length], [1, 0]);
  assert.equal(fs.existsSync(model), false);
  assert.deepEqual(await deployments(), []);
  await end.locator('[data-result="true"]').click();
  await page.locator('.card-result').waitFor();
  assert.equal(await page.locator('#thread .msg-u').last().innerText(), '已移除干净');
  assert.deepEqual(calls(stub, '/result'), [{ success: true, note: '' }]);
  await page.click('[data-tab="services"]');
  await page.locator('#tab-services .empty').waitFor();
  await context.close();
});

test('after "运行正常" closed the session, the next message in the chat opens a new one with its own plan', async () => {
  const first = [step('a', '启动服务', 'echo 1')];
  const second = [step('b', '换一个模型', 'echo 2')];
  const turns = [planTurn(first), { action: 'report_result', kind: 'result' }, planTurn(second, { title: '部署 Qwen3-4B' })];
  const modelReplies = [...routedTo('start_deployment', '方案如下。'), ...routedTo('start_deployment', '新的方案如下。')];
  const { context, page, stub } = await startPlan(turns, { modelReplies });
  const sid = await page.evaluate(() => chat.sid);
  await page.locator('.end-card [data-result="true"]').click();
  await page.locator('.card-result').waitFor();
  assert.equal(await page.evaluate(() => chat.sid), null);

  await page.fill('#input', '再部署一个 Qwen3-4B');
  await page.press('#input', 'Enter');
  await page.locator('.plan-card >> nth=1').waitFor();
  const next = await page.evaluate(() => chat.sid);
  assert.ok(next && next !== sid, `a new session (${next} after ${sid})`);
  assert.equal((await sentToArena(suite.service, 'start')).at(-1).need, '再部署一个 Qwen3-4B');
  await giveConsent(page);
  await page.locator('.end-card >> nth=1').waitFor();
  assert.deepEqual(runs(stub).map(([id]) => id), ['a', 'b']);
  assert.ok(stub.requests.some((r) => r.path === `/arena/sessions/${next}/steps/b/run`), 'the new plan runs in the new session');
  await context.close();
});
