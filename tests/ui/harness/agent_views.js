// Answers of the assistant's routes in the shapes the service gives them: the one-turn view of a
// chat turn, the whole view of a conversation, its turn views and the reply cards. Each builder
// takes the fields a test cares about and fills the rest.
const { login } = require('./api_stub');

const AGENT = { base_url: 'http://127.0.0.1:9/v1', model: 'qwen3-4b', source: 'byok' };

// POST /agent/chat
const oneTurn = (fields = {}) => ({
  agent: AGENT, arena_session_id: null, cards: [], forked_from: null, notice: null, replay_pending: false,
  reply: '', session_id: 'ag-1', stage: null, title: '对话', turn: 0, turn_count: 1, ...fields,
});

// An element of a whole view's `turns`.
const turnView = (fields = {}) => ({
  action: null, agent: AGENT, cards: [], notice: null, rating: null, reply: '', turn: 0, user: '', ...fields,
});

// GET /agent/sessions/{id}, restore and fork; the turns numbered in order unless they say.
const sessionView = (turns = [], fields = {}) => ({
  arena_session_id: null, forked_from: null, replay_pending: false, session_id: 'ag-1', stage: null,
  title: '对话', turn_count: turns.length, turns: turns.map((t, i) => turnView({ turn: i, ...t })), ...fields,
});

// A reply card (SessionReply) of `schema` with the reply document `result`.
const card = (schema, result = {}, fields = {}) => ({
  admin: true, fixes: [], platform: 'windows', result: { schema, ...result }, schema,
  session_id: 'arena-1', state: 'completed', steps: [], summary: '', ...fields,
});

// GET /agent/sessions
const sessionList = (...items) => ({
  json: { sessions: items.map(([id, title], i) => ({ forked_from: null, id, title, turns: 1, updated: 1000 - i })) },
});

// The stubs of a signed-in page with no stored conversations and no local services.
const appStubs = (more = {}) => ({
  'GET /login': login.confirmed({ display_name: 'Ada Lovelace' }),
  'GET /settings': { json: { language: 'zh' } },
  'GET /agent/sessions': sessionList(),
  'GET /deployments': { json: { deployments: [] } },
  ...more,
});

// A promise with its resolver, for an answer the test releases.
function held() {
  let release;
  const promise = new Promise((resolve) => {
    release = resolve;
  });
  return { promise, release };
}

module.exports = { AGENT, oneTurn, turnView, sessionView, card, sessionList, appStubs, held };
