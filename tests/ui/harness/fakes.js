// The standalone fakes of the outside services (tests/fakes/bin: fake_arena, fake_chat_model), run
// as programs for one test file and scripted through their control API (tests/fakes/README.md).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildDir } = require('./paths');
const { waitUntil } = require('./wait');

// The client of one running fake's control API.
function fakeControl(origin) {
  async function call(method, what, body) {
    const response = await fetch(`${origin}/__fake/${what}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${origin}/__fake/${what}: ${answer.error}`);
    return answer;
  }
  return {
    origin,
    script: (changes) => call('POST', 'script', changes),
    replaceScript: (script) => call('PUT', 'script', script),
    requests: () => call('GET', 'requests'),
    release: (gate) => call('POST', 'release', { gate }),
    approve: (userCode) => call('POST', 'approve', userCode === undefined ? {} : { user_code: userCode }),
  };
}

// Starts fake `name` (with `script`, an object, when given; on `port` when given, else an
// ephemeral one) in folder `dir` and resolves its control client with `port` and `stop()`, once
// its port file is written. The fake ends by itself when this process does.
async function startFake(name, dir, script, port = 0) {
  const portFile = path.join(dir, `${name}.port`);
  fs.rmSync(portFile, { force: true });
  const args = ['--port-file', portFile, '--parent', String(process.pid), '--port', String(port)];
  if (script !== undefined) {
    const scriptFile = path.join(dir, `${name}.script.json`);
    fs.writeFileSync(scriptFile, JSON.stringify(script));
    args.push('--script', scriptFile);
  }
  const child = spawn(path.join(buildDir, 'fakes', name), args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await waitUntil(() => fs.existsSync(portFile) || child.exitCode !== null, `${name} to listen`);
  if (!fs.existsSync(portFile)) throw new Error(`${name} did not start: ${errors}`);
  const listening = Number(fs.readFileSync(portFile, 'utf8').trim());
  const control = fakeControl(`http://127.0.0.1:${listening}`);
  control.port = listening;
  control.stop = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
  };
  return control;
}

module.exports = { fakeControl, startFake };
