// The services and machine tabs against the real service: an empty deployment list, and this
// machine's own hardware probe, made once for two visits and again on "重新检测".
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('../harness/suite');
const { openPage, waitView, textOf } = require('../harness/session');

const suite = pageSuite({ real: true });

// The sign-in state is not what these tests are about: the page opens signed in, the service
// holding the fake Pexara Arena's login, confirmed for the app view.
const openSignedIn = async () => {
  await suite.service.signIn();
  return openPage(suite.browser, suite.service);
};

const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.innerText));

test('no deployments: no badge, the way to the Assistant, and no "全部停止"', async () => {
  const { context, page, stub, problems } = await openSignedIn();
  await waitView(page, 'viewApp');
  await page.click('[data-tab="services"]');
  await page.locator('#tab-services .empty').waitFor();
  assert.equal(await textOf(page, '#tab-services .empty h3'), '还没有部署本地模型');
  assert.equal(await page.locator('#svcStopAll').isHidden(), true);
  assert.equal(await page.locator('[data-tab="services"] .badge').isHidden(), true);
  assert.ok(stub.count('GET /deployments') >= 2, 'the count at start-up and the tab\'s own');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the machine tab shows this machine\'s probe, made once for two visits and again on "重新检测"', async () => {
  const { context, page, stub } = await openSignedIn();
  await waitView(page, 'viewApp');
  // The tiles are checked against the very answer the page got: free disk space moves meanwhile.
  const probed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/hardware');
  await page.click('[data-tab="machine"]');
  const profile = await (await probed).json();
  await page.locator('#hwBody .cols2').waitFor();
  const known = (v) => (v === null || v === undefined ? '未知' : String(v));
  assert.deepEqual((await texts(page, '#hwBody section:nth-child(2) .tiles2 > *')).slice(0, 4), [
    `CPU\n${known(profile.cpu || null)}`, `RAM\n${known(profile.ram_gb)} GB`, `操作系统\n${profile.os}`, `剩余磁盘\n${known(profile.disk_free_gb)} GB`,
  ]);
  const gpus = profile.gpus || [];
  const first = (await texts(page, '#hwBody section:nth-child(1) .tiles2 > *'))[0];
  if (gpus.length === 0) assert.equal(first, '没有检测到显卡\n可以用 CPU 运行小模型');
  else assert.ok(gpus.some((g) => first.startsWith(`GPU\n${g.name}\n`)), first);

  await page.click('[data-tab="chat"]');
  await page.click('[data-tab="machine"]');
  await page.locator('#hwBody .cols2').waitFor();
  assert.equal(stub.count('GET /hardware'), 1);
  await page.click('#hwRedetect');
  await page.locator('#hwBody .cols2').waitFor();
  assert.equal(stub.count('GET /hardware'), 2);
  await context.close();
});
