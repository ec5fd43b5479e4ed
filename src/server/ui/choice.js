// The recommendation card (pexararun.options/v1) and its choice panel above the composer: the
// options, the recommended ones first, chosen by click, arrow keys, digits and Enter, and sent as
// the user's message with the action "choose".

// The panel's state: {stage, opts, sel, q}; null before the first recommendation.
let qp = null;
let qpFolded = false;

// The options of a recommendation in panel order: the recommended ones first, otherwise as given.
function panelOrder(options) {
  const opts = (Array.isArray(options) ? options : []).filter((o) => o && typeof o === 'object');
  return [...opts.filter((o) => o.recommended === true), ...opts.filter((o) => o.recommended !== true)];
}

function optionName(o) {
  return o.name === null || o.name === undefined ? '' : String(o.name);
}

function stageWord(stage) {
  return stage === 'framework' ? L('框架', 'framework') : L('模型', 'model');
}

function optionsCard(card, doc) {
  const stage = strOf(doc.stage) || null;
  const what = stageWord(stage);
  const opts = panelOrder(doc.options);
  const question = strOf(doc.question) || L(`您想用哪个${what}？`, `Which ${what} do you want?`);
  const accepted = doc.accepted && typeof doc.accepted === 'object' ? strOf(doc.accepted.framework) : '';
  const badge = accepted
    ? `<div class="badge-ok">${esc(L('已选框架：', 'Framework: '))}<strong>${esc(shownText(accepted))}</strong></div>`
    : '';
  const names = opts.map(optionName).join(L('、', ', '));
  const line = `<div class="panel opts-line">${esc(L('选项：', 'Options: '))}${esc(shownText(names))} ` +
    `<button type="button" class="link-btn" data-qp-open="${esc(stage || '')}">${esc(L('打开选择面板', 'Open choices'))}</button></div>`;
  agentMsg(`<div class="card-options">${badge}${doc.analysis ? md(tidy(doc.analysis)) : ''}` +
    `<h3 class="card-q">${esc(shownText(question))}</h3>${line}${srcList(doc.sources, false)}</div>`);
  openPanel(stage, question, opts);
}

function drawPanel() {
  $('qpList').innerHTML = qp.opts.map((o, i) => {
    const reason = strOf(o.reason);
    const description = strOf(o.description);
    const tip = shownText([description, reason].filter(Boolean).join('\n\n'));
    const rec = o.recommended === true ? `<span class="tag rec">${esc(L('推荐', 'Recommended'))}</span>` : '';
    return `<div class="qp-row${i === qp.sel ? ' on' : ''}" data-qp-row="${i}"${tip ? ` title="${esc(tip)}"` : ''}>` +
      `<span class="qp-num">${i + 1}</span><div class="qp-text"><div class="qp-name"><strong>${esc(shownText(optionName(o)))}</strong>${rec}</div>` +
      `<div class="qp-line">${esc(shownText(reason || description))}</div></div>${icon('check')}</div>`;
  }).join('');
}

function showPanel() {
  qpFolded = false;
  $('qpanel').classList.remove('folded');
  $('qpanel').hidden = false;
}

function openPanel(stage, question, options) {
  qp = { stage, opts: options, sel: 0, q: question };
  $('qpTitle').textContent = stage === 'framework' ? L('选择推理框架', 'Choose a framework') : L('选择模型', 'Choose a model');
  $('qpQ').textContent = shownText(question);
  $('qpTip').textContent = L('也可在下方直接输入其他选项或问题', 'Or type any other choice or question below');
  drawPanel();
  showPanel();
}

// Hides the panel; its options stay for the card's "打开选择面板".
function closePanel() {
  $('qpanel').hidden = true;
}

// Moves the mark to row `index`, keeping the rows themselves (a double click spans two clicks on
// the same row).
function selectRow(index) {
  qp.sel = index;
  for (const row of $('qpList').querySelectorAll('[data-qp-row]')) {
    const on = Number(row.dataset.qpRow) === index;
    row.classList.toggle('on', on);
    if (on) row.scrollIntoView({ block: 'nearest' });
  }
}

function submitPanel() {
  if (!qp || chat.busy || qp.stage !== chat.stage) return;
  const option = qp.opts[qp.sel];
  if (!option) return;
  const name = optionName(option);
  closePanel();
  userMsg(name);
  send(name, 'choose');
}

// The panel's keys, before any other handler of the page, while it is shown and unfolded and the
// thread is idle: text in the composer keeps its keys, and so does any place outside the
// composer, the panel and the page body (a dialog, the sidebar's rename field).
function onPanelKey(e) {
  if (!qp || $('qpanel').hidden || qpFolded || chat.busy || openModals.length) return;
  const input = $('input');
  const focus = document.activeElement;
  const inComposer = focus === input;
  if (inComposer && input.value.trim() !== '') return;
  if (!inComposer && !$('qpanel').contains(focus) && focus !== document.body && focus !== null) return;
  const n = qp.opts.length;
  if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && n) {
    e.preventDefault();
    selectRow((qp.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
  } else if (/^[1-9]$/.test(e.key) && !inComposer && Number(e.key) <= n) {
    e.preventDefault();
    selectRow(Number(e.key) - 1);
  } else if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
    e.preventDefault();
    e.stopPropagation();
    submitPanel();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    closePanel();
  }
}

hooks.wire.push(function wireChoice() {
  window.addEventListener('keydown', onPanelKey, true);
  const list = $('qpList');
  const rowOf = (e) => e.target.closest('[data-qp-row]');
  list.addEventListener('click', (e) => {
    const row = rowOf(e);
    if (row && !chat.busy) selectRow(Number(row.dataset.qpRow));
  });
  list.addEventListener('dblclick', (e) => {
    const row = rowOf(e);
    if (!row || chat.busy) return;
    selectRow(Number(row.dataset.qpRow));
    submitPanel();
  });
  $('qpSubmit').addEventListener('click', submitPanel);
  $('qpClose').addEventListener('click', closePanel);
  $('qpFold').addEventListener('click', () => {
    qpFolded = !qpFolded;
    $('qpanel').classList.toggle('folded', qpFolded);
  });
  $('thread').addEventListener('click', (e) => {
    const link = e.target.closest('[data-qp-open]');
    if (!link || !qp || !qp.opts.length) return;
    const stage = link.dataset.qpOpen || null;
    if (stage === chat.stage && stage === qp.stage) showPanel();
  });
});
