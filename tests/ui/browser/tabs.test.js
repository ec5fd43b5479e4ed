// The services and machine tabs in the browser, against stubs in the shapes of the deployments
// and hardware routes: the badge, the rows and their stop questions, stopping all, the empty
// state, the hardware tiles of three kinds of PC, and the one kept hardware profile.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, waitView, textOf, waitText, waitRequests } = require('../harness/session');
const { appStubs } = require('../harness/agent_views');

const suite = pageSuite();

const open = (stubs, options = {}) => openPage(suite.browser, suite.service, { ...options, stubs: appStubs(stubs) });
const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.innerText.trim()));

const deployment = (fields) => ({
  base_url: 'http://127.0.0.1:8080/v1', framework: 'llamacpp', log_file: 'x.log', model: 'qwen3-8b', pid: 10, port: 8080,
  running: true, served_model: 'qwen3-8b', started_at: 1, ...fields,
});
const SERVICES = [
  deployment({ label: 'llama.cpp · Qwen3-8B' }),
  deployment({ framework: 'arena-13406', port: 13406, base_url: 'http://127.0.0.1:13406/v1', served_model: 'glm-4', source: 'arena',
    running: false, process: 'llama-server', api_key: 'sk-arena-0123456789wxyz', record: { service_removed: false } }),
  deployment({ framework: 'arena-13410', port: 13410, source: 'arena', label: '旧服务', record: { service_removed: true } }),
];
const listed = (items) => ({ json: { deployments: items } });

test('the badge counts the services that answer, and is hidden when none does', async () => {
  const cases = [
    ['one of two', SERVICES.slice(0, 2), '1'], ['two of three', SERVICES, '2'],
    ['none answering', [deployment({ running: false })], null], ['empty', [], null],
  ];
  for (const [name, items, badge] of cases) {
    const { context, page, stub } = await open({ 'GET /deployments': listed(items) });
    await waitView(page, 'viewApp');
    await waitRequests(page, stub, 'GET /deployments', 1);
    if (badge) await waitText(page, '#navCount', badge);
    else assert.equal(await page.locator('#navCount').isHidden(), true, name);
    await context.close();
  }
});

test('service rows: name and tag, status line, address, model and masked key; "全部停止" shown', async () => {
  const { context, page, problems } = await open({ 'GET /deployments': listed(SERVICES) });
  await waitView(page, 'viewApp');
  await page.click('[data-tab="services"]');
  await page.locator('.svc-row >> nth=2').waitFor();
  assert.deepEqual(await texts(page, '.svc-name'), [
    'llama.cpp · Qwen3-8B\n运行中，端口 8080',
    'arena-13406 Assistant 部署\n没有响应，端口 13406',
    '旧服务 Assistant 部署\n服务已移除，保留了部分文件（可在 Assistant 里复用或移除），端口 13410',
  ]);
  assert.deepEqual(await page.locator('.svc-dot').evaluateAll((els) => els.map((e) => e.classList.contains('on'))), [true, false, true]);
  assert.deepEqual(await texts(page, '.svc-row:nth-child(2) .svc-field'), [
    '地址\nhttp://127.0.0.1:13406/v1', '模型名\nglm-4', 'API Key\n••••••••wxyz',
  ]);
  assert.equal(await page.locator('.svc-row:nth-child(1) .svc-field').count(), 2, 'no key field without a key');
  assert.equal(await page.isVisible('#svcStopAll'), true);
  assert.equal(await page.evaluate(() => document.body.innerHTML.includes('sk-arena-0123456789wxyz')), false);
  await shot(page, 'services');
  await page.setViewportSize({ width: 900, height: 800 });
  assert.equal(await page.locator('.svc-row').first().evaluate((r) => getComputedStyle(r).gridTemplateColumns.split(' ').length), 2);
  await shot(page, 'services-narrow');
  assert.deepEqual(problems, []);
  await context.close();
});

test('stopping one service names what ends; its DELETE, the toast and the reload follow', async () => {
  const { context, page, stub } = await open({
    'GET /deployments': listed(SERVICES),
    'DELETE /deployments/arena-13406': { json: { stopped: ['arena-13406'] } },
    'DELETE /deployments/llamacpp': { status: 500, json: { error: { message: '读取 state.json 失败' } } },
  });
  await waitView(page, 'viewApp');
  await page.click('[data-tab="services"]');
  await page.locator('.svc-row >> nth=2').waitFor();
  await page.click('.svc-row:nth-child(2) [data-stop]');
  await page.locator('.modal').waitFor();
  assert.deepEqual(await page.locator('.modal h2, .modal p').allInnerTexts(), ['停止 arena-13406？',
    '会结束占用端口 13406 的 llama-server 进程。服务仍留在列表里（引擎和模型文件都还在）；要移除或更换，在 Assistant 里告诉助手即可。']);
  assert.equal(await page.locator('.modal .btn.danger').innerText(), '停止');
  await shot(page, 'services-stop');
  const before = stub.count('GET /deployments');
  await page.click('.modal .btn.danger');
  await waitText(page, '.toast span', '已停止');
  await waitRequests(page, stub, 'GET /deployments', before + 1);

  await page.click('.svc-row:nth-child(1) [data-stop]');
  assert.equal(await page.locator('.modal h2').innerText(), '停止 llama.cpp · Qwen3-8B？');
  assert.equal(await page.locator('.modal p').innerText(), '正在使用这个地址的客户端会断开。');
  await page.click('.modal .btn.danger');
  await page.locator('.toast.bad', { hasText: '读取 state.json 失败' }).waitFor();
  await waitRequests(page, stub, 'GET /deployments', before + 2);
  await context.close();
});

test('"全部停止" asks once and stops every service; an empty list shows the way to the Assistant', async () => {
  let items = SERVICES;
  const { context, page, stub } = await open({
    'GET /deployments': () => listed(items),
    'DELETE /deployments/all': () => {
      items = [];
      return { json: { stopped: SERVICES.map((d) => d.framework) } };
    },
  });
  await waitView(page, 'viewApp');
  await page.click('[data-tab="services"]');
  await page.click('#svcStopAll');
  assert.deepEqual(await page.locator('.modal h2, .modal p, .modal .btn.danger').allInnerTexts(),
    ['停止全部本地模型？', '所有本地模型服务都会停止，正在使用的客户端会断开。', '全部停止']);
  await page.click('.modal .btn.danger');
  await waitText(page, '.toast span', '已全部停止');
  await page.locator('#svcList .empty').waitFor();
  assert.equal(stub.count('DELETE /deployments/all'), 1);
  assert.deepEqual(await texts(page, '#svcList .empty > *'),
    ['还没有部署本地模型', '请在“Assistant”中描述部署需求，部署完成后服务地址将显示在此处。', '去 Assistant']);
  assert.equal(await page.isHidden('#svcStopAll'), true);
  await shot(page, 'services-empty');
  await page.click('#svcList [data-goto="chat"]');
  assert.equal(await page.isVisible('#tab-chat'), true);

  // A list that cannot be read leaves the rows as they were.
  stub.set('GET /deployments', { status: 500, json: { error: { message: 'x' } } });
  await page.click('[data-tab="services"]');
  await page.click('#svcRefresh');
  await waitRequests(page, stub, 'GET /deployments', 5);
  assert.equal(await page.locator('#svcList .empty').count(), 1);
  await context.close();
});

const NORVANE = { name: 'Norvane RX 9070', vendor: 'Norvane', vendor_id: '1F7B', device_id: '7550', driver_version: '32.0.1', memory_gb: 16 };
const HARDWARE = {
  discrete: {
    cpu: 'Ryzen 9 9950X', os: 'Windows 11 Pro', ram_gb: 64, disk_free_gb: 812.5,
    gpus: [{ name: 'Basic Display', vendor: '其他', vendor_id: null, device_id: null, driver_version: null, memory_gb: null }, NORVANE],
  },
  other: {
    cpu: null, os: 'Debian GNU/Linux 12', ram_gb: 31.3, disk_free_gb: null,
    gpus: [{ name: 'GeForce RTX 4060', vendor: 'NVIDIA', vendor_id: '10DE', device_id: '2882', driver_version: '560.1', memory_gb: 8 }],
  },
  integrated: {
    cpu: 'Ryzen AI 9', os: 'Windows 11', ram_gb: 32, disk_free_gb: 100,
    gpus: [{ ...NORVANE, name: 'Norvane 880M', memory_gb: 0.5 }],
  },
  none: { cpu: 'Xeon', os: 'Windows Server', ram_gb: 8, disk_free_gb: 10, gpus: [] },
};

test('the machine tab: GPU and system tiles for three kinds of PC, and one without a GPU', async () => {
  const cases = [
    ['discrete', [
      'GPU\nNorvane RX 9070\n独立显卡', 'VRAM\n16 GB', '驱动版本\n32.0.1', '设备 ID\n1F7B:7550', '其他显卡\nBasic Display',
    ], ['CPU\nRyzen 9 9950X', 'RAM\n64 GB', '操作系统\nWindows 11 Pro', '剩余磁盘\n812.5 GB', '可用于模型\n约 16 GB\n显存']],
    ['other', [
      'GPU\nGeForce RTX 4060\n独立显卡', 'VRAM\n8 GB', '驱动版本\n560.1', '设备 ID\n10DE:2882',
    ], ['CPU\n未知', 'RAM\n31.3 GB', '操作系统\nDebian GNU/Linux 12', '剩余磁盘\n未知 GB', '可用于模型\n约 31.3 GB\n内存']],
    ['integrated', [
      'GPU\nNorvane 880M\n集成显卡', '可用于模型的内存\n约 32 GB\n与系统共享（统一内存）', '驱动版本\n32.0.1', '设备 ID\n1F7B:7550',
      '集成显卡与 CPU 共享系统内存。可运行的模型规模取决于系统内存容量，以及 BIOS 中划给显卡的显存和内核参数（如 norvanegpu、ttm 的显存上限）。',
    ], ['CPU\nRyzen AI 9', 'RAM\n32 GB', '操作系统\nWindows 11', '剩余磁盘\n100 GB', '可用于模型\n约 32 GB\n统一内存']],
    ['none', ['没有检测到显卡\n可以用 CPU 运行小模型'], ['CPU\nXeon', 'RAM\n8 GB', '操作系统\nWindows Server', '剩余磁盘\n10 GB', '可用于模型\n约 8 GB\n内存']],
  ];
  for (const [name, gpu, system] of cases) {
    const { context, page } = await open({ 'GET /hardware': { json: HARDWARE[name] } });
    await waitView(page, 'viewApp');
    await page.click('[data-tab="machine"]');
    await page.locator('#hwBody .cols2').waitFor();
    assert.deepEqual(await texts(page, '#hwBody section:nth-child(1) .tiles2 > *'), gpu, name);
    assert.deepEqual(await texts(page, '#hwBody section:nth-child(2) .tiles2 > *'), system, name);
    assert.equal(await page.locator('#hwBody .val.mono').count(), name === 'none' ? 0 : 1, name);
    await shot(page, `machine-${name}`);
    await context.close();
  }
});

test('the machine tab probes once for two visits, again on "重新检测", and shows a failure', async () => {
  const probe = { json: HARDWARE.integrated };
  const { context, page, stub } = await open({ 'GET /hardware': () => probe }, {
    contextOptions: { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36' },
  });
  await waitView(page, 'viewApp');
  await page.click('[data-tab="machine"]');
  await page.locator('#hwBody .cols2').waitFor();
  assert.equal(await textOf(page, '#hwBody .info span'),
    '集成显卡与 CPU 共享系统内存。可运行的模型规模取决于系统内存容量，以及 BIOS / Norvane Software 中为显卡分配的显存。');
  await page.click('[data-tab="chat"]');
  await page.click('[data-tab="machine"]');
  await page.locator('#hwBody .cols2').waitFor();
  assert.equal(stub.count('GET /hardware'), 1);

  probe.status = 500;
  probe.json = { error: { message: '硬件检测失败：powershell 没有输出' } };
  await page.click('#hwRedetect');
  await page.locator('#hwBody .err-box').waitFor();
  assert.deepEqual(await texts(page, '#hwBody .err-box > *'), ['检测失败', '硬件检测失败：powershell 没有输出']);
  assert.equal(stub.count('GET /hardware'), 2);
  await shot(page, 'machine-failed');
  await context.close();
});
