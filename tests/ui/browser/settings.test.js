// The settings dialog in the browser, against stubs in the shapes of the settings routes and the
// connection test: what it shows of the saved settings, what "保存" sends, refusals that keep it
// open, the test's answer, the theme that applies at once, and a language switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { openPage, waitView, textOf, waitText, waitRequests } = require('../harness/session');
const { appStubs } = require('../harness/agent_views');

const suite = pageSuite();

const view = (fields = {}) => ({
  agent_llm: null, arena_notes: '', default_llm: { base_url: 'https://arena.example/v1', model: 'pexara-chat' },
  effective: null, language: 'zh', version: '0.3.0', ...fields,
});
const SAVED = { base_url: 'https://api.example.com/v1', has_key: true, key_hint: '…abcd', model: 'deepseek-chat' };

async function openSettings(settings, stubs = {}, options = {}) {
  const opened = await openPage(suite.browser, suite.service, {
    ...options, stubs: appStubs({ 'GET /settings': { json: settings }, ...stubs }),
  });
  await waitView(opened.page, 'viewApp');
  await opened.page.click('#viewApp [data-settings]');
  await opened.page.locator('.modal.wide').waitFor();
  return opened;
}

const puts = (stub) => stub.requests.filter((r) => r.method === 'PUT').map((r) => r.body);

test('the dialog shows the saved settings: a saved own model with an empty key field', async () => {
  const { context, page, problems } = await openSettings(view({ agent_llm: SAVED, arena_notes: '模型放 D 盘' }),
    {}, { storage: { pxk_theme: 'dusk' } });
  const box = page.locator('.modal.wide');
  assert.equal(await box.locator('h2').innerText(), '设置');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setTheme');
  assert.equal(await box.locator('#setTheme').inputValue(), 'dusk');
  assert.deepEqual(await box.locator('#setTheme option').allInnerTexts(), ['系统', '浅色', '深色', '水生', '沙漠', '黄昏', '夜空']);
  assert.equal(await textOf(page, '.seg-btn.on'), '中文');
  assert.equal(await box.locator('#setNotes').inputValue(), '模型放 D 盘');
  assert.equal(await box.locator('[name="llm"][value="byok"]').isChecked(), true);
  assert.equal(await box.locator('#setByok').isVisible(), true);
  assert.equal(await box.locator('[name="base_url"]').inputValue(), SAVED.base_url);
  assert.equal(await box.locator('[name="model"]').inputValue(), 'deepseek-chat');
  assert.equal(await box.locator('[name="api_key"]').inputValue(), '');
  assert.equal(await box.locator('[name="api_key"]').getAttribute('placeholder'), '已保存 …abcd，留空则保持不变');
  assert.equal(await box.locator('[name="base_url"]').getAttribute('placeholder'), 'https://api.openai.com/v1');
  assert.equal(await box.locator('.radio').first().innerText(), 'Pexara Arena 在线模型\npexara-chat · 用 Pexara Arena 登录账号，不需要 Key。');
  assert.equal(await box.locator('.set-about').innerText(), 'Pexara Deploy Helper 0.3.0 使用条款 · 隐私政策 · 源代码');
  assert.deepEqual(await box.locator('a').evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.target, a.rel])), [
    ['https://arena.pexara.example/zh/local-helper/terms/', '_blank', 'noopener noreferrer'],
    ['https://arena.pexara.example/zh/privacy/', '_blank', 'noopener noreferrer'],
    ['https://github.com/pexara/deploy-helper', '_blank', 'noopener noreferrer'],
  ]);
  await shot(page, 'settings-byok');
  await box.locator('[name="llm"][value="arena"]').check();
  assert.equal(await box.locator('#setByok').isHidden(), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('"保存" sends the language, the notes as typed and the model; null for the service\'s own', async () => {
  const cases = [
    ['the service\'s model', view({ agent_llm: SAVED }), async (box) => box.locator('[name="llm"][value="arena"]').check(),
      { language: 'zh', agent_llm: null, arena_notes: '  只用 Vulkan \n' }],
    ['own model, empty key', view({ agent_llm: SAVED }), async (box) => {
      await box.locator('[name="base_url"]').fill('  https://api.example.com/v1  ');
      await box.locator('[name="model"]').fill(' deepseek-chat ');
    }, { language: 'zh', agent_llm: { base_url: 'https://api.example.com/v1', model: 'deepseek-chat', api_key: null }, arena_notes: '  只用 Vulkan \n' }],
    ['own model, new key', view(), async (box) => {
      await box.locator('[name="llm"][value="byok"]').check();
      await box.locator('[name="base_url"]').fill('http://127.0.0.1:11434/v1');
      await box.locator('[name="api_key"]').fill(' sk-new-1234 ');
      await box.locator('[name="model"]').fill('qwen3');
    }, { language: 'zh', agent_llm: { base_url: 'http://127.0.0.1:11434/v1', model: 'qwen3', api_key: 'sk-new-1234' }, arena_notes: '  只用 Vulkan \n' }],
  ];
  for (const [name, settings, fill, body] of cases) {
    const { context, page, stub } = await openSettings(settings, { 'PUT /settings': { json: settings } });
    const box = page.locator('.modal.wide');
    await box.locator('#setNotes').fill('  只用 Vulkan \n');
    await fill(box);
    assert.equal(await page.evaluate(() => document.documentElement.outerHTML.includes('sk-new')), false, 'a typed key stays out of the markup');
    await box.locator('#setSave').click();
    await waitText(page, '.toast span', '已保存');
    assert.equal(await page.locator('.modal').count(), 0, name);
    assert.deepEqual(puts(stub), [body], name);
    await context.close();
  }
});

test('an address the service refuses keeps the dialog open with its message', async () => {
  const refusal = '地址要以 http:// 或 https:// 开头，例如 https://api.openai.com/v1';
  const { context, page, stub } = await openSettings(view(), { 'PUT /settings': { status: 400, json: { error: { message: refusal } } } });
  const box = page.locator('.modal.wide');
  await box.locator('[name="llm"][value="byok"]').check();
  await box.locator('[name="base_url"]').fill('api.example.com');
  await box.locator('[name="model"]').fill('m');
  await box.locator('#setSave').click();
  await waitText(page, '#setResult', refusal);
  assert.equal(await box.locator('#setResult').getAttribute('class'), 'set-result err');
  assert.equal(await page.locator('.modal').count(), 1);
  assert.equal(await box.locator('#setSave').isEnabled(), true);
  assert.equal(stub.count('PUT /settings'), 1);
  await shot(page, 'settings-refused');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(stub.count('PUT /settings'), 1, 'Escape saves nothing');
  await context.close();
});

test('"测试连接" shows the reply and at most 8 models, or the error; the model in use is tested without a body', async () => {
  const models = Array.from({ length: 20 }, (_, i) => `model-${i + 1}`);
  const cases = [
    ['works', { json: { ok: true, seconds: 1.3, reply: 'ok', models } },
      '连接正常：1.3 秒返回“ok”；可用模型：model-1, model-2, model-3, model-4, model-5, model-6, model-7, model-8', 'ok'],
    ['no model list', { json: { ok: true, seconds: 0.4, reply: 'ok', models: null } }, '连接正常：0.4 秒返回“ok”', 'ok'],
    ['fails', { json: { ok: false, error: '连不上本地 agent 模型 http://127.0.0.1:9/v1' } }, '连不上本地 agent 模型 http://127.0.0.1:9/v1', 'err'],
    ['refused', { status: 400, json: { error: { message: '请填写模型名' } } }, '请填写模型名', 'err'],
  ];
  for (const [name, answer, line, kind] of cases) {
    const { context, page, stub } = await openSettings(view({ agent_llm: SAVED }), { 'POST /settings/test': answer });
    await page.click('#setTest');
    await waitText(page, '#setResult', line);
    assert.equal(await page.locator('#setResult').getAttribute('class'), `set-result ${kind}`, name);
    if (name === 'works') {
      await shot(page, 'settings-test');
      assert.deepEqual(stub.requests.filter((r) => r.path === '/settings/test').map((r) => r.body),
        [{ base_url: SAVED.base_url, model: 'deepseek-chat', api_key: null }]);
      await page.locator('[name="llm"][value="arena"]').check();
      await page.click('#setTest');
      await waitRequests(page, stub, 'POST /settings/test', 2);
      const last = stub.requests.filter((r) => r.path === '/settings/test')[1];
      assert.deepEqual([last.body, last.headers['content-type']], [null, undefined]);
    }
    await context.close();
  }
});

test('a theme picked applies and is stored at once; "取消" leaves it', async () => {
  const { context, page, stub } = await openSettings(view());
  await page.selectOption('#setTheme', 'night');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'night');
  await shot(page, 'settings-night');
  await page.click('.modal .btn[data-i="0"]');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('pxk_theme')]), ['night', 'night']);
  assert.equal(stub.count('PUT /settings'), 0);
  await context.close();
});

test('saving another language reloads the page in it; a failed read opens nothing', async () => {
  let settings = view();
  const { context, page, stub } = await openSettings(settings, {
    'GET /settings': () => ({ json: settings }),
    'PUT /settings': (r) => {
      settings = view({ language: r.body.language });
      return { json: settings };
    },
  });
  await page.click('.seg-btn[data-lang="en"]');
  assert.equal(await textOf(page, '.seg-btn.on'), 'English');
  await Promise.all([page.waitForEvent('load'), page.click('#setSave')]);
  await waitView(page, 'viewApp');
  assert.deepEqual(await page.evaluate(() => [LANG, localStorage.getItem('pxk_lang'), document.documentElement.lang]), ['en', 'en', 'en']);
  assert.equal(puts(stub)[0].language, 'en');
  await page.click('#viewApp [data-settings]');
  await page.locator('.modal.wide').waitFor();
  assert.equal(await textOf(page, '.modal h2'), 'Settings');
  assert.equal(await page.locator('[name="api_key"]').getAttribute('placeholder'), 'Leave empty if the server needs no key');
  assert.equal(await page.locator('.modal a').first().getAttribute('href'), 'https://arena.pexara.example/local-helper/terms/');
  await shot(page, 'settings-english');
  await page.keyboard.press('Escape');

  stub.set('GET /settings', { status: 500, json: { error: { message: 'settings 读取失败' } } });
  await page.click('#viewApp [data-settings]');
  await page.locator('.toast.bad', { hasText: 'settings 读取失败' }).waitFor();
  assert.equal(await page.locator('.modal').count(), 0);
  await context.close();
});
