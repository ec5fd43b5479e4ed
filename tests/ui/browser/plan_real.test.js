// A plan as the real service shapes it from Pexara Arena's reply (the fake's sample plan), drawn
// by the page as a plan card: the reply view's fields are the ones the card reads.
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('../harness/suite');
const { openPage } = require('../harness/session');
const { appStubs } = require('../harness/agent_views');
const { planSession } = require('../harness/plan_views');

const suite = pageSuite({ real: true, arenaScript: { turns: [{ action: 'start', kind: 'plan' }] } });

test('a plan the service shaped from Pexara Arena\'s reply draws as a plan card with one row per step', async () => {
  const { service } = suite;
  service.storeArenaLogin();
  const answer = await fetch(`${service.url}/api/v1/arena/sessions`, {
    method: 'POST',
    headers: { authorization: `Bearer ${service.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ need: '部署 Qwen3-8B' }),
  });
  assert.equal(answer.status, 200);
  const reply = await answer.json();
  assert.equal(reply.schema, 'pexararun.plan/v1');
  assert.ok(reply.steps.length > 0);

  const { context, page, problems } = await openPage(suite.browser, service, {
    storage: { pxk_conv: 'ag-1' },
    stubs: appStubs({ 'GET /agent/sessions/ag-1': { json: planSession([reply], { arena_session_id: reply.session_id }) } }),
  });
  await page.locator('#thread .plan-card').waitFor();
  const titles = await page.locator('.plan-card .step-title').allInnerTexts();
  assert.deepEqual(titles, reply.steps.map((s) => s.title || s.id));
  assert.equal(await page.locator('[data-plan-start]').isEnabled(), reply.steps.some((s) => (s.run || '').trim() !== ''));
  assert.deepEqual(problems, []);
  await context.close();
});
