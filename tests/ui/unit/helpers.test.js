// The page's pure helpers, loaded from the page sources without a browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const { scriptContext } = require('../harness/script_context');

const page = scriptContext();
const HOSTILE = '"><img src=x onerror=window.__x=1>';
const TOKEN = '0123456789abcdef0123456789abcdef0123456789abcdef';

test('esc replaces the five markup characters and gives "" for null and undefined', () => {
  const esc = page('esc');
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['plain 文本', 'plain 文本'],
    [`<a href="x">'&'</a>`, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;'],
    [HOSTILE, '&quot;&gt;&lt;img src=x onerror=window.__x=1&gt;'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, String(input));
});

test('a text from Pexara Arena or a step shows its hidden characters as escapes; a command its line ends too', () => {
  // [text, as a text, as a command]
  const cases = [
    ['\u202etxt.exe\u202c', '\\u{202e}txt.exe\\u{202c}', '\\u{202e}txt.exe\\u{202c}'],
    ['a\u2066b\u2069 c\u200b\u200fd\ufeff', 'a\\u{2066}b\\u{2069} c\\u{200b}\\u{200f}d\\u{feff}', 'a\\u{2066}b\\u{2069} c\\u{200b}\\u{200f}d\\u{feff}'],
    ['\u001b[31m红\u001b[0m\u0007\u007f\u0085', '\\x1b[31m红\\x1b[0m\\x07\\x7f\\u{85}', '\\x1b[31m红\\x1b[0m\\x07\\x7f\\u{85}'],
    ['行一\r\n\t行二\r', '行一\r\n\t行二\r', '行一\\r\n\t行二\\r'],
    // An emoji's joiner stays in a text; a joiner elsewhere, and every joiner of a command, shows.
    ['👩\u200d💻 ❤\ufe0f\u200d🔥 👩🏽\u200d💻', '👩\u200d💻 ❤\ufe0f\u200d🔥 👩🏽\u200d💻', '👩\\u{200d}💻 ❤\ufe0f\\u{200d}🔥 👩🏽\\u{200d}💻'],
    ['a\u200db 👩\u200d \u200d💻', 'a\\u{200d}b 👩\\u{200d} \\u{200d}💻', 'a\\u{200d}b 👩\\u{200d} \\u{200d}💻'],
    ['C:\\Users\\张三 \u2014 “引号”', 'C:\\Users\\张三 \u2014 “引号”', 'C:\\Users\\张三 \u2014 “引号”'],
    [null, '', ''],
    [undefined, '', ''],
  ];
  const shown = page('shownText');
  for (const [input, text, command] of cases) {
    assert.equal(shown(input), text, JSON.stringify(input));
    assert.equal(shown(input, true), command, JSON.stringify(input));
    assert.equal(shown(shown(input)), text, `showing ${JSON.stringify(input)} again changes nothing`);
  }
  assert.equal(page('shownCommand')('x\u202ey\r'), shown('x\u202ey\r', true), 'a command is shown by the same rule');
});

test('initial is the first character of the trimmed name in upper case, else "?"', () => {
  const initial = page('initial');
  const cases = [
    ['alice', 'A'],
    ['  bob ', 'B'],
    ['ärger', 'Ä'],
    ['张三', '张'],
    ['😀 smile', '😀'],
    ['', '?'],
    ['   ', '?'],
    [undefined, '?'],
    [null, '?'],
  ];
  for (const [input, want] of cases) assert.equal(initial(input), want, String(input));
});

test('the token is taken only from "#token=" and exactly 48 lower-case hex digits', () => {
  const tokenFromHash = page('tokenFromHash');
  const cases = [
    ['#token=' + TOKEN, TOKEN],
    ['#token=' + TOKEN.toUpperCase(), null],
    ['#token=1a2B' + TOKEN.slice(4), null],
    ['#token=' + TOKEN + 'x', null],
    ['#token=' + TOKEN + '&next=1', null],
    ['#token=' + TOKEN.slice(1), null],
    ['#x=1&token=' + TOKEN, null],
    ['token=' + TOKEN, null],
    ['#token=', null],
    ['', null],
  ];
  for (const [hash, want] of cases) assert.equal(tokenFromHash(hash), want, hash);
});

test('only https addresses, or http on a loopback host, may be loaded into the sign-in pop-up', () => {
  const safeLoginUrl = page('safeLoginUrl');
  const cases = [
    ['https://github.com/login/device', 'https://github.com/login/device'],
    ['HTTPS://Example.COM/a?b=1', 'https://example.com/a?b=1'],
    ['http://127.0.0.1:4100/device?code=AB', 'http://127.0.0.1:4100/device?code=AB'],
    ['http://127.9.8.7/x', 'http://127.9.8.7/x'],
    ['http://localhost:9/x', 'http://localhost:9/x'],
    ['http://[::1]:9/x', 'http://[::1]:9/x'],
    ['http://example.com/device', ''],
    ['http://127.0.0.1.example.com/', ''],
    ['http://localhost.example.com/', ''],
    ['javascript:window.__x=1', ''],
    ['  JavaScript:window.__x=1', ''],
    ['data:text/html,<script>1</script>', ''],
    ['file:///etc/passwd', ''],
    ['/relative/device', ''],
    ['', ''],
    [null, ''],
    [{ href: 'https://x' }, ''],
  ];
  for (const [input, want] of cases) assert.equal(safeLoginUrl(input), want, String(input));
});

test('the pop-up is centred on the window and never placed left of or above the origin', () => {
  const popupPlace = page('popupPlace');
  const cases = [
    [[100, 50, 1280, 900], { left: 500, top: 150 }],
    [[0, 0, 300, 500], { left: 0, top: 0 }],
    [[-2000, 10, 800, 800], { left: 0, top: 60 }],
    [[0, 0, 481, 701], { left: 1, top: 1 }],
  ];
  for (const [args, want] of cases) assert.deepEqual({ ...popupPlace(...args) }, want, String(args));
});

test('a user code becomes one tile per character, a dash becoming an en-dash separator', () => {
  const codeParts = page('codeParts');
  const shown = (code) => codeParts(code).map((p) => (p.sep ? `[${p.text}]` : p.text)).join(' ');
  assert.equal(shown('ABCD-EFGH'), 'A B C D [–] E F G H');
  assert.equal(shown(''), '');
  assert.equal(shown(null), '');
});

test('an API key is shown by its last four characters at most', () => {
  const maskKey = page('maskKey');
  assert.equal(maskKey('sk-live-0123456789abcd'), '••••••••abcd');
  assert.equal(maskKey('short'), '••••••••');
});

test('the page language is English only for pxk_lang "en"; L picks the side', () => {
  for (const [stored, lang] of [['en', 'en'], ['EN', 'zh'], ['zh', 'zh'], [undefined, 'zh']]) {
    const ctx = scriptContext({ localStorage: stored === undefined ? {} : { pxk_lang: stored } });
    assert.equal(ctx('LANG'), lang, String(stored));
    assert.equal(ctx('L("中文", "English")'), lang === 'en' ? 'English' : '中文');
  }
});

test('the menu word follows the user agent', () => {
  const windows = scriptContext({ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
  assert.deepEqual([windows('MENU'), windows('MENU_EN')], ['开始菜单', 'the Start menu']);
  assert.deepEqual([page('MENU'), page('MENU_EN')], ['应用菜单', 'the applications menu']);
});

test('a theme choice resolves to a palette; "system" and unknown ids follow the browser', () => {
  const light = scriptContext({ prefersLight: true });
  const cases = [
    ['system', 'dark', 'light'],
    [null, 'dark', 'light'],
    ['bogus', 'dark', 'light'],
    ['night', 'night', 'night'],
    ['desert', 'desert', 'desert'],
  ];
  for (const [id, dark, lit] of cases) {
    assert.equal(page(`paletteOf(${JSON.stringify(id)})`), dark, String(id));
    assert.equal(light(`paletteOf(${JSON.stringify(id)})`), lit, String(id));
  }
  assert.equal(scriptContext({ localStorage: { pxk_theme: 'bogus' } })('themePref()'), 'system');
  assert.equal(scriptContext({ localStorage: { pxk_theme: 'dusk' } })('themePref()'), 'dusk');
});

test('the English table has its 154 rows, keys as they are matched, and English values', () => {
  const EN = page('EN');
  const rows = Object.entries(EN);
  assert.equal(rows.length, 154);
  for (const [zh, en] of rows) {
    assert.equal(zh, zh.trim(), `key ${zh} is matched after trimming`);
    assert.ok(en.trim(), `row ${zh} is empty`);
    assert.doesNotMatch(en, /\p{Script=Han}/u, `row ${zh} is not English`);
  }
});
