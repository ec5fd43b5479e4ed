// Waiting for a state of the test's own world (a file written, a request recorded): polls the
// condition (a function, or an async one) every 10 ms until it holds, failing after `timeout` ms
// with what was awaited.
async function waitUntil(condition, what, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

module.exports = { waitUntil };
