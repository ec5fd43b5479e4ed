// `api`, the page's one way to the local service, against canned answers: what it sends, what it
// resolves, and the exact texts it rejects with.
const test = require('node:test');
const assert = require('node:assert/strict');
const { scriptContext } = require('../harness/script_context');

const TOKEN = 'ab'.repeat(24);
const UNREACHABLE = '连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从应用菜单重新打开 Pexara Deploy Helper';
const RESTARTED = '本地服务已经重启，这个窗口失效了。请关闭它，从应用菜单重新打开 Pexara Deploy Helper';

const json = (status, body) => () =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const text = (status, body) => () => new Response(body, { status, headers: { 'content-type': 'text/plain' } });
const fails = (error) => () => Promise.reject(error);

// A page context whose fetch answers with `answer`, recording what was asked and how many login
// checks the answers started.
function pageWith(answer, storage) {
  const calls = [];
  const ctx = scriptContext({
    localStorage: storage,
    fetch: async (url, init) => {
      calls.push({ url, init });
      return answer();
    },
  });
  ctx(`TOKEN = ${JSON.stringify(TOKEN)}; globalThis.loginChecks = 0;
       checkLogin = async () => { globalThis.loginChecks += 1; return false; };`);
  return { ctx, calls };
}

async function outcome(answer, storage) {
  const { ctx } = pageWith(answer, storage);
  try {
    return { value: await ctx('api("GET", "/x")'), checks: ctx('loginChecks') };
  } catch (e) {
    return { error: { message: e.message, status: e.status, code: e.code, name: e.name }, checks: ctx('loginChecks') };
  }
}

test('api resolves the JSON of a 2xx answer, or null when the body is not JSON', async () => {
  const cases = [
    [json(200, { a: [1, 'б'] }), { a: [1, 'б'] }],
    [text(200, 'not json'), null],
    [() => new Response(null, { status: 204 }), null],
  ];
  for (const [answer, want] of cases) {
    const got = await outcome(answer);
    assert.deepEqual(JSON.parse(JSON.stringify(got.value)), want);
  }
});

test('api rejects with the exact texts, statuses and codes of each failure', async () => {
  const cases = [
    ['unreachable', fails(new TypeError('Failed to fetch')), { message: UNREACHABLE, status: 0, code: null, name: 'Error' }, 0],
    ['wrong token', json(401, { error: { message: 'bad token' } }), { message: RESTARTED, status: 401, code: null, name: 'Error' }, 0],
    ['wrong token, plain text', text(401, 'Unauthorized'), { message: RESTARTED, status: 401, code: null, name: 'Error' }, 0],
    ['login required', json(401, { error: { message: '请先登录 Pexara Arena', code: 'login_required' } }),
      { message: '请先登录 Pexara Arena', status: 401, code: 'login_required', name: 'Error' }, 1],
    ['plain-text 422', text(422, 'Failed to deserialize the JSON body'), { message: 'HTTP 422', status: 422, code: null, name: 'Error' }, 0],
    ['error answer', json(409, { error: { message: '已有部署任务在进行：job-1' } }),
      { message: '已有部署任务在进行：job-1', status: 409, code: null, name: 'Error' }, 0],
    ['empty message', json(500, { error: { message: '' } }), { message: 'HTTP 500', status: 500, code: null, name: 'Error' }, 0],
    ['message not text', json(502, { error: { message: { x: 1 } } }), { message: 'HTTP 502', status: 502, code: null, name: 'Error' }, 0],
  ];
  for (const [name, answer, want, checks] of cases) {
    const got = await outcome(answer);
    assert.deepEqual(got.error, want, name);
    assert.equal(got.checks, checks, `${name}: login checks started`);
  }
});

test('api passes an abort on untouched', async () => {
  const abort = new DOMException('The operation was aborted.', 'AbortError');
  const got = await outcome(fails(abort));
  assert.equal(got.error.name, 'AbortError');
  assert.equal(got.error.message, 'The operation was aborted.');
});

test('api texts are English in an English page', async () => {
  const got = await outcome(fails(new TypeError('Failed to fetch')), { pxk_lang: 'en' });
  assert.equal(got.error.message,
    'Cannot reach the local service (it may have stopped or the app is updating). Close this window and reopen Pexara Deploy Helper from the applications menu');
});

test('api sends the token, and a JSON body only when one is given (an empty object counts)', async () => {
  const { ctx, calls } = pageWith(json(200, {}));
  await ctx('api("GET", "/login")');
  await ctx('api("POST", "/login/continue", {})');
  await ctx('api("PUT", "/settings", { language: "en" }, new AbortController().signal)');
  const seen = calls.map(({ url, init }) => ({
    url, method: init.method, headers: { ...init.headers }, body: init.body, signal: Boolean(init.signal),
  }));
  const auth = 'Bearer ' + TOKEN;
  assert.deepEqual(seen, [
    { url: '/api/v1/login', method: 'GET', headers: { Authorization: auth }, body: undefined, signal: false },
    { url: '/api/v1/login/continue', method: 'POST', headers: { Authorization: auth, 'Content-Type': 'application/json' }, body: '{}', signal: false },
    { url: '/api/v1/settings', method: 'PUT', headers: { Authorization: auth, 'Content-Type': 'application/json' }, body: '{"language":"en"}', signal: true },
  ]);
});
