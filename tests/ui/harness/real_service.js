// The real local service for the page tests: `pxk serve` of the build in a temporary data home,
// beside the fake Pexara Arena and the fake chat model (tests/fakes/bin), which it is pointed at
// through its environment. It gives the shape of service.js:
//   { url, token, answersApi: true, pageUrl(fragment), stop() }
// and adds
//   home            the data home (daemon.json, settings.json, conversations …)
//   arena, chat     the control clients of the two fakes (fakes.js)
//   shutdown()      stops the service the way the page would (POST /api/v1/shutdown) and waits for
//                   its end; the fakes stay
//   restart()       starts the service again on the same port in the same home: a new token,
//                   which url and token then name
//   stopArena(), startArena()  take the fake Pexara Arena away and bring it back on its port
//   arenaCreds, agentUrl  the Pexara Arena login file (arena.json) the service reads, and the
//                   agent address its records name
//   storeArenaLogin()  writes the login a console sign-in would leave (the fake's token)
//   signIn()        that login, confirmed for the page's app view ("使用此账号继续")
//   root            the temporary folder: the service's working folder, where plan steps run
//   environment     the variables of the serviceEnvironment option
// Options: { settings } written as settings.json before the start; { arenaScript, chatScript }
// the fakes' first scripts; { serviceEnvironment } more variables of the service's environment
// (an object, or a function resolving one, called once before the start). With `settings` left
// out the assistant's own model is the fake chat model.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('./paths');
const { startFake } = require('./fakes');
const { waitUntil } = require('./wait');

// What the service sees of this machine: only the temporary folder, the fakes, no proxy and no
// Pexara Arena login of the user's.
function serviceEnvironment(root, arena, more) {
  const env = { ...process.env };
  for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY',
    'PEXARA_ARENA_TOKEN', 'PEXARA_ARENA_AGENT_URL', 'PXK_RC_KEY']) delete env[name];
  return {
    ...env,
    no_proxy: '*',
    NO_PROXY: '*',
    HOME: root,
    PXK_HOME: path.join(root, 'home'),
    PEXARA_ARENA_CONFIG_DIR: path.join(root, 'arena-config'),
    PXK_ARENA_ORIGIN: arena.origin,
    PXK_ARENA_AGENT_URL: `${arena.origin}/a2a`,
    ...more,
  };
}

const readDiscovery = (home) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, 'daemon.json'), 'utf8'));
  } catch (e) {
    return null; // not written (yet), or gone
  }
};

// A loopback port that nothing listened on a moment ago, from the system's ephemeral range.
async function unusedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Runs `pxk serve` (on `port` when given) until its daemon.json names a token other than
// `previous`; resolves { child, exited, discovery }.
async function runServe(env, port, previous) {
  const args = port ? ['serve', '--port', String(port)] : ['serve'];
  const child = spawn(path.join(buildDir, 'pxk'), args, { env, cwd: env.HOME, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let discovery = null;
  await waitUntil(() => {
    const found = readDiscovery(env.PXK_HOME);
    if (found && found.token !== previous && found.pid === child.pid) discovery = found;
    return discovery !== null || child.exitCode !== null;
  }, 'pxk serve to publish daemon.json', 15000);
  if (!discovery) throw new Error(`pxk serve did not start: ${errors}`);
  return { child, exited, discovery };
}

async function startRealService(options = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pxk-page-'));
  const arena = await startFake('fake_arena', root, options.arenaScript);
  const chat = await startFake('fake_chat_model', root, options.chatScript);
  const more = typeof options.serviceEnvironment === 'function' ? await options.serviceEnvironment() : options.serviceEnvironment;
  const environment = more || {};
  const env = serviceEnvironment(root, arena, environment);
  fs.mkdirSync(env.PXK_HOME, { mode: 0o700 });
  const settings = options.settings || {
    language: 'zh', agent_llm: { base_url: `${chat.origin}/v1`, api_key: '', model: 'fake-model' },
  };
  fs.writeFileSync(path.join(env.PXK_HOME, 'settings.json'), JSON.stringify(settings, null, 2), { mode: 0o600 });

  // A port of its own, away from the search every other service on this machine starts with: a
  // port freed by shutdown() would otherwise go to the next service started beside this one.
  let run = await runServe(env, await unusedPort(), null);
  const service = {
    answersApi: true,
    root,
    environment,
    home: env.PXK_HOME,
    arenaCreds: path.join(env.PEXARA_ARENA_CONFIG_DIR, 'arena.json'),
    agentUrl: env.PXK_ARENA_AGENT_URL,
    arena,
    chat,
    pageUrl: (fragment = '') => `${service.url}/ui${fragment}`,
  };
  const publish = () => {
    service.url = run.discovery.url;
    service.token = run.discovery.token;
  };
  publish();

  service.shutdown = async () => {
    if (run.child.exitCode === null) {
      try {
        await fetch(`${service.url}/api/v1/shutdown`, { method: 'POST', headers: { authorization: `Bearer ${service.token}` } });
      } catch (e) {
        run.child.kill('SIGTERM'); // it did not answer: ended the hard way
      }
    }
    await run.exited;
  };
  service.restart = async () => {
    await service.shutdown();
    run = await runServe(env, Number(new URL(service.url).port), service.token);
    publish();
  };
  service.storeArenaLogin = () => {
    fs.mkdirSync(path.dirname(service.arenaCreds), { recursive: true, mode: 0o700 });
    fs.writeFileSync(service.arenaCreds, JSON.stringify({ agent_url: service.agentUrl, token: 'arena-token-1' }), { mode: 0o600 });
  };
  service.signIn = async () => {
    service.storeArenaLogin();
    const answer = await fetch(`${service.url}/api/v1/login/continue`, { method: 'POST', headers: { authorization: `Bearer ${service.token}` } });
    if (!answer.ok) throw new Error(`POST /api/v1/login/continue: HTTP ${answer.status}`);
  };
  service.stopArena = () => service.arena.stop();
  service.startArena = async () => {
    service.arena = await startFake('fake_arena', root, options.arenaScript, service.arena.port);
  };
  service.stop = async () => {
    await service.shutdown();
    await Promise.all([service.arena.stop(), chat.stop()]);
    fs.rmSync(root, { recursive: true, force: true });
  };
  return service;
}

module.exports = { startRealService, unusedPort };
