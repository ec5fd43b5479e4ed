'use strict'; // the whole body script: this file comes first
// The shell every other part of the page hangs on: the views, the tabs, `api` (the one way to the
// local service), dialogs, toasts, copy fields and the escaping helper.
//
// Markup rule: text from the service or the user reaches the page through textContent, or
// through `esc` into element content or a quoted attribute, or through a renderer that escapes
// first. Nothing else builds markup from outside text.

// Extension points. Each part registers here what it adds to the shell; boot.js runs them.
//   wire    run once at load, before the token is read: event handlers of the part's elements
//   load    run at load after the token capture (drawing that needs no service call)
//   start   run after every successful sign-in; not awaited, each catches its own errors
//   tabs    tab name -> loader run when the tab is selected
//   settings  opens the settings dialog (the gear buttons, `data-settings`)
const hooks = { wire: [], load: [], start: [], tabs: {}, settings: null };

const VIEWS = ['viewBoot', 'viewGate', 'viewLogin', 'viewApp'];
const TABS = ['chat', 'services', 'machine'];

// The platform's menu, named in every "reopen from the menu" hint.
const ON_WINDOWS = String(navigator.userAgent).includes('Windows');
const MENU = ON_WINDOWS ? '开始菜单' : '应用菜单';
const MENU_EN = ON_WINDOWS ? 'the Start menu' : 'the applications menu';

// The token from the address: exactly "#token=" and 48 lower-case hex digits, else none.
function tokenFromHash(hash) {
  const m = /^#token=([0-9a-f]{48})$/.exec(String(hash));
  return m ? m[1] : null;
}

let TOKEN = '';

function $(id) {
  return document.getElementById(id);
}

// Text for element content or a quoted attribute value.
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));
}

// Characters that would make a text look other than it is: controls (but tab and line feed), and
// the invisible marks that join, hide or reorder text.
const HIDDEN_CHARS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

// A text from Pexara Arena or from a step as the page shows it (null and undefined are empty):
// each hidden character written as an escape (CR "\r", other C0 controls and DEL "\x1b", the rest
// "\u{202e}"), so that a reordering mark cannot show "txt.exe" as "exe.txt" and an escape sequence
// stays visible. Tabs and line feeds stay as they are, and so do carriage returns unless
// `command` is set: a command shows every character that will run. The result holds no hidden
// character, so showing it again changes nothing. Outside a command, a zero-width joiner between
// two pictographs stays: it is what joins an emoji sequence (👩‍💻) and reorders nothing.
function shownText(value, command = false) {
  if (value === null || value === undefined) return '';
  return String(value).replace(HIDDEN_CHARS, (c, at, text) => {
    const code = c.charCodeAt(0);
    if (c === '\r') return command ? '\\r' : c;
    if (c === '\u200d' && !command && joinsPictographs(text, at)) return c;
    const hex = code.toString(16).padStart(2, '0');
    return code < 0x80 ? '\\x' + hex : `\\u{${hex}}`;
  });
}

// Whether the joiner at `at` stands between two pictographs (the first may carry an emoji
// presentation selector or a skin tone).
function joinsPictographs(text, at) {
  return /\p{Extended_Pictographic}[\ufe0f\u{1f3fb}-\u{1f3ff}]?$/u.test(text.slice(Math.max(0, at - 4), at)) &&
    /^\p{Extended_Pictographic}/u.test(text.slice(at + 1, at + 3));
}

function initial(name) {
  const s = typeof name === 'string' ? name.trim() : '';
  if (!s) return '?';
  return String.fromCodePoint(s.codePointAt(0)).toUpperCase();
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Markup of one icon of the sprite.
function icon(name) {
  return `<svg class="ic" aria-hidden="true"><use href="#i-${name}"/></svg>`;
}

function show(view) {
  for (const v of VIEWS) $(v).hidden = v !== view;
}

function go(tab) {
  for (const b of document.querySelectorAll('[data-tab]')) {
    const on = b.dataset.tab === tab;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const t of TABS) $('tab-' + t).hidden = t !== tab;
  window.scrollTo(0, 0);
  const loader = hooks.tabs[tab];
  if (loader) loader();
}

function apiError(message, status, code) {
  const e = new Error(message);
  e.status = status;
  e.code = code === undefined ? null : code;
  return e;
}

function errorCode(body) {
  return body && body.error && typeof body.error.code === 'string' ? body.error.code : null;
}

// Reads an answer's body as JSON: null when it is not JSON. An abort while reading is passed on.
async function jsonOrNull(response) {
  try {
    return await response.json();
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    return null;
  }
}

// Calls the local service: `path` is below /api/v1. Resolves the answer's JSON (null when the
// body is not JSON); rejects with an Error carrying `status` and `code`, or with the browser's
// AbortError untouched when `signal` aborts.
async function api(method, path, body, signal) {
  const headers = { Authorization: 'Bearer ' + TOKEN };
  const init = { method, headers, signal };
  if (body !== undefined && body !== null) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let r;
  try {
    r = await fetch('/api/v1' + path, init);
  } catch (e) {
    if (e && e.name === 'AbortError') throw e;
    throw apiError(L(
      `连不上本地服务（可能已停止或程序正在升级）。请关闭这个窗口，从${MENU}重新打开 Pexara Deploy Helper`,
      `Cannot reach the local service (it may have stopped or the app is updating). Close this window and reopen Pexara Deploy Helper from ${MENU_EN}`,
    ), 0, null);
  }
  if (r.status === 401) {
    const peek = await jsonOrNull(r.clone());
    if (errorCode(peek) !== 'login_required') {
      throw apiError(L(
        `本地服务已经重启，这个窗口失效了。请关闭它，从${MENU}重新打开 Pexara Deploy Helper`,
        `The local service restarted and this window is no longer valid. Close it and reopen Pexara Deploy Helper from ${MENU_EN}`,
      ), 401, errorCode(peek));
    }
  }
  const data = await jsonOrNull(r);
  if (!r.ok) {
    const message = data && data.error && typeof data.error.message === 'string' && data.error.message
      ? data.error.message
      : 'HTTP ' + r.status;
    const code = errorCode(data);
    if (code === 'login_required') checkLogin().catch(() => {});
    throw apiError(message, r.status, code);
  }
  return data;
}

function toast(text, bad) {
  const t = document.createElement('div');
  t.className = bad ? 'toast bad' : 'toast';
  t.innerHTML = icon(bad ? 'x' : 'check');
  const span = document.createElement('span');
  span.textContent = shownText(text);
  t.append(span);
  $('toasts').append(t);
  setTimeout(() => t.remove(), 2600);
}

// Open dialogs, the newest last: Escape answers the newest only.
const openModals = [];

// Shows a dialog box built by `fill` (which receives the box element and appends to it, and a
// function that closes the dialog resolving its argument); each element carrying data-i resolves
// values[data-i]. A click on the layer outside the box, or Escape, resolves `cancel`. The focus
// goes to the first primary or danger button. `wide` makes the wider box of the settings dialog.
function modal(fill, values, cancel, wide) {
  return new Promise((resolve) => {
    const layer = document.createElement('div');
    layer.className = 'modal-layer';
    const box = document.createElement('div');
    box.className = wide ? 'modal wide' : 'modal';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    layer.append(box);
    const entry = {}; // this dialog's place in openModals
    function done(value) {
      const at = openModals.indexOf(entry);
      if (at >= 0) openModals.splice(at, 1);
      document.removeEventListener('keydown', onKey, true);
      layer.remove();
      resolve(value);
    }
    function onKey(e) {
      if (e.key === 'Escape' && openModals[openModals.length - 1] === entry) {
        e.preventDefault();
        done(cancel);
      }
    }
    fill(box, done);
    layer.addEventListener('click', (e) => {
      if (e.target === layer) return done(cancel);
      const b = e.target.closest('[data-i]');
      if (b && box.contains(b)) done(values[Number(b.dataset.i)]);
    });
    document.addEventListener('keydown', onKey, true);
    openModals.push(entry);
    document.body.append(layer);
    const first = box.querySelector('.btn.primary, .btn.danger');
    if (first) first.focus();
  });
}

function dialogButton(label, index, style) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = style ? 'btn ' + style : 'btn';
  b.dataset.i = String(index);
  b.textContent = label;
  return b;
}

function dialogHead(box, title, body) {
  const h = document.createElement('h2');
  h.textContent = title;
  box.append(h);
  if (body) {
    const p = document.createElement('p');
    p.textContent = body;
    box.append(p);
  }
}

// A yes/no dialog: resolves true for the confirm button, false otherwise.
function ask({ title, body = '', code = '', ok = '确认', danger = false }) {
  return modal((box) => {
    dialogHead(box, title, body);
    if (code) {
      const pre = document.createElement('pre');
      pre.className = 'term';
      pre.textContent = code;
      box.append(pre);
    }
    const row = document.createElement('div');
    row.className = 'modal-buttons';
    row.append(dialogButton('取消', 0), dialogButton(ok, 1, danger ? 'danger' : 'primary'));
    box.append(row);
  }, [false, true], false);
}

// A choice dialog: resolves the chosen option's value, or null.
function askChoice({ title, body = '', options = [] }) {
  return modal((box) => {
    dialogHead(box, title, body);
    const row = document.createElement('div');
    row.className = 'modal-buttons';
    row.append(dialogButton('取消', 0));
    options.forEach((o, i) => {
      row.append(dialogButton(o.label, i + 1, o.danger ? 'danger' : o.primary ? 'primary' : ''));
    });
    box.append(row);
  }, [null, ...options.map((o) => o.value)], null);
}

// API keys shown in copy fields: the copy button names an entry here, so a key never stands in
// the page's markup.
const copySecrets = new Map();
let copySecretSeq = 0;

// The shown form of an API key: its last four characters at most, the rest dots.
function maskKey(key) {
  const s = String(key);
  const tail = s.length > 8 ? s.slice(-4) : '';
  return '••••••••' + tail;
}

// Drops the keys whose copy buttons have left the page.
function pruneCopySecrets() {
  for (const id of copySecrets.keys()) {
    if (!document.querySelector(`[data-copy-key="${id}"]`)) copySecrets.delete(id);
  }
}

// Markup of a one-line field showing `text` (shownText, cut with an ellipsis, the whole text as
// tooltip) and a copy button that copies the text as it is. With `secret`, the field shows the key masked and without tooltip, and its
// button copies the whole key from the script-side map.
function copyField(text, secret) {
  const value = text === null || text === undefined ? '' : String(text);
  const button = (attr) =>
    `<button type="button" class="icon-btn" title="复制" ${attr}>${icon('copy')}</button>`;
  if (secret) {
    if (copySecrets.size >= 32) pruneCopySecrets();
    const id = 'k' + ++copySecretSeq;
    copySecrets.set(id, value);
    return `<span class="copyfield"><span class="cf-text">${esc(maskKey(value))}</span>${button(`data-copy-key="${id}"`)}</span>`;
  }
  const shown = esc(shownText(value));
  return `<span class="copyfield"><span class="cf-text" title="${shown}">${shown}</span>${button(`data-copy="${esc(value)}"`)}</span>`;
}

function copyText(text) {
  navigator.clipboard.writeText(text).then(
    () => toast('已复制'),
    () => toast('复制失败，请手动选中复制', true),
  );
}

// One document-wide click handler for the marked elements: data-copy, data-copy-key, data-goto,
// data-tab and data-settings.
function wireShell() {
  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    const copy = el.closest('[data-copy]');
    if (copy) return copyText(copy.dataset.copy);
    const key = el.closest('[data-copy-key]');
    if (key) {
      const secret = copySecrets.get(key.dataset.copyKey);
      if (secret !== undefined) copyText(secret);
      return;
    }
    const target = el.closest('[data-goto], [data-tab]');
    if (target) return go(target.dataset.goto || target.dataset.tab);
    if (el.closest('[data-settings]') && hooks.settings) hooks.settings();
  });
}

// Start-up after a successful sign-in (also after a later sign-in).
function start() {
  for (const f of hooks.start) f();
}

// The gate after a failed first login check.
function showGateError(e) {
  const message = e && e.message ? String(e.message) : String(e);
  const named = ['开始菜单', '应用菜单', 'Start menu', 'applications menu'].some((m) => message.includes(m));
  $('gateTitle').textContent = '连不上本地服务';
  $('gateLine').textContent = named ? message : message + L(
    `。请从${MENU}重新打开“Pexara Deploy Helper”。`,
    `. Reopen “Pexara Deploy Helper” from ${MENU_EN}.`,
  );
  show('viewGate');
}

// The gate's heading names the platform's menu; the markup's text is the Windows one.
function gateHeading() {
  if (!ON_WINDOWS) {
    $('gateTitle').textContent = L(
      `请从${MENU}打开“Pexara Deploy Helper”`,
      `Open “Pexara Deploy Helper” from ${MENU_EN}`,
    );
  }
}

// Moves a token from the address into the tab's session storage and takes it out of the address
// bar and the history. The token in use is then the stored one, or none.
function captureToken() {
  const t = tokenFromHash(location.hash);
  try {
    if (t) {
      sessionStorage.setItem('pxk_token', t);
      history.replaceState(null, '', location.pathname);
    }
    TOKEN = sessionStorage.getItem('pxk_token') || '';
  } catch (e) {
    TOKEN = t || '';
  }
}

hooks.wire.push(wireShell);
