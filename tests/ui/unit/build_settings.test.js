// The page's settings of the build: the join writes them as one script piece declaring BUILD,
// each value exactly as given (quotes and backslashes included), and refuses a value that would
// end the inline script.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { spawnSync } = require('node:child_process');
const { repo, uiSourceDir } = require('../harness/paths');
const { pageHtml } = require('../harness/page_source');

// Joins the page into a temporary folder with these settings; {status, stderr, build, page}.
function join(settings) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pxk-ui-'));
  try {
    const args = [`-DUI_SOURCE_DIR=${uiSourceDir}`, `-DUI_BINARY_DIR=${dir}`,
      ...Object.entries(settings).map(([k, v]) => `-D${k}=${v}`), '-P', path.join(repo, 'cmake', 'ui_page.cmake')];
    const r = spawnSync('cmake', args, { encoding: 'utf8' });
    const read = (name) => (fs.existsSync(path.join(dir, name)) ? fs.readFileSync(path.join(dir, name), 'utf8') : null);
    return { status: r.status, stderr: r.stderr, build: read('build_settings.js'), page: read('page.html') };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const SETTINGS = {
  UI_ARENA_ORIGIN: 'https://arena.example',
  UI_SOURCE_URL: 'https://git.example/a"b\\c',
  UI_LLM_EXAMPLE_URL: 'https://api.example/v1',
  UI_INTEGRATED_GPU_NAMES: '880M|Norvane "Graphics"',
};

test('the settings reach the page as BUILD, each value as given', () => {
  const joined = join(SETTINGS);
  assert.equal(joined.status, 0, joined.stderr);
  const context = vm.createContext({});
  vm.runInContext(joined.build, context);
  assert.equal(vm.runInContext('JSON.stringify(BUILD)', context), JSON.stringify({
    arena_origin: 'https://arena.example',
    integrated_gpus: ['880M', 'Norvane "Graphics"'],
    llm_example: 'https://api.example/v1',
    source_url: 'https://git.example/a"b\\c',
  }));
  assert.ok(joined.page.includes(joined.build), 'the piece is part of the body script');
  assert.ok(pageHtml().includes('const BUILD = {'), 'the build\'s own page declares BUILD');
});

test('a setting that would end the inline script fails the join', () => {
  for (const bad of ['https://x.example/</script>', 'https://x.example/<!--']) {
    const joined = join({ ...SETTINGS, UI_SOURCE_URL: bad });
    assert.notEqual(joined.status, 0, bad);
    assert.match(joined.stderr, /a setting of the build holds/, bad);
  }
});
