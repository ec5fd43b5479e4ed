// The joined page, its policy and its settings of the build as the join wrote them, and the source
// pieces in page order.
const fs = require('node:fs');
const path = require('node:path');
const { uiBuildDir, uiSourceDir } = require('./paths');

function readBuilt(name) {
  const file = path.join(uiBuildDir, name);
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing: build the pxk_ui target first (or set PXK_UI_DIR)`);
  }
  return fs.readFileSync(file, 'utf8');
}

const pageHtml = () => readBuilt('page.html');
const pagePolicy = () => readBuilt('csp.txt').trim();
const buildSettings = () => readBuilt('build_settings.js');

// The texts of the document's inline <script> elements, in document order.
function inlineScripts(html) {
  return [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

// parts.txt as [{kind, file}], in page order.
function parts() {
  return fs.readFileSync(path.join(uiSourceDir, 'parts.txt'), 'utf8')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const [kind, file] = line.split(/\s+/);
      return { kind, file };
    });
}

const sourceText = (file) => fs.readFileSync(path.join(uiSourceDir, file), 'utf8');

module.exports = { pageHtml, pagePolicy, buildSettings, inlineScripts, parts, sourceText };
