// The conversation sidebar in the browser: the list and its search, opening, the row menu,
// renaming, deleting, and the fold with its stored state and widths.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, waitView, textOf, waitText, waitRequests } = require('../harness/session');
const { oneTurn, sessionView, sessionList, appStubs, held } = require('../harness/agent_views');
const { sideTitles: titles, sideRow: row, sideMenu: menu } = require('../harness/thread_view');

const suite = pageSuite();

const LIST = sessionList(['ag-1', 'Llama 3 部署'], ['ag-2', ''], ['ag-3', '显存分配问题'], ['ag-4', 'qwen 代码模型']);
const VIEW = (id, title) => sessionView([{ user: '你好', reply: title }], { session_id: id, title });

async function open(options = {}) {
  const opened = await openPage(suite.browser, suite.service, {
    ...options,
    stubs: appStubs({
      'GET /agent/sessions': LIST,
      'GET /agent/sessions/ag-1': { json: VIEW('ag-1', 'Llama 3 部署') },
      'GET /agent/sessions/ag-3': { json: VIEW('ag-3', '显存分配问题') },
      ...options.stubs,
    }),
  });
  await waitView(opened.page, 'viewApp');
  await opened.page.locator('#sideList .side-row').first().waitFor({ state: 'attached' });
  return opened;
}

test('the list in the service\'s order, searched by title without regard to case', async () => {
  const { context, page, problems } = await open({ storage: { pxk_conv: 'ag-1' } });
  await page.locator('#sideList .side-row.on').waitFor();
  assert.deepEqual(await titles(page), ['Llama 3 部署', '新对话', '显存分配问题', 'qwen 代码模型']);
  assert.equal(await page.getAttribute('#sideList .side-row.on .side-title', 'title'), 'Llama 3 部署');
  assert.equal(await page.isVisible('#sideQ'), false);
  await shot(page, 'side-open');
  await page.click('#btnSearch');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sideQ');
  for (const [query, want] of [['llama', ['Llama 3 部署']], ['  QWEN ', ['qwen 代码模型']], ['部署', ['Llama 3 部署']], ['vllm', []]]) {
    await page.fill('#sideQ', query);
    assert.deepEqual(await titles(page), want, query);
  }
  assert.equal(await textOf(page, '#sideList .side-empty'), '没有匹配的对话');
  await page.click('#btnSearch');
  assert.equal(await page.isVisible('#sideQ'), false);
  assert.equal(await page.inputValue('#sideQ'), '');
  assert.equal((await titles(page)).length, 4);
  assert.deepEqual(problems, []);
  await context.close();

  const empty = await openPage(suite.browser, suite.service, { stubs: appStubs() });
  await waitView(empty.page, 'viewApp');
  await waitText(empty.page, '#sideList .side-empty', '还没有对话');
  await empty.context.close();
});

test('a click opens a conversation, unless it is the open one or a reply is awaited; errors are toasts', async () => {
  const reply = held();
  const { context, page, stub } = await open({
    stubs: {
      'GET /agent/sessions/ag-2': { status: 404, json: { error: { message: '没有对话 ag-2' } } },
      'POST /agent/chat': () => reply.promise,
    },
  });
  await row(page, 'ag-3').click();
  await page.locator('#sideList [data-side-id="ag-3"].on').waitFor();
  assert.equal(await page.locator('#thread .msg-a .md').innerText(), '显存分配问题');
  await row(page, 'ag-3').click();
  await row(page, 'ag-2').click();
  await waitText(page, '.toast.bad span', '没有对话 ag-2');
  assert.equal(await page.locator('#thread .msg-a').count(), 1);

  await page.fill('#input', '等一下');
  await page.press('#input', 'Enter');
  await page.locator('#typing').waitFor();
  await row(page, 'ag-1').click();
  reply.release({ json: oneTurn({ session_id: 'ag-3', turn: 1, turn_count: 2, reply: '好' }) });
  await page.locator('#thread .acts >> nth=1').waitFor();
  assert.deepEqual(['ag-1', 'ag-2', 'ag-3'].map((id) => stub.count(`GET /agent/sessions/${id}`)), [0, 1, 1]);
  await context.close();
});

test('the row menu opens below its button, within the window, and a click outside closes it', async () => {
  const { context, page } = await open({ contextOptions: { viewport: { width: 1280, height: 800 } } });
  await row(page, 'ag-3').hover();
  const more = row(page, 'ag-3').locator('.side-more');
  await more.click();
  const at = await more.boundingBox();
  const box = await page.locator('.side-menu').boundingBox();
  assert.deepEqual([box.x, box.y, box.width], [at.x, at.y + at.height + 4, 180]);
  assert.deepEqual(await page.locator('.side-menu button').allTextContents(), ['重命名', '删除']);
  assert.equal(await row(page, 'ag-3').evaluate((e) => e.classList.contains('menu-open')), true);
  await shot(page, 'side-menu');
  await page.mouse.click(700, 300);
  assert.equal(await page.locator('.side-menu').count(), 0);
  assert.equal(await row(page, 'ag-3').evaluate((e) => e.classList.contains('menu-open')), false);
  // A window narrower than the menu's place keeps it 190 px from the right edge.
  await page.evaluate(() => openSideMenu(document.querySelector('[data-side-id="ag-1"]'),
    Object.assign(document.createElement('button'), { getBoundingClientRect: () => ({ left: 1200, bottom: 60 }) })));
  assert.equal((await page.locator('.side-menu').boundingBox()).x, 1280 - 190);
  await context.close();
});

test('rename: Enter and leaving the field save, Escape keeps the title; the same or a blank title sends nothing', async () => {
  const { context, page, stub } = await open({
    stubs: { 'PATCH /agent/sessions/ag-3': (r) => ({ json: { id: 'ag-3', title: r.body.title.trim() } }) },
  });
  const cases = [
    ['Enter', '  显存 ', (p) => p.keyboard.press('Enter'), '显存', { title: '显存' }],
    ['Escape', '不要这个', (p) => p.keyboard.press('Escape'), '显存', null],
    ['blur', '显存与内存', (p) => p.mouse.click(700, 300), '显存与内存', { title: '显存与内存' }],
    ['same title', '显存与内存', (p) => p.keyboard.press('Enter'), '显存与内存', null],
    ['blank', '   ', (p) => p.keyboard.press('Enter'), '显存与内存', null],
  ];
  for (const [name, typed, end, shown, sent] of cases) {
    const before = stub.count('PATCH /agent/sessions/ag-3');
    await menu(page, 'ag-3', 'rename');
    const field = page.locator('#sideList .side-edit');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'side-edit', name);
    assert.equal(await field.evaluate((f) => f.value.slice(f.selectionStart, f.selectionEnd)), await field.inputValue(), name);
    await field.fill(typed);
    await end(page);
    if (sent) await waitRequests(page, stub, 'PATCH /agent/sessions/ag-3', before + 1);
    await waitText(page, '#sideList [data-side-id="ag-3"] .side-title', shown);
    const bodies = stub.requests.filter((r) => r.method === 'PATCH').slice(before).map((r) => r.body);
    assert.deepEqual(bodies, sent ? [sent] : [], name);
  }

  // The field holds at most 80 characters of a longer title.
  await page.evaluate(() => {
    sideItems.find((s) => s.id === 'ag-4').title = '长'.repeat(100);
    drawSide();
  });
  await menu(page, 'ag-4', 'rename');
  const field = page.locator('#sideList .side-edit');
  assert.deepEqual([await field.getAttribute('maxlength'), (await field.inputValue()).length], ['80', 80]);
  await page.keyboard.press('Escape');

  stub.set('PATCH /agent/sessions/ag-3', { status: 400, json: { error: { message: '标题不能为空' } } });
  await menu(page, 'ag-3', 'rename');
  await page.locator('#sideList .side-edit').fill('新的');
  await page.keyboard.press('Enter');
  await waitText(page, '.toast.bad span', '标题不能为空');
  await waitText(page, '#sideList [data-side-id="ag-3"] .side-title', '显存与内存');
  await context.close();
});

test('delete asks first; the open conversation gives the empty state, another keeps it; a refusal keeps the row', async () => {
  const { context, page, stub } = await open({
    storage: { pxk_conv: 'ag-1' },
    stubs: {
      'DELETE /agent/sessions/ag-1': { json: { deleted: 'ag-1' } },
      'DELETE /agent/sessions/ag-3': { json: { deleted: 'ag-3' } },
      'DELETE /agent/sessions/ag-4': 'unreachable',
    },
  });
  await page.locator('#thread .acts').waitFor();
  await menu(page, 'ag-3', 'delete');
  assert.equal(await textOf(page, '.modal h2'), '删除对话？');
  assert.equal(await textOf(page, '.modal p'), '会删除“显存分配问题”。');
  assert.equal(await textOf(page, '.modal .btn.danger'), '删除');
  await page.keyboard.press('Escape');
  assert.equal(stub.count('DELETE /agent/sessions/ag-3'), 0);
  await menu(page, 'ag-3', 'delete');
  await page.click('.modal .btn.danger');
  await waitRequests(page, stub, 'DELETE /agent/sessions/ag-3', 1);
  await page.waitForFunction(() => !document.querySelector('[data-side-id="ag-3"]'));
  assert.equal(await page.locator('#thread .msg-a').count(), 1);
  assert.equal(await page.locator('#sideList .side-row.on').getAttribute('data-side-id'), 'ag-1');

  await menu(page, 'ag-4', 'delete');
  await page.click('.modal .btn.danger');
  await waitText(page, '.toast.bad span', '连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从应用菜单重新打开 Pexara Deploy Helper');
  assert.deepEqual(await titles(page), ['Llama 3 部署', '新对话', 'qwen 代码模型']);

  await menu(page, 'ag-1', 'delete');
  await page.click('.modal .btn.danger');
  await page.waitForFunction(() => !document.querySelector('[data-side-id="ag-1"]'));
  assert.equal(await page.isVisible('#intro'), true);
  assert.equal(await page.locator('#thread > *').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('pxk_conv')), null);
  assert.equal(await page.locator('#sideList .side-row.on').count(), 0);
  await context.close();
});

test('the fold: stored as pxk_side, kept at the next load, and the widths of the breakpoints', async () => {
  const side = (page) => page.evaluate(() => ({
    width: getComputedStyle(document.getElementById('side')).width,
    folded: document.getElementById('tab-chat').classList.contains('folded'),
    tip: document.getElementById('btnSide').title,
    icons: ['btnSide', 'btnNew', 'btnSearch', 'sideList'].filter((id) => document.getElementById(id).checkVisibility()),
    stored: localStorage.getItem('pxk_side'),
  }));
  const open1 = { width: '248px', folded: false, tip: '收起侧边栏', icons: ['btnSide', 'btnNew', 'btnSearch', 'sideList'] };
  const column = { width: '52px', icons: ['btnSide', 'btnNew'] };
  const cases = [
    ['nothing stored, 1200 px', 1200, {}, { ...open1, stored: null }],
    ['nothing stored, 900 px', 900, {}, { ...column, folded: true, tip: '展开侧边栏', stored: null }],
    ['open stored, 900 px', 900, { pxk_side: '1' }, { ...open1, width: '220px', stored: '1' }],
    ['other value stored, 650 px', 650, { pxk_side: 'x' }, { ...column, folded: false, tip: '收起侧边栏', stored: 'x' }],
    ['folded stored, 1280 px', 1280, { pxk_side: '0' }, { ...column, folded: true, tip: '展开侧边栏', stored: '0' }],
  ];
  for (const [name, width, storage, want] of cases) {
    const { context, page } = await open({ storage, contextOptions: { viewport: { width, height: 760 } } });
    assert.deepEqual(await side(page), want, name);
    if (width === 650) await shot(page, 'side-column-650');
    await context.close();
  }
  const { context, page } = await open({ contextOptions: { viewport: { width: 1280, height: 760 } } });
  await page.click('#btnSide');
  assert.deepEqual(await side(page), { ...column, folded: true, tip: '展开侧边栏', stored: '0' });
  await shot(page, 'side-folded');
  await page.reload();
  await waitView(page, 'viewApp');
  assert.equal((await side(page)).folded, true);
  await page.click('#btnSide');
  assert.deepEqual(await side(page), { ...open1, stored: '1' });
  await context.close();
});
