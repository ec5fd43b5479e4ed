// Debian's chromium, driven by playwright-core: headless, with background networking, component
// updates and sync switched off. No browser is ever downloaded: the one on PATH is used (or the
// one PXK_CHROMIUM names).
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { shotsDir } = require('./paths');

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch (e) {
      // not in this folder
    }
  }
  return null;
}

// Debian's /usr/bin/chromium is a launcher script that adds extension and API-key settings from
// /etc/chromium.d; a test browser runs the binary it starts, without them.
function chromiumExecutable() {
  if (process.env.PXK_CHROMIUM) return process.env.PXK_CHROMIUM;
  const found = onPath('chromium');
  if (!found) throw new Error('chromium is not on PATH: run scripts/install-deps');
  const real = fs.realpathSync(found);
  const head = fs.readFileSync(real, { encoding: 'latin1' }).slice(0, 2);
  const debianBinary = path.join(path.dirname(real), '..', 'lib', 'chromium', 'chromium');
  return head === '#!' && fs.existsSync(debianBinary) ? debianBinary : real;
}

function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumExecutable(),
    headless: true,
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-default-apps',
      '--no-first-run',
      // A desktop-sized screen: headless chromium's own is 800×600, which clamps pop-ups.
      '--screen-info={1920x1080}',
    ],
  });
}

// A page's uncaught errors and its policy violations, for a test to assert there were none.
function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content.Security.Policy/i.test(m.text())) problems.push(`policy: ${m.text()}`);
  });
  return problems;
}

async function shot(page, name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`) });
}

module.exports = { launchBrowser, watchProblems, shot };
