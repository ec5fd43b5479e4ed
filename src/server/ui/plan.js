// The plan card (pexararun.plan/v1): what the plan sets up, its risks, its steps as rows, and the
// one consent that covers every command of the plan. The run itself is in run.js.

// The steps with their numbers from 1, [{step, n}].
const numbered = (steps) => steps.map((step, i) => ({ step, n: i + 1 }));

// The line naming the steps (by number) that need administrator rights the service lacks.
function adminBlockedLine(numbers) {
  if (ON_WINDOWS) {
    return L(`第 ${numbers.join('、')} 步需要管理员权限，而本程序现在不是以管理员身份运行，执行到那一步会失败。请关闭本程序，右键选择“以管理员身份运行”后重新打开，再执行这个方案。`,
      `Step ${numbers.join(', ')} needs administrator rights and this program is not running as administrator, so the plan would fail there. Close it, reopen it with "Run as administrator", then run the plan.`);
  }
  return L(`第 ${numbers.join('、')} 步需要管理员权限，而本程序现在不是以管理员身份运行，执行到那一步会失败。请关闭本程序，用 sudo 重新运行 pxk 后再执行这个方案，或者手动执行这一步的命令。`,
    `Step ${numbers.join(', ')} needs administrator rights and this program is not running as root, so the plan would fail there. Close it and run pxk again with sudo before running the plan, or run the command of that step by hand.`);
}

// The numbers of the steps with a command that need administrator rights, when the service runs
// without them (`admin` exactly false); [] otherwise.
function adminBlocked(steps, admin) {
  if (admin !== false) return [];
  return numbered(steps).filter(({ step }) => isRunnable(step) && needsAdmin(step)).map(({ n }) => n);
}

// The lines at the top of a plan card, [{high, text}]: the administrator line first, then one
// line per step with a risk, the high ones first, each group in plan order.
function riskSummary(steps, admin) {
  const lines = [];
  const blocked = adminBlocked(steps, admin);
  if (blocked.length) lines.push({ high: true, text: adminBlockedLine(blocked) });
  const risky = numbered(steps).filter(({ step }) => riskOf(step));
  const high = (step) => riskLevel(step) === 'high';
  for (const { step, n } of [...risky.filter((r) => high(r.step)), ...risky.filter((r) => !high(r.step))]) {
    const title = stepTitle(step);
    lines.push({
      high: high(step),
      text: L(`${levelWord(step)}：第 ${n} 步“${title}”——${riskReasons(step).join('；')}`,
        `${levelWord(step)}: step ${n} "${title}" - ${riskReasons(step).join('; ')}`),
    });
  }
  return lines;
}

// What the consent dialog says of the runnable steps: their count and the high-risk and caution
// ones among them (steps of another level count in neither).
function consentText(steps) {
  const runs = steps.filter(isRunnable);
  const high = runs.filter((s) => riskLevel(s) === 'high').length;
  const caution = runs.filter((s) => riskLevel(s) === 'medium').length;
  const risks = high || caution
    ? L(`其中高风险 ${high} 条、需注意 ${caution} 条，见方案中的标注。`, ` ${high} high-risk and ${caution} caution steps are marked in the plan.`)
    : '';
  return {
    title: L('授权执行整个方案？', 'Authorize the whole plan?'),
    body: L(`确认后将在本机按顺序执行全部 ${runs.length} 条命令，中途不再逐条询问。${risks}失败时将提交 Pexara Arena 分析。`,
      `All ${runs.length} commands will run on this PC in order without asking again.${risks} Failures go back to Pexara Arena.`),
    danger: high > 0,
  };
}

// The consent dialog: its sentence, then every command that will run, each with its step's
// number, title, risk and need of administrator rights. Resolves true for "授权并执行".
function askConsent(steps) {
  const text = consentText(steps);
  return modal((box) => {
    dialogHead(box, text.title, text.body);
    const list = document.createElement('div');
    list.className = 'consent-list';
    for (const { step, n } of numbered(steps).filter((r) => isRunnable(r.step))) {
      const item = document.createElement('div');
      item.className = 'consent-step';
      const risk = riskOf(step) ? tagHtml(riskLevel(step) === 'high' ? 'risk-high' : 'risk-warn', levelWord(step)) : '';
      item.innerHTML = `<div class="consent-head"><span class="step-num">${n}</span>` +
        `<span class="step-title">${esc(stepTitle(step))}</span>${risk}${needsAdmin(step) ? adminTag() : ''}</div>`;
      const pre = document.createElement('pre');
      pre.className = 'term';
      pre.textContent = shownCommand(step.run);
      item.append(pre);
      list.append(item);
    }
    box.append(list);
    const row = document.createElement('div');
    row.className = 'modal-buttons';
    row.append(dialogButton('取消', 0), dialogButton(L('授权并执行', 'Authorize and run'), 1, text.danger ? 'danger' : 'primary'));
    box.append(row);
  }, [false, true], false);
}

function planTile(label, value, second) {
  const shown = value === null || value === undefined || value === '' ? '—' : shownText(value);
  return `<div class="tile"><div class="lbl">${esc(label)}</div><div class="val">${esc(shown)}</div>` +
    (second ? `<div class="note">${esc(shownText(second))}</div>` : '') + '</div>';
}

// Draws a plan card and makes it the plan of the conversation; earlier plan cards keep what
// they show but lose their ids, so that states and outputs land in this one only.
function planCard(card, doc) {
  for (const el of document.querySelectorAll('#planActs, [id^="ps-"]')) el.removeAttribute('id');
  endManualWait();
  const steps = objectsOf(card.steps);
  const endpoint = doc.endpoint && typeof doc.endpoint === 'object' && !Array.isArray(doc.endpoint) ? doc.endpoint : {};
  chat.plan = { steps, endpoint, admin: card.admin, purpose: strOf(doc.purpose) || null };
  chat.failedAt = -1;
  for (const step of steps) chat.stepMap[stepId(step)] = step;
  const runnable = steps.some(isRunnable);
  const blocked = adminBlocked(steps, card.admin).length > 0;

  const risks = riskSummary(steps, card.admin)
    .map((r) => `<div class="warn-line${r.high ? ' err' : ''}">${esc(r.text)}</div>`).join('');
  const tiles = `<div class="tiles3">${planTile('框架', doc.engine)}${planTile('模型', doc.model, strOf(doc.quantization))}` +
    `${planTile('方式', doc.method)}</div>`;
  const head = `<div class="plan-steps-head"><span>${esc(L(`步骤（共 ${steps.length} 步）`, `Steps (${steps.length})`))}</span>` +
    `<button type="button" class="link-btn" data-expand-all>${esc(L('全部展开', 'Expand all'))}</button></div>`;
  const notes = (Array.isArray(doc.notes) ? doc.notes : []).filter((x) => typeof x === 'string')
    .map((note) => `<div class="warn-line">${mdInline(note)}</div>`).join('');
  const acts = `<div id="planActs" class="card-acts"><button type="button" class="btn primary" data-plan-start` +
    `${runnable && !blocked ? '' : ' disabled'}>确认方案并在本机执行</button>` +
    (runnable ? '' : '<span class="muted">这个方案没有可以自动执行的命令，请按步骤手动完成。</span>') + '</div>';
  agentMsg(`<div class="panel plan-card"><h3 class="card-title">${esc(shownText(strOf(doc.title)) || '部署方案')}</h3>` +
    `${doc.summary ? md(tidy(doc.summary)) : ''}${tiles}${risks}${head}` +
    `<div class="plan-steps">${steps.map((step, i) => stepRowHtml(step, i)).join('')}</div>` +
    `${notes}${srcList(doc.sources, false)}${acts}</div>`);
}

// "全部展开" unfolds every row of its card when one is folded, else folds them all.
function toggleAllSteps(link) {
  const rows = [...link.closest('.plan-card').querySelectorAll('.step')];
  const unfold = rows.some((row) => row.querySelector('.step-body').hidden);
  for (const row of rows) setFolded(row, !unfold);
  link.textContent = unfold ? L('全部收起', 'Collapse all') : L('全部展开', 'Expand all');
}

// The start button of the newest plan: the consent, then the run from the first step.
async function startPlan(button) {
  if (!button.closest('#planActs') || button.disabled || chat.busy || !chat.plan) return;
  const yes = await askConsent(chat.plan.steps);
  // A turn may have started, a newer plan arrived or the session closed while the dialog was open.
  if (yes && !chat.busy && !button.disabled && button.closest('#planActs')) runPlan(0);
}

// Sets the state and status text of the newest plan's row `index` (none: nothing happens).
function setStep(index, state, text) {
  const row = $('ps-' + index);
  if (!row) return;
  paintRow(row, state, text);
  syncTodos();
  if (state === 'run' || state === 'fail') row.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

cardDrawers.set('pexararun.plan/v1', planCard);

hooks.wire.push(function wirePlan() {
  $('thread').addEventListener('click', (e) => {
    const start = e.target.closest('[data-plan-start]');
    if (start) return startPlan(start);
    const all = e.target.closest('[data-expand-all]');
    if (all) toggleAllSteps(all);
  });
});
