// Plans reaching the page through the service's own assistant chat, for page tests on the real
// service: the fake chat model routes the message to a tool, the service sends its action to the
// fake Pexara Arena, and the plan and its steps are in the service's caches, so every step run,
// report, register and removed the page sends goes to the real service.
//
//   routedTo(tool, words)  the fake chat model's completions for one turn that calls `tool`: the
//                  routing call's tool call, then the reply call's words
//   planTurn(steps, doc, action)   the fake Arena's turn answering `action` with a plan
//   askForPlan(suite, turns, { message, modelReplies })  the app signed in, the fake Arena
//     scripted with `turns`, the fake chat model with `modelReplies` (its completions in order;
//     default routedTo('start_deployment', '方案如下。')), `message` (default "部署 Qwen3-8B") sent in
//     the chat; resolves openPage's answer once the plan card is drawn
//   giveConsent(page)  starts the shown plan and agrees in its dialog
//   sentToArena(service, action)  the data parts the service sent the fake Arena with `action`
//   stepFolder()   a new temporary folder, the only place a test's shell steps touch
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, waitView } = require('./session');

const routedTo = (tool, words) => [{ tool_calls: [{ id: 'c1', name: tool }] }, { content: words }];

// Without an endpoint unless `doc` gives one: nothing to register.
const planTurn = (steps, doc = {}, action = 'start') =>
  ({ action, kind: 'plan', data: { title: '部署 Qwen3-8B', endpoint: null, steps, ...doc } });

async function askForPlan(suite, turns, { message = '部署 Qwen3-8B', modelReplies = routedTo('start_deployment', '方案如下。') } = {}) {
  await suite.service.signIn();
  await suite.service.arena.replaceScript({ turns });
  await suite.service.chat.replaceScript({ routes: { '/v1/chat/completions': { replies: modelReplies } } });
  const opened = await openPage(suite.browser, suite.service);
  await waitView(opened.page, 'viewApp');
  await opened.page.fill('#input', message);
  await opened.page.press('#input', 'Enter');
  await opened.page.locator('.plan-card').waitFor();
  return opened;
}

async function giveConsent(page) {
  await page.locator('[data-plan-start]').click();
  await page.locator('.modal .btn:is(.primary, .danger)').click();
}

const sentToArena = async (service, action) => (await service.arena.requests())
  .map((r) => r.decoded && r.decoded.data).filter((d) => d && d.action === action);

const stepFolder = () => fs.mkdtempSync(path.join(os.tmpdir(), 'pxk-steps-'));

module.exports = { routedTo, planTurn, askForPlan, giveConsent, sentToArena, stepFolder };
