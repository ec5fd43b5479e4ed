// Answers of the plan routes in the shapes the service gives them: plan and fix cards with their
// steps, step-run answers, and the conversation that shows a plan. Each builder takes the fields a
// test cares about and fills the rest.
const crypto = require('node:crypto');
const { sessionView, card } = require('./agent_views');

// A PlanStep; `run` null makes a manual step.
const step = (id, title, run, fields = {}) => {
  const s = { expect: '', id, needs_admin: false, title, ...fields };
  if (run !== null) s.run = run;
  return s;
};

const risk = (level, ...reasons) => ({ level, reasons });

// A plan card (SessionReply of pexararun.plan/v1) of `steps` with the plan document `doc`.
const planCard = (steps, doc = {}, fields = {}) => card('pexararun.plan/v1', {
  title: '部署 Qwen3-8B', summary: '用 llama.cpp 部署 Qwen3-8B。', engine: 'llama.cpp', model: 'Qwen3-8B',
  quantization: 'Q4_K_M', method: 'Vulkan', notes: [], sources: [],
  endpoint: { base_url: 'http://127.0.0.1:13406/v1', model: 'qwen3-8b', api_key: '' }, steps, ...doc,
}, { steps, ...fields });

// A fix card (pexararun.fix/v1): `fixes` as [{id, label, steps}], the steps with qualified ids.
const fixCard = (fixes, doc = {}, fields = {}) => card('pexararun.fix/v1', {
  diagnosis: '端口被占用。', sources: [], ...doc,
}, { fixes, summary: '', ...fields });

// Step-run answers.
const ran = (id, output = '') => ({ json: { error: null, fix: null, ok: true, run: { exit_code: 0, ok: true, output, seconds: 0.1, step_id: id } } });
const failedRun = (id, output, fix = null, exit = 1) => ({
  json: {
    error: `exit=Some(${exit})\n${output}`, fix, ok: false,
    run: { exit_code: exit, ok: false, output, seconds: 0.1, step_id: id },
  },
});
const needSource = (reachable) => ({ json: { need_source: true, ok: false, reachable } });

// The conversation whose one turn shows `cards`, following Pexara Arena session arena-1.
const planSession = (cards, fields = {}) =>
  sessionView([{ user: '部署 Qwen3-8B', reply: '方案如下。', cards }], { arena_session_id: 'arena-1', ...fields });

// "POST /arena/sessions/arena-1/steps/<id>/run", the route of a step run (the id URL-encoded).
const runKey = (id, sid = 'arena-1') => `POST /arena/sessions/${encodeURIComponent(sid)}/steps/${encodeURIComponent(id)}/run`;

// The step runs the page asked for, as [step id, body], in order.
const runRequests = (stub) => stub.requests.filter((r) => r.path.endsWith('/run'))
  .map((r) => [decodeURIComponent(r.path.split('/')[5]), r.body]);

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');

module.exports = { step, risk, planCard, fixCard, ran, failedRun, needSource, planSession, runKey, runRequests, sha256 };
