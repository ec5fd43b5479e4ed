// The assistant's chat route for page tests on the real service, until the service answers it
// itself: a stand-in for POST /api/v1/agent/chat that opens a Pexara Arena session through the
// real service's POST /api/v1/arena/sessions (with the page's own token; the fake Arena answers as
// scripted) and answers the page with a one-turn view around the service's SessionReply. The plan
// and its steps are then in the service's caches, so every step run, report, register and removed
// the page sends goes to the real service. Later messages of the conversation get a text turn.
//
//   chatThroughArena(service, { followUp, removal }) → the handler of 'POST /agent/chat'
//     followUp  the text of the later turns (default "好的。")
//     removal   the session is a removal conversation: the stand-in leaves in the session's
//               record what the assistant's removal tool would have sent (the situation's
//               purpose "remove", which the removed route reads)
//     .sessions the Pexara Arena session ids it opened, in order
// and the steps of a test around it:
//   planTurn(steps, doc, action)   the fake Arena's turn answering `action` with a plan
//   askForPlan(suite, turns, chatOptions)  the app signed in, the fake scripted with `turns`, a
//                  deployment asked for in the chat; resolves openPage's answer and `chat` once the
//                  plan card is drawn
//   giveConsent(page)  starts the shown plan and agrees in its dialog
//   sentToArena(service, action)  the data parts the service sent the fake Arena with `action`
//   stepFolder()   a new temporary folder, the only place a test's shell steps touch
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { oneTurn } = require('./agent_views');
const { openPage, waitView } = require('./session');

// Appends to session `sid`'s record (one JSON object a line, the newest last) a copy whose
// situation is that of a removal conversation.
function markRemoval(service, sid) {
  const file = path.join(service.home, 'arena-sessions', `${sid.replace(/[^A-Za-z0-9-]/g, '_')}.jsonl`);
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter((line) => line.trim() !== '');
  const record = JSON.parse(lines[lines.length - 1]);
  record.current_state = { ...record.current_state, purpose: 'remove' };
  fs.appendFileSync(file, JSON.stringify(record) + '\n');
}

function chatThroughArena(service, { followUp = '好的。', removal = false } = {}) {
  let turns = 0;
  let sid = null;
  const handler = async (seen) => {
    const turn = turns++;
    const view = { turn, turn_count: turns, title: '对话' };
    if (sid !== null) return { json: oneTurn({ ...view, arena_session_id: sid, reply: followUp }) };
    const answer = await fetch(`${service.url}/api/v1/arena/sessions`, {
      method: 'POST',
      headers: { authorization: seen.headers.authorization, 'content-type': 'application/json' },
      body: JSON.stringify({ need: seen.body.message }),
    });
    const reply = await answer.json();
    if (!answer.ok) return { status: answer.status, json: reply };
    sid = reply.session_id;
    handler.sessions.push(sid);
    if (removal) markRemoval(service, sid);
    return { json: oneTurn({ ...view, arena_session_id: sid, reply: '方案如下。', cards: [reply] }) };
  };
  handler.sessions = [];
  return handler;
}

// Without an endpoint unless `doc` gives one: nothing to register.
const planTurn = (steps, doc = {}, action = 'start') =>
  ({ action, kind: 'plan', data: { title: '部署 Qwen3-8B', endpoint: null, steps, ...doc } });

async function askForPlan(suite, turns, chatOptions) {
  await suite.service.signIn();
  await suite.service.arena.replaceScript({ turns });
  const chat = chatThroughArena(suite.service, chatOptions);
  const opened = await openPage(suite.browser, suite.service, { stubs: { 'POST /agent/chat': chat } });
  await waitView(opened.page, 'viewApp');
  await opened.page.fill('#input', '部署 Qwen3-8B');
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
