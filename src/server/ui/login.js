// Sign-in: the login check that chooses between the sign-in view and the application, the
// device login through a pop-up window, and sign-out. The page never confirms a sign-in itself:
// the service's answer to GET /login decides.

const LOGIN_POPUP_NAME = 'pxk-github-login';
const LOGIN_POPUP_WIDTH = 480;
const LOGIN_POPUP_HEIGHT = 700;
const LOGIN_POLL_MS = 2000;
const LOGIN_DEFAULT_SECONDS = 600;

let loginWin = null;
let loginUrl = '';

// The account's name in a sign-in state: display_name, else login, else "".
function accountName(state) {
  const user = state && state.detail && state.detail.user;
  if (!user || typeof user !== 'object') return '';
  for (const key of ['display_name', 'login']) {
    if (typeof user[key] === 'string' && user[key]) return user[key];
  }
  return '';
}

// The verification address as it may be loaded into the pop-up: an https address, or http on a
// loopback host; "" for anything else (a script address, a relative or unparsable text).
function safeLoginUrl(value) {
  if (typeof value !== 'string') return '';
  let u;
  try {
    u = new URL(value);
  } catch (e) {
    return '';
  }
  if (u.protocol === 'https:') return u.href;
  const loopback = u.hostname === 'localhost' || u.hostname === '[::1]' ||
    /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(u.hostname);
  return u.protocol === 'http:' && loopback ? u.href : '';
}

// The pop-up's place: centred on the page's window, never left of or above the screen's origin.
function popupPlace(left, top, outerWidth, outerHeight) {
  return {
    left: Math.round(Math.max(0, left + (outerWidth - LOGIN_POPUP_WIDTH) / 2)),
    top: Math.round(Math.max(0, top + (outerHeight - LOGIN_POPUP_HEIGHT) / 2)),
  };
}

// The tiles of a user code: one per character, a "-" becoming a separator showing an en dash.
function codeParts(code) {
  return Array.from(typeof code === 'string' ? code : '').map((c) =>
    c === '-' ? { sep: true, text: '–' } : { sep: false, text: c });
}

function setLoginHint(text, kind) {
  const hint = $('loginHint');
  hint.textContent = text;
  hint.className = kind ? 'login-hint ' + kind : 'login-hint';
}

function drawCodeTiles(code) {
  const box = $('codeTiles');
  box.replaceChildren();
  for (const part of codeParts(code)) {
    const tile = document.createElement('span');
    tile.className = part.sep ? 'code-sep' : 'code-tile';
    tile.textContent = part.text;
    box.append(tile);
  }
}

// Shows the view the sign-in state calls for. Resolves true when the application view is shown;
// rejects with what `api` rejects with.
async function checkLogin() {
  if (!TOKEN) {
    show('viewGate');
    return false;
  }
  const state = (await api('GET', '/login')) || {};
  const name = accountName(state);
  if (state.signed_in === true && state.app_session === true) {
    $('who').textContent = name || '已登录';
    $('whoSub').textContent = state.offline === true ? '离线（使用本机登录）' : 'Pexara Arena';
    $('avatar').textContent = initial(name);
    show('viewApp');
    return true;
  }
  const signedIn = state.signed_in === true;
  $('acctBox').hidden = !signedIn;
  $('acctName').textContent = name || '已登录的账号';
  $('acctAvatar').textContent = initial(name);
  $('btnLoginT').textContent = signedIn ? '用其他 GitHub 账号登录' : '用 GitHub 登录';
  $('btnLogin').classList.toggle('primary', !signedIn);
  show('viewLogin');
  return false;
}

async function continueLogin() {
  const button = $('btnContinue');
  button.disabled = true;
  try {
    await api('POST', '/login/continue');
    if (await checkLogin()) start();
  } catch (e) {
    setLoginHint(e.message, 'err');
  } finally {
    button.disabled = false;
  }
}

// Opens the pop-up (blank) when none is held or it was closed, then loads `url` into it when one
// is given. Returns the window, or null when the browser blocked it.
function openLoginWindow(url) {
  if (!loginWin || loginWin.closed) {
    const place = popupPlace(window.screenX, window.screenY, window.outerWidth, window.outerHeight);
    loginWin = window.open('about:blank', LOGIN_POPUP_NAME,
      `popup=yes,width=${LOGIN_POPUP_WIDTH},height=${LOGIN_POPUP_HEIGHT},left=${place.left},top=${place.top}`);
    if (loginWin) {
      // An Edge app window opens pop-ups at its own size; the blank page is still ours to size.
      try {
        loginWin.resizeTo(LOGIN_POPUP_WIDTH, LOGIN_POPUP_HEIGHT);
        loginWin.moveTo(place.left, place.top);
      } catch (e) {
        // A browser that refuses keeps its own size.
      }
    }
  }
  if (url) loadLoginWindow(url);
  if (loginWin) {
    try {
      loginWin.focus();
    } catch (e) {
      // Focus is a courtesy.
    }
  }
  return loginWin;
}

// Loads a checked verification address into the held pop-up, after cutting its link back to
// this page (the sign-in page must not be able to steer this window).
function loadLoginWindow(url) {
  if (!loginWin || loginWin.closed) return;
  try {
    loginWin.opener = null;
  } catch (e) {
    // Already on the sign-in page's origin: the link was cut when it was first loaded.
  }
  try {
    loginWin.location.href = url;
  } catch (e) {
    // The window went away meanwhile.
  }
}

// Closes the pop-up where the browser allows it: Chromium refuses to close a window that this
// page has cut loose and that shows another origin, and leaves it to the user.
function closeLoginWindow() {
  try {
    if (loginWin) loginWin.close();
  } catch (e) {
    // Already gone.
  }
  loginWin = null;
}

async function deviceLogin() {
  const buttons = [$('btnLogin'), $('btnContinue')];
  for (const b of buttons) b.disabled = true;
  setLoginHint('');
  // Opened within the click, so that the browser does not block it as an unrequested pop-up.
  openLoginWindow('');
  try {
    const login = (await api('POST', '/login')) || {};
    const url = safeLoginUrl(login.verification_uri);
    if (!url) throw new Error(L('登录地址无效', 'the sign-in address is not valid'));
    drawCodeTiles(login.user_code);
    loginUrl = url;
    $('loginLink').href = url;
    $('loginCode').hidden = false;
    loadLoginWindow(url);
    const seconds = Number(login.expires_in) > 0 ? Number(login.expires_in) : LOGIN_DEFAULT_SECONDS;
    const deadline = Date.now() + seconds * 1000;
    while (Date.now() < deadline) {
      await sleep(LOGIN_POLL_MS);
      if (await checkLogin()) {
        closeLoginWindow();
        start();
        return;
      }
      // Some sign-in pages cut the link between the windows and then read as closed while still
      // open: the note only hints, and the wait goes on.
      if (!loginWin || loginWin.closed) {
        setLoginHint('登录窗口已关闭。如尚未完成登录，请点击上方“重新打开”。', 'note');
      } else {
        setLoginHint('');
      }
    }
    closeLoginWindow();
    $('loginCode').hidden = true;
    setLoginHint('授权超时，请重新登录。', 'err');
  } catch (e) {
    closeLoginWindow();
    $('loginCode').hidden = true;
    setLoginHint(L('登录失败：', 'Sign-in failed: ') + e.message, 'err');
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

async function signOut() {
  const yes = await ask({
    title: '退出登录？',
    body: 'pexara-mcp 也会一起退出。已部署的本地模型不受影响。',
    ok: '退出登录',
    danger: true,
  });
  if (!yes) return;
  try {
    await api('DELETE', '/login');
  } catch (e) {
    return; // The sign-out stops here: the view stays as it was.
  }
  $('loginCode').hidden = true;
  checkLogin().catch((e) => toast(e.message, true));
}

hooks.wire.push(function wireLogin() {
  $('btnContinue').addEventListener('click', continueLogin);
  $('btnLogin').addEventListener('click', deviceLogin);
  $('btnSignOut').addEventListener('click', signOut);
  $('loginLink').addEventListener('click', (e) => {
    e.preventDefault();
    if (loginUrl) openLoginWindow(loginUrl);
  });
});
