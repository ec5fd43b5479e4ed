// The assistant's thread and composer: the conversation state of the page, sending and stopping
// a turn, drawing turns and whole conversations, the empty state and the chrome around them.
// Cards are drawn by renderReply (cards.js), the turn actions live in turn_actions.js.

// The open conversation as the page holds it; the service holds the conversation itself.
const chat = {
  agent: null, // id of the open conversation ("ag-…"), null before its first turn
  sid: null, // the Pexara Arena session it follows
  busy: false, // a request of the thread runs; the send button stops it
  ctrl: null, // abort controller of that request
  plan: null, // the plan shown or run
  failedAt: -1, // index of the plan step that failed or was stopped
  manual: null, // resolver of a manual step that waits for the user
  stepMap: {}, // step id -> step, for the plan and fix steps shown
  stage: null, // "framework" or "model" while Pexara Arena waits for that choice
  turn: null, // index of the turn being drawn; new thread elements carry it as data-turn
  turns: 0, // number of turns of the conversation
  into: null, // the assistant message being drawn
  lastAgent: null, // the last agent summary that named a model
  source: null, // {sid, value}: the download source chosen for a Pexara Arena session
};

// Seams for the plan part of the page: `reset` runs whenever the conversation is emptied (a new
// chat, or another conversation drawn), `sessionEnd` when a result card ends the Pexara Arena
// session, `sendResult(ok, label)` sends the answer of "结束会话" with the label chosen.
const chatParts = { reset: [], sessionEnd: [], sendResult: null };

// Buttons of assistant messages that only the newest turn may use (the card lock).
const CARD_ACTIONS = ['data-plan-start', 'data-retry', 'data-skip', 'data-fix-run', 'data-manual', 'data-result'];

function readLocal(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

// Stores a preference; null removes it. A browser that refuses storage keeps nothing.
function storeLocal(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch (e) {
    // Storage refused: the page works without the preference.
  }
}

// A string value as it is; anything else gives "".
function strOf(value) {
  return typeof value === 'string' ? value : '';
}

// The objects (not arrays) of a list, in order; [] for anything that is no list.
function objectsOf(list) {
  return (Array.isArray(list) ? list : []).filter((x) => x && typeof x === 'object' && !Array.isArray(x));
}

// The element of `html`: its single element (white space around it aside), or a div holding
// whatever it is.
function fromHtml(html) {
  const t = document.createElement('template');
  t.innerHTML = html.trim();
  const only = t.content.childElementCount === 1 && t.content.childNodes.length === 1;
  if (only) return t.content.firstElementChild;
  const div = document.createElement('div');
  div.append(t.content);
  return div;
}

// Appends to the thread, tagged with the turn being drawn, and scrolls it into view.
function push(html) {
  const el = fromHtml(html);
  if (chat.turn !== null) el.dataset.turn = String(chat.turn);
  $('thread').append(el);
  el.scrollIntoView({ block: 'nearest' });
  return el;
}

// The assistant's label: the model of this summary, else of the last one that named a model.
function agentLabel(agent) {
  if (agent && typeof agent === 'object' && strOf(agent.model)) chat.lastAgent = agent;
  const model = chat.lastAgent ? chat.lastAgent.model : '';
  return model ? `PexaraAssistant (${model})` : 'PexaraAssistant';
}

// Adds a part to the assistant message being drawn and returns it; without one, starts a new
// assistant message holding `html` (none when empty) and returns the message.
function agentMsg(html, label) {
  if (chat.into) {
    const part = fromHtml(`<div class="part">${html}</div>`);
    chat.into.append(part);
    part.scrollIntoView({ block: 'nearest' });
    return part;
  }
  const meta = `<div class="meta"><svg class="mark"><use href="#i-mark"/></svg><span class="meta-label">${esc(label || agentLabel(null))}</span></div>`;
  const body = html ? `<div class="part">${html}</div>` : '';
  return push(`<div class="msg-a local">${meta}${body}</div>`);
}

// A small muted line of its own in the thread.
function threadNote(text) {
  return push(`<div class="thread-note">${esc(text)}</div>`);
}

function setBusy(on, text) {
  chat.busy = on;
  const send = $('send');
  send.classList.toggle('stop', on);
  send.title = on ? L('停止', 'Stop') : L('发送', 'Send');
  send.innerHTML = icon(on ? 'stop' : 'send');
  const earlier = $('typing');
  if (earlier) earlier.remove();
  if (on) {
    const line = fromHtml(`<div id="typing" class="typing"><span class="spinner"></span><span>${esc(text ||
      L('Pexara Arena 正在处理，可能需要一至两分钟', 'Pexara Arena is working on it; this can take a minute or two'))}</span></div>`);
    $('thread').append(line);
    line.scrollIntoView({ block: 'nearest' });
  } else {
    chat.ctrl = null;
    $('input').focus();
  }
}

function hintText() {
  if (!chat.sid) return L('Enter 发送，Shift+Enter 换行', 'Enter to send, Shift+Enter for a new line');
  if (chat.stage === 'framework') {
    return L('请在上方面板选择框架（↑↓ 选择，Enter 提交），或直接输入其他框架',
      'Pick a framework in the panel above (↑↓, Enter), or type any other one');
  }
  if (chat.stage === 'model') {
    return L('请在上方面板选择模型（↑↓ 选择，Enter 提交），或直接输入其他模型',
      'Pick a model in the panel above (↑↓, Enter), or type any other one');
  }
  return L('可继续补充信息或提出修改意见', 'Keep going: answer the questions above or ask for changes');
}

function updateChrome() {
  const empty = !$('thread').firstElementChild;
  $('chatCol').classList.toggle('chat-empty', empty);
  $('intro').hidden = !empty;
  $('btnEnd').hidden = !chat.sid;
  $('hint').textContent = hintText();
}

// Disables the card buttons of every assistant message drawn so far, but `keep` and the continue
// button of a run that waits at a manual step (the run could never finish without it). A locked
// button is marked `data-locked`, so that nothing enables it again.
function lockCards(keep) {
  const actions = CARD_ACTIONS.map((a) => `[${a}]`).join(',');
  for (const b of $('thread').querySelectorAll(`.msg-a :is(${actions})`)) {
    if (b === keep || (chat.manual && chat.manual.button === b)) continue;
    b.disabled = true;
    b.dataset.locked = '1';
    b.title = L('只能操作当前这一轮的卡片', 'Only the current turn’s cards can be used');
  }
}

// Every card button acts in the conversation's Pexara Arena session. Once the conversation follows
// none (a result closed it, also while the page was closed or a turn ran), the cards drawn so far
// have nothing left to act on: their buttons are locked as an earlier turn's are, and the plan
// and a wait at its manual step are let go.
function lockClosedSession() {
  if (chat.sid) return;
  for (const end of chatParts.sessionEnd) end();
  chat.plan = null;
  lockCards();
}

// The user's row of actions and message, for `turn` (default: the next turn). Locks the cards of
// the earlier turns, `keep` excepted.
function userMsg(text, turn, keep) {
  lockCards(keep);
  chat.turn = turn === undefined || turn === null ? chat.turns : turn;
  push(`<div class="uacts">
    <button type="button" class="uact" data-turn-act="restore" title="${esc(L(
      '恢复到此消息之前：移除此消息及之后的对话，并将此消息放回输入框',
      'Restore to before this message: this message and everything after it are removed, and the message goes back into the input'))}">${icon('undo')}<span>${esc(L('恢复检查点', 'Restore checkpoint'))}</span></button>
    <button type="button" class="icon-btn" data-turn-act="fork" title="${esc(L('从此处创建分支对话', 'Branch into a new chat from here'))}">${icon('fork')}</button>
  </div>`);
  // A chosen option's name from Pexara Arena stands here as the user's words: shown as any text
  // from it is.
  push(`<div class="msg-u">${esc(shownText(text))}</div>`);
  updateChrome();
}

function turnActions(rating) {
  const button = (act, name, title) => `<button type="button" class="icon-btn${rating === act ? ' on' : ''}" data-turn-act="${act}" title="${esc(title)}">${icon(name)}</button>`;
  return `<div class="acts">${button('retry', 'refresh', L('重试', 'Retry'))}${button('copy', 'copy', L('复制', 'Copy'))}${
    button('fork', 'fork', L('从此处创建分支对话', 'Branch into a new chat from here'))}${
    button('up', 'up', L('有帮助', 'Helpful'))}${button('down', 'down', L('无帮助', 'Not helpful'))}</div>`;
}

// Draws one turn: the assistant message with its words, notice and cards, then its actions.
function renderTurn(t) {
  if (typeof t.turn === 'number') chat.turn = t.turn;
  chat.into = null;
  const reply = t.reply === null || t.reply === undefined ? '' : String(t.reply);
  const msg = agentMsg(reply ? md(reply) : '', agentLabel(t.agent));
  chat.into = msg;
  try {
    if (strOf(t.notice)) {
      agentMsg(`<div class="notice">${esc(L('助手模型暂不可用，已直接调用 Pexara Arena A2A：',
        'Assistant model unavailable; called the Pexara Arena A2A directly: ') + shownText(t.notice))}</div>`);
    }
    for (const card of Array.isArray(t.cards) ? t.cards : []) renderReply(card);
  } finally {
    chat.into = null;
    for (const tail of msg.querySelectorAll(':scope > .tail')) msg.append(tail);
  }
  for (const old of $('thread').querySelectorAll('.acts.last')) old.classList.remove('last');
  push(turnActions(t.rating)).classList.add('last');
}

function resetChat(agent) {
  Object.assign(chat, {
    agent, sid: null, plan: null, stage: null, turn: null, failedAt: -1, stepMap: {}, turns: 0, into: null,
  });
}

// Empties the thread and everything drawn around it (the choice panel, the plan's lists).
function clearThread() {
  closePanel();
  for (const reset of chatParts.reset) reset();
  $('thread').replaceChildren();
}

function turnCount(value) {
  return Number.isInteger(value) && value >= 0 ? value : 0;
}

// Draws a whole conversation (opened from the list, restored, forked, resumed at start).
function renderSession(v) {
  clearThread();
  resetChat(strOf(v.session_id) || null);
  storeLocal('pxk_conv', chat.agent);
  for (const t of Array.isArray(v.turns) ? v.turns : []) {
    userMsg(strOf(t.user), t.turn);
    renderTurn(t);
  }
  chat.turns = turnCount(v.turn_count);
  chat.sid = v.arena_session_id || null;
  chat.stage = v.stage || null;
  lockClosedSession();
  if (qp && qp.stage !== chat.stage) closePanel();
  chat.turn = null;
  loadSide();
  if (v.replay_pending === true) {
    threadNote(L('下一条消息会按回退点的状态文件在 Pexara Arena 另开一段对话，回退会记在日志里。',
      'Your next message starts a new Pexara Arena conversation from the state file at this point; the rollback is recorded in its log.'));
  }
  updateChrome();
  requestAnimationFrame(() => window.scrollTo(0, document.documentElement.scrollHeight));
}

// The thread's elements of one turn.
function turnElements(turn) {
  return [...$('thread').querySelectorAll(`[data-turn="${turn}"]`)];
}

// One chat turn; the user's message is already drawn (userMsg).
async function send(text, action) {
  closePanel();
  const turn = chat.turns;
  chat.turn = turn;
  setBusy(true, L('正在处理，可能需要一至两分钟…', 'Working on it; this may take a minute or two…'));
  const ctrl = new AbortController();
  chat.ctrl = ctrl;
  let view;
  try {
    view = (await api('POST', '/agent/chat',
      { session_id: chat.agent, message: text, action: action || null }, ctrl.signal)) || {};
  } catch (e) {
    setBusy(false);
    if (e && e.name === 'AbortError') {
      for (const el of turnElements(turn)) el.remove();
      $('input').value = text;
      toast(L('已停止，消息已放回输入框', 'Stopped; your message is back in the input'));
    } else {
      // The turn was never counted: its row names no turn, so nothing restores or forks it.
      for (const el of turnElements(turn)) delete el.dataset.turn;
      chat.turn = null;
      agentMsg(`<div class="err">${esc(shownText(e && e.message ? e.message : String(e)))}</div>`);
    }
    chat.turn = null;
    updateChrome();
    return;
  }
  setBusy(false);
  // The turn is the one the service counted, which differs from the page's count after a turn
  // that failed or was abandoned on the page but finished in the service.
  const counted = Number.isInteger(view.turn) ? view.turn : turn;
  for (const el of turnElements(turn)) el.dataset.turn = String(counted);
  const isNew = view.session_id !== chat.agent;
  chat.agent = strOf(view.session_id) || null;
  storeLocal('pxk_conv', chat.agent);
  try {
    renderTurn({ ...view, turn: counted });
  } finally {
    if (isNew) loadSide();
    else sideToTop(chat.agent);
    chat.turns = turnCount(view.turn_count);
    chat.sid = view.arena_session_id || null;
    chat.stage = view.stage || null;
    lockClosedSession();
    updateChrome();
  }
}

function onSend() {
  if (chat.busy) {
    if (chat.ctrl) chat.ctrl.abort();
    return;
  }
  const input = $('input');
  const text = input.value.trim();
  if (!text) return;
  input.value = '';
  userMsg(text);
  send(text);
}

function newChat() {
  clearThread();
  resetChat(null);
  storeLocal('pxk_conv', null);
  updateChrome();
  drawSide();
  $('input').focus();
}

// At start-up: the conversation shown last, unless one is open by now. One that cannot be opened
// is forgotten.
async function resumeChat() {
  const id = readLocal('pxk_conv');
  if (!id || chat.agent) return;
  try {
    const v = await api('GET', '/agent/sessions/' + encodeURIComponent(id));
    if (!chat.agent && !chat.busy) renderSession(v || {});
  } catch (e) {
    storeLocal('pxk_conv', null);
  }
}

function wireChat() {
  const input = $('input');
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
      e.preventDefault();
      $('send').click();
    }
  });
  $('send').addEventListener('click', onSend);
  $('intro').addEventListener('click', (e) => {
    const chip = e.target.closest('[data-chip]');
    if (!chip) return;
    input.value = chip.textContent.trim();
    input.focus();
  });
  // Every scroll into view stops above the sticky composer.
  new ResizeObserver(() => {
    document.documentElement.style.scrollPaddingBottom = `${$('composerArea').offsetHeight + 8}px`;
  }).observe($('composerArea'));
}

hooks.wire.push(wireChat);
hooks.load.push(updateChrome);
hooks.start.push(resumeChat);
