// Loads the page's head script, every declaring script (all but `boot`) and the settings of the
// build that the join wrote into a bare JavaScript context, for tests of the pure helpers without
// a browser. Only what the scripts read while declaring is stubbed: storage, the user agent and
// the colour-scheme query; the Web Crypto digest and TextEncoder are Node's own.
const vm = require('node:vm');
const { webcrypto } = require('node:crypto');
const { parts, sourceText, buildSettings } = require('./page_source');

function memoryStorage(entries) {
  const map = new Map(Object.entries(entries || {}));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

// options: localStorage entries, userAgent, prefersLight, fetch.
function scriptContext(options = {}) {
  const sandbox = {
    localStorage: memoryStorage(options.localStorage),
    sessionStorage: memoryStorage(),
    navigator: { userAgent: options.userAgent || 'Mozilla/5.0 (X11; Linux x86_64)' },
    matchMedia: (query) => ({
      matches: query === '(prefers-color-scheme: light)' && Boolean(options.prefersLight),
      addEventListener() {},
    }),
    document: { documentElement: { setAttribute() {}, lang: 'zh-CN' } },
    URL,
    Response,
    TextEncoder,
    crypto: webcrypto,
    AbortController,
    setTimeout,
    fetch: options.fetch || (() => Promise.reject(new TypeError('no fetch in this context'))),
  };
  const context = vm.createContext(sandbox);
  for (const { kind, file } of parts()) {
    if (kind === 'head' || kind === 'script') vm.runInContext(sourceText(file), context, { filename: file });
  }
  vm.runInContext(buildSettings(), context, { filename: 'build_settings.js' });
  // Names declared with const/let live in the context's script scope: reach them by evaluation.
  return (expression) => vm.runInContext(expression, context);
}

module.exports = { scriptContext };
