// Assistant conversations in the real service's data home (<home>/conversations/<id>.json, one
// compact Session per file, the form the service writes and reads), so that a page test can start
// from stored conversations and read back what the service kept: the conversation files and the
// ratings of feedback.jsonl.
const fs = require('node:fs');
const path = require('node:path');

const folder = (home) => path.join(home, 'conversations');

// An agent state with every key (the file form writes absent values as null).
const agentState = (fields = {}) => ({
  messages: [], arena_sid: null, arena_kind: null, stage: null, notes: [], arena_log: [], arena_entry: null,
  rebuild: null, ...fields,
});

// A stored turn: `user` and `reply` as given, the rest filled.
const storedTurn = (fields = {}) => ({
  user: '', action: null, reply: '', cards: [], notice: null, agent: null, rating: null, at: 1700000000, ...fields,
});

// A stored conversation with one checkpoint per turn (empty states unless `checkpoints` says: the
// page never sees them).
function storedSession({ id, title, updated = 1700000000, turns = [], ...rest }) {
  return {
    id, title, created: 1700000000, updated, forked_from: null, state: agentState(),
    turns: turns.map(storedTurn), checkpoints: turns.map(() => agentState()), ...rest,
  };
}

// Writes the conversation's file as the service would have left it (a user-only folder and file).
function storeConversation(home, session) {
  fs.mkdirSync(folder(home), { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(folder(home), `${session.id}.json`), JSON.stringify(session), { mode: 0o600 });
}

// The stored conversation, or null when it has no file.
function readConversation(home, id) {
  try {
    return JSON.parse(fs.readFileSync(path.join(folder(home), `${id}.json`), 'utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
}

// The ids of the stored conversations, sorted.
const storedIds = (home) => (fs.existsSync(folder(home)) ? fs.readdirSync(folder(home)) : [])
  .filter((name) => name.endsWith('.json')).map((name) => name.slice(0, -5)).sort();

// The lines of feedback.jsonl, each parsed; [] before the first rating.
function feedbackLines(home) {
  const file = path.join(home, 'feedback.jsonl');
  if (!fs.existsSync(file)) return [];
  const text = fs.readFileSync(file, 'utf8');
  if (!text.endsWith('\n')) throw new Error(`feedback.jsonl does not end with a line feed: ${JSON.stringify(text)}`);
  return text.slice(0, -1).split('\n').map((line) => JSON.parse(line));
}

module.exports = { agentState, storedSession, storeConversation, readConversation, storedIds, feedbackLines };
