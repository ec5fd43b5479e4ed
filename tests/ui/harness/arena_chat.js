// Plans reaching the page through the assistant chat, for page tests on the real service.
//
//   chatThroughArena(service) → a handler of 'POST /agent/chat': a stand-in for the
//     chat route that leaves the routing model out. Its first message opens a Pexara Arena session
//     through the real service's POST /api/v1/arena/sessions (with the page's own token; the fake
//     Arena answers as scripted) and answers the page with a one-turn view around the service's
//     SessionReply, so the plan and its steps are in the service's caches and every step run,
//     report, register and removed the page sends goes to the real service. Later messages get the
//     text turn "好的。". `.sessions` lists the session ids it opened.
//   planTurn(steps, doc, action)   the fake Arena's turn answering `action` with a plan
//   askForPlan(suite, turns, { message, modelReplies })  the app signed in, the fake
//     Arena scripted with `turns`, `message` (default "部署 Qwen3-8B") sent in the chat; resolves
//     openPage's answer and `chat` (the stand-in, or null) once the plan card is drawn. With
//     `modelReplies` the message goes to the service's own chat route, whose model (the fake chat
//     model) answers its completions with them in order; otherwise through the stand-in.
//   giveConsent(page)  starts the shown plan and agrees in its dialog
//   sentToArena(service, action)  the data parts the service sent the fake Arena with `action`
//   stepFolder()   a new temporary folder, the only place a test's shell steps touch
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { oneTurn } = require('./agent_views');
const { openPage, waitView } = require('./session');

function chatThroughArena(service) {
  let turns = 0;
  let sid = null;
  const handler = async (seen) => {
    const turn = turns++;
    const view = { turn, turn_count: turns, title: '对话' };
    if (sid !== null) return { json: oneTurn({ ...view, arena_session_id: sid, reply: '好的。' }) };
    const answer = await fetch(`${service.url}/api/v1/arena/sessions`, {
      method: 'POST',
      headers: { authorization: seen.headers.authorization, 'content-type': 'application/json' },
      body: JSON.stringify({ need: seen.body.message }),
    });
    const reply = await answer.json();
    if (!answer.ok) return { status: answer.status, json: reply };
    sid = reply.session_id;
    handler.sessions.push(sid);
    return { json: oneTurn({ ...view, arena_session_id: sid, reply: '方案如下。', cards: [reply] }) };
  };
  handler.sessions = [];
  return handler;
}

// Without an endpoint unless `doc` gives one: nothing to register.
const planTurn = (steps, doc = {}, action = 'start') =>
  ({ action, kind: 'plan', data: { title: '部署 Qwen3-8B', endpoint: null, steps, ...doc } });

async function askForPlan(suite, turns, { message = '部署 Qwen3-8B', modelReplies } = {}) {
  await suite.service.signIn();
  await suite.service.arena.replaceScript({ turns });
  let chat = null;
  if (modelReplies) {
    await suite.service.chat.replaceScript({ routes: { '/v1/chat/completions': { replies: modelReplies } } });
  } else {
    chat = chatThroughArena(suite.service);
  }
  const opened = await openPage(suite.browser, suite.service, { stubs: chat ? { 'POST /agent/chat': chat } : {} });
  await waitView(opened.page, 'viewApp');
  await opened.page.fill('#input', message);
  await opened.page.press('#input', 'Enter');
  await opened.page.locator('.plan-card').waitFor();
  return { ...opened, chat };
}

async function giveConsent(page) {
  await page.locator('[data-plan-start]').click();
  await page.locator('.modal .btn:is(.primary, .danger)').click();
}

const sentToArena = async (service, action) => (await service.arena.requests())
  .map((r) => r.decoded && r.decoded.data).filter((d) => d && d.action === action);

const stepFolder = () => fs.mkdtempSync(path.join(os.tmpdir(), 'pxk-steps-'));

module.exports = { chatThroughArena, planTurn, askForPlan, giveConsent, sentToArena, stepFolder };
