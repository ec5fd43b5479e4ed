// The actions on a turn of the thread (restore to its checkpoint, retry, fork, copy, rating) and
// the end of the Pexara Arena session. The turn comes from the clicked element's tagged
// ancestor: an untagged element names no turn and does nothing.

const UNDO_NOTE = () => L('本机已执行的命令不会撤销。', 'Commands already run on this PC are not undone.');

function conversationPath(suffix) {
  return `/agent/sessions/${encodeURIComponent(chat.agent)}${suffix}`;
}

// Asks, then rolls the conversation back to before `turn` and draws what is left. Resolves the
// conversation's answer, or null when nothing happened.
async function restoreTo(turn, title, body) {
  if (chat.busy || !chat.agent) return null;
  const yes = await ask({ title, body: body + '\n' + UNDO_NOTE(), ok: L('确定', 'OK'), danger: true });
  if (!yes) return null;
  try {
    const v = (await api('POST', conversationPath('/restore'), { turn })) || {};
    renderSession(v);
    return v;
  } catch (e) {
    toast(e.message, true);
    return null;
  }
}

async function restoreTurn(turn) {
  const v = await restoreTo(turn, L('恢复到此消息之前？', 'Restore to before this message?'),
    L('此消息及之后的对话将被移除，消息将放回输入框。',
      'This message and everything after it are removed; the message goes back into the input.'));
  if (!v) return;
  const input = $('input');
  input.value = strOf(v.restored_message);
  input.focus();
}

async function retryTurn(turn) {
  const last = turn === chat.turns - 1;
  const body = last
    ? L('这一轮的回应会去掉，用同一句话重新发。', 'This turn’s response is removed and the same message is sent again.')
    : L('这一轮和之后的对话都会去掉，用同一句话重新发。',
      'This turn and everything after it are removed, and the same message is sent again.');
  const v = await restoreTo(turn, L('重试这一轮？', 'Retry this turn?'), body);
  const text = v ? strOf(v.restored_message).trim() : '';
  if (!text) return;
  userMsg(text);
  send(text);
}

async function forkTurn(turn) {
  if (chat.busy || !chat.agent) return;
  try {
    renderSession((await api('POST', conversationPath('/fork'), { turn })) || {});
    toast(L('已创建分支对话，原对话保留在左侧“最近”中', 'Forked into a new chat; the original is under Recents'));
  } catch (e) {
    toast(e.message, true);
  }
}

// The visible text of the turn's assistant elements, each trimmed, a blank line between them.
function copyTurn(turn) {
  const texts = turnElements(turn)
    .filter((el) => !el.matches('.uacts, .acts, .msg-u'))
    .map((el) => el.innerText.trim())
    .filter(Boolean);
  copyText(texts.join('\n\n'));
}

// A second click on the marked rating clears it.
async function rateTurn(turn, button) {
  if (!chat.agent) return;
  const rating = button.classList.contains('on') ? null : button.dataset.turnAct;
  try {
    await api('POST', conversationPath('/feedback'), { turn, rating });
  } catch (e) {
    toast(e.message, true);
    return;
  }
  for (const b of button.parentElement.querySelectorAll('[data-turn-act="up"], [data-turn-act="down"]')) {
    b.classList.toggle('on', b.dataset.turnAct === rating);
  }
  if (rating) toast(L('反馈已记录', 'Thanks for the feedback'));
}

function onTurnAction(e) {
  const button = e.target.closest('[data-turn-act]');
  const tagged = button && button.closest('[data-turn]');
  if (!tagged) return;
  const turn = Number(tagged.dataset.turn);
  const act = button.dataset.turnAct;
  if (act === 'restore') restoreTurn(turn);
  else if (act === 'retry') retryTurn(turn);
  else if (act === 'fork') forkTurn(turn);
  else if (act === 'copy') copyTurn(turn);
  else rateTurn(turn, button);
}

// "结束会话": whether the session solved it goes to Pexara Arena through the plan part, with the
// answer's label as the user's message.
async function endSession() {
  const ok = await askChoice({
    title: '这次解决了吗？',
    body: '结果会反馈给 Pexara Arena，之后可以开始新对话。',
    options: [{ label: '没解决', value: false, danger: true }, { label: '解决了', value: true, primary: true }],
  });
  if (ok === null || chat.busy || !chatParts.sendResult) return;
  chatParts.sendResult(ok, ok ? L('解决了', 'Solved') : L('没解决', 'Not solved'));
}

hooks.wire.push(function wireTurnActions() {
  $('thread').addEventListener('click', onTurnAction);
  $('btnEnd').addEventListener('click', endSession);
});
