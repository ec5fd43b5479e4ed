// The settings dialog against the real settings routes and connection test, with the fake chat
// model as the user's own model: what the dialog shows of settings.json, the test's answer, what
// "保存" stores (the kept key, the service's own model, a refused address), and a language switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, waitView, waitText } = require('../harness/session');

const KEY = 'sk-test-key-abcd';
const suite = pageSuite({ real: true });

// The sign-in state is not what these tests are about: the page is signed in.
const appRoutes = {
  'GET /login': login.confirmed({ display_name: 'Ada Lovelace' }),
};

const settingsFile = () => path.join(suite.service.home, 'settings.json');
const stored = () => JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
function store(settings) {
  fs.writeFileSync(settingsFile(), JSON.stringify(settings), { mode: 0o600 });
}
const ownModel = () => ({ base_url: `${suite.service.chat.origin}/v1`, api_key: KEY, model: 'fake-model' });

async function openSettings() {
  const opened = await openPage(suite.browser, suite.service, { stubs: appRoutes });
  await waitView(opened.page, 'viewApp');
  await opened.page.click('#viewApp [data-settings]');
  await opened.page.locator('.modal.wide').waitFor();
  return { ...opened, box: opened.page.locator('.modal.wide') };
}

test('a saved own model: its address and name, an empty key field naming the key\'s end, no key in the page', async () => {
  store({ language: 'zh', agent_llm: ownModel(), arena_notes: '模型放 D 盘' });
  const { context, page, box, problems } = await openSettings();
  assert.equal(await box.locator('[name="llm"][value="byok"]').isChecked(), true);
  assert.equal(await box.locator('[name="base_url"]').inputValue(), ownModel().base_url);
  assert.equal(await box.locator('[name="model"]').inputValue(), 'fake-model');
  assert.equal(await box.locator('[name="api_key"]').inputValue(), '');
  assert.equal(await box.locator('[name="api_key"]').getAttribute('placeholder'), '已保存 …abcd，留空则保持不变');
  assert.equal(await box.locator('#setNotes').inputValue(), '模型放 D 盘');
  assert.equal(await page.evaluate((k) => document.documentElement.outerHTML.includes(k), KEY), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('"测试连接" asks the fake model and lists 8 of its 20 models', async () => {
  store({ language: 'zh', agent_llm: ownModel() });
  await suite.service.chat.replaceScript({ routes: { '/v1/models': { always: { models: 20 } } } });
  const { context, page } = await openSettings();
  await page.click('#setTest');
  await page.waitForFunction(() => /^连接正常/.test(document.getElementById('setResult').textContent));
  const line = await page.locator('#setResult').textContent();
  assert.match(line, /^连接正常：\d+(\.\d+)? 秒返回“你好，我是测试模型。”；可用模型：model-1, model-2, model-3, model-4, model-5, model-6, model-7, model-8$/);
  const asked = (await suite.service.chat.requests()).filter((r) => r.path === '/v1/chat/completions');
  assert.equal(asked.at(-1).headers.find(([name]) => name.toLowerCase() === 'authorization')[1], `Bearer ${KEY}`);
  await context.close();
});

test('"保存" with an empty key keeps the stored key; the service\'s own model drops it; a bad address is refused', async () => {
  store({ language: 'zh', agent_llm: ownModel() });
  let { context, page, box } = await openSettings();
  await box.locator('#setNotes').fill(' 只用 Vulkan ');
  await box.locator('#setSave').click();
  await waitText(page, '.toast span', '已保存');
  // The page sends the notes as typed; the service stores them trimmed.
  assert.deepEqual(stored(), { language: 'zh', agent_llm: ownModel(), arena_notes: '只用 Vulkan' });
  await context.close();

  ({ context, page, box } = await openSettings());
  await box.locator('[name="base_url"]').fill('ftp://127.0.0.1/v1');
  await box.locator('#setSave').click();
  await waitText(page, '#setResult', '地址要以 http:// 或 https:// 开头，例如 https://api.openai.com/v1');
  assert.equal(await page.locator('.modal').count(), 1);
  assert.deepEqual(stored().agent_llm, ownModel());

  await box.locator('[name="llm"][value="arena"]').check();
  await box.locator('#setSave').click();
  await waitText(page, '.toast span', '已保存');
  assert.equal(stored().agent_llm, undefined);
  await context.close();
});

test('saving English reloads the page in English, as the service now stores it', async () => {
  store({ language: 'zh' });
  const { context, page, box } = await openSettings();
  await box.locator('.seg-btn', { hasText: 'English' }).click();
  const reloaded = page.waitForEvent('load');
  await box.locator('#setSave').click();
  await reloaded;
  await waitView(page, 'viewApp');
  assert.equal(stored().language, 'en');
  assert.equal(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem('pxk_lang')].join()), 'en,en');
  await context.close();
});
