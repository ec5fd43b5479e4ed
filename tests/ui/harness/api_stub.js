// Stubs the local API (/api/v1/...) of every page of a browser context. Handlers are keyed by
// "METHOD /path" (the path below /api/v1, without the query); a handler is an answer or a
// function of the request giving one (or a promise of one). Answers:
//   { status, json }             a JSON body (status 200 by default)
//   { status, text }             a plain-text body
//   'unreachable'                the connection is refused
// Every request is recorded: { method, path, query, headers, body } (body parsed as JSON when it
// is). A request with no handler goes on to the service when `passThrough` is set (a service that
// answers the API itself); otherwise it gets a 404 and is recorded in `unexpected`.
async function stubApi(context, handlers = {}, passThrough = false) {
  const stub = { handlers: { ...handlers }, requests: [], unexpected: [] };
  stub.set = (key, handler) => {
    stub.handlers[key] = handler;
  };
  stub.count = (key) => stub.requests.filter((r) => `${r.method} ${r.path}` === key).length;
  await context.route(/\/api\/v1\//, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const raw = request.postData();
    let body = raw;
    try {
      body = raw === null ? null : JSON.parse(raw);
    } catch (e) {
      // not JSON: kept as text
    }
    const path = url.pathname.replace(/^\/api\/v1/, '');
    const seen = { method: request.method(), path, query: url.search, headers: await request.allHeaders(), body };
    stub.requests.push(seen);
    const key = `${seen.method} ${path}`;
    let answer = stub.handlers[key];
    if (typeof answer === 'function') answer = await answer(seen);
    if (answer === undefined && passThrough) return route.continue();
    if (answer === undefined) {
      stub.unexpected.push(key);
      answer = { status: 404, text: 'Not Found' };
    }
    if (answer === 'unreachable') return route.abort('connectionrefused');
    if ('json' in answer) {
      return route.fulfill({ status: answer.status || 200, contentType: 'application/json', body: JSON.stringify(answer.json) });
    }
    return route.fulfill({ status: answer.status || 200, contentType: 'text/plain; charset=utf-8', body: answer.text || '' });
  });
  return stub;
}

// Common answers of the sign-in state route.
const login = {
  signedOut: { json: { signed_in: false, app_session: false, offline: false, detail: null } },
  onPc: (user) => ({ json: { signed_in: true, app_session: false, offline: false, detail: { user } } }),
  confirmed: (user, offline = false) => ({ json: { signed_in: true, app_session: true, offline, detail: { user } } }),
};

module.exports = { stubApi, login };
