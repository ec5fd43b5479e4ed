// Plan and fix steps as the page shows them: the shown form of a command, the risk tag and risk
// line, and the step rows with their states, shared by the plan card and the fix card.

// State of a row -> the icon of its dot. The empty state is "not started".
const STEP_ICONS = { '': 'td-todo', run: 'td-run', wait: 'td-run', done: 'td-done', fail: 'td-fail' };

const stepId = (step) => (step.id === null || step.id === undefined ? '' : String(step.id));
// The title as the page shows it (shownText), its id when it has none.
const stepTitle = (step) => shownText(strOf(step.title) || stepId(step));
// A step runs on this PC when it has a command; a blank one is done by hand like a missing one.
const isRunnable = (step) => strOf(step.run).trim() !== '';
const needsAdmin = (step) => step.needs_admin === true;

// The step's risk object, or null when it has none.
function riskOf(step) {
  const r = step.risk;
  return r && typeof r === 'object' && !Array.isArray(r) ? r : null;
}

// The level of a step's risk ("high", "medium" or any other text); "" without a level or a risk.
const riskLevel = (step) => {
  const r = riskOf(step);
  return r ? strOf(r.level) : '';
};

// The reasons of a step's risk as the page shows them.
function riskReasons(step) {
  const r = riskOf(step);
  return (r && Array.isArray(r.reasons) ? r.reasons : []).filter((x) => typeof x === 'string').map((x) => shownText(x));
}

// The word for a step's risk level: high risk for "high", caution for every other level.
function levelWord(step, lowerCase) {
  if (riskLevel(step) === 'high') return L('高风险', lowerCase ? 'high risk' : 'High risk');
  return L('注意', lowerCase ? 'caution' : 'Caution');
}

// A command as the page shows it: exactly its text, every hidden character written as an escape,
// carriage returns included (shownText). Line breaks stay line breaks.
const shownCommand = (run) => shownText(strOf(run), true);

function tagHtml(kind, text) {
  return `<span class="tag${kind ? ' ' + kind : ''}">${esc(text)}</span>`;
}

// The administrator tag: the Windows right, or sudo elsewhere.
const adminTag = () => tagHtml('risk-warn', ON_WINDOWS ? '需要管理员' : L('需要 sudo', 'Needs sudo'));

// The tag of a step's header: its risk level when high or medium, else its need of administrator
// rights, else none.
function riskBadge(step) {
  const level = riskLevel(step);
  if (level === 'high') return tagHtml('risk-high', levelWord(step));
  if (level === 'medium') return tagHtml('risk-warn', levelWord(step));
  return needsAdmin(step) ? adminTag() : '';
}

// The risk line of a step's details ("" without a risk): its reasons, red for a high risk.
function riskDetail(step) {
  if (!riskOf(step)) return '';
  const text = L('风险：', 'Risk: ') + riskReasons(step).join(L('；', '; '));
  return `<div class="risk-line ${riskLevel(step) === 'high' ? 'err' : 'warn'}">${esc(text)}</div>`;
}

function stateIcon(state) {
  return `<svg class="ic sdot${state ? ' ' + state : ''}" aria-hidden="true"><use href="#i-${STEP_ICONS[state]}"/></svg>`;
}

// Markup of one step row: a header (state, title, tags, status, chevron), folded details (risk
// line, command, expectation; later the output) and an action area. A plan row has `index`, its
// position in the plan, as element id "ps-<index>" and as the number before its title; a fix row
// (`index` null) carries its step's id instead. `acts` is the action area's first markup.
function stepRowHtml(step, index, acts = '') {
  const plan = index !== null;
  const runnable = isRunnable(step);
  const expect = shownText(strOf(step.expect));
  const tags = riskBadge(step) + (plan && !runnable ? tagHtml('', '手动') : '');
  const foldable = !plan || runnable || expect;
  const head = `<div class="step-head">${stateIcon('')}` +
    (plan ? `<span class="step-num">${index + 1}</span>` : '') +
    `<span class="step-title">${esc(stepTitle(step))}</span>${tags}<span class="step-status"></span>` +
    (foldable ? `<span class="step-chev">${icon('chev')}</span>` : '') + '</div>';
  let command = '';
  if (runnable) command = `<pre class="term">${esc(shownCommand(step.run))}</pre>`;
  else if (!plan) command = `<div class="muted">这一步需要您手动完成。</div>`;
  const expected = expect
    ? `<div class="step-expect"><span class="muted">${esc(L('预期：', 'Expected: '))}</span>${esc(expect)}</div>`
    : '';
  const marks = plan ? `id="ps-${index}"` : `data-fix-step="${esc(stepId(step))}"`;
  return `<div class="step" ${marks}>${head}<div class="step-body" hidden>${riskDetail(step)}${command}${expected}</div>` +
    `<div class="step-acts">${acts}</div></div>`;
}

function setFolded(row, folded) {
  row.querySelector('.step-body').hidden = folded;
  row.classList.toggle('open', !folded);
}

// Shows a row's state and status text; a failed row unfolds, so that its command and output show.
function paintRow(row, state, text) {
  for (const s of ['run', 'wait', 'done', 'fail']) row.classList.toggle(s, s === state);
  row.dataset.state = state;
  row.querySelector('.sdot').outerHTML = stateIcon(state);
  row.querySelector('.step-status').textContent = text || '';
  if (state === 'fail') setFolded(row, false);
}

// Shows `text` (shownText) in the row's output block (made at the end of its details when there is none);
// an empty text changes nothing.
function stepOutput(row, text) {
  if (!row || !text) return;
  let out = row.querySelector('.step-out');
  if (!out) {
    out = document.createElement('pre');
    out.className = 'term step-out';
    row.querySelector('.step-body').append(out);
  }
  out.textContent = shownText(text);
}

hooks.wire.push(function wireSteps() {
  // A click on a row's header, but not on a button or link in it, folds or unfolds the row.
  $('thread').addEventListener('click', (e) => {
    const head = e.target.closest('.step-head');
    if (!head || e.target.closest('button, a')) return;
    const row = head.closest('.step');
    setFolded(row, !row.querySelector('.step-body').hidden);
  });
});
