// The fix card (pexararun.fix/v1, also drawn for the fix that comes back with a failed step):
// Pexara Arena's diagnosis and its fixes, each fix command run on its own after its own
// confirmation, and the buttons that retry or skip the failed plan step.

let fixRuns = 0; // fix commands running now (they run beside the busy state)

function fixCard(card, doc) {
  const fixes = objectsOf(card.fixes);
  for (const fix of fixes) for (const step of objectsOf(fix.steps)) chat.stepMap[stepId(step)] = step;
  const text = strOf(doc.diagnosis) || strOf(card.summary);
  const run = (step) => (isRunnable(step)
    ? `<button type="button" class="btn" data-fix-run="${esc(stepId(step))}">确认并执行</button>` : '');
  const blocks = fixes.map((fix) => '<div class="fix">' +
    (strOf(fix.label) ? `<h4 class="fix-label">${esc(shownText(fix.label))}</h4>` : '') +
    objectsOf(fix.steps).map((step) => stepRowHtml(step, null, run(step))).join('') + '</div>');
  let acts = '';
  if (chat.plan && chat.failedAt >= 0) {
    const n = chat.failedAt + 1;
    acts = retryButtons(chat.failedAt, chat.plan.steps.length,
      L(`已修复，重试第 ${n} 步`, `Fixed, retry step ${n}`),
      L(`该步骤已由修复完成，继续第 ${n + 1} 步`, `The fix did this step, continue with step ${n + 1}`));
  }
  agentMsg(`<div class="panel fix-card">${text ? md(tidy(text)) : ''}${blocks.join('')}` +
    `${srcList(doc.sources, false)}${acts}</div>`);
}

// "确认并执行" of a fix step: its own confirmation, then the run, outside the busy state.
async function runFixStep(button) {
  const step = chat.stepMap[button.dataset.fixRun];
  if (!step) return;
  const risk = riskOf(step)
    ? L(`（${levelWord(step, true)}：${riskReasons(step).join('；')}）`, ` (${levelWord(step, true)}: ${riskReasons(step).join('; ')})`)
    : '';
  const yes = await ask({
    title: '在本机执行这条修复命令？',
    body: stepTitle(step) + risk,
    code: shownCommand(step.run),
    ok: '执行',
    danger: riskLevel(step) === 'high',
  });
  if (!yes) return;
  const row = button.closest('.step');
  button.disabled = true;
  paintRow(row, 'run', L('执行中…', 'Running…'));
  fixRuns++;
  let answer;
  try {
    answer = await runStepApi(chat.sid, step);
  } catch (e) {
    answer = { ok: false, error: errorText(e) };
  } finally {
    fixRuns--;
  }
  if (answer.run && typeof answer.run === 'object') stepOutput(row, strOf(answer.run.output));
  if (answer.ok === true) {
    paintRow(row, 'done', L('完成', 'Done'));
    button.remove();
    return;
  }
  paintRow(row, 'fail', L('失败', 'Failed'));
  // A card of an earlier turn stays locked.
  if (!button.dataset.locked) button.disabled = false;
  if (isFixView(answer.fix)) return fixCard(answer.fix, cardDoc(answer.fix));
  const error = shownText(strOf(answer.error)) || L('命令返回失败', 'the command failed');
  agentMsg(`<div class="err run-fail">${esc(L('命令执行失败：', 'This command failed: ') + error)}</div>`);
}

cardDrawers.set('pexararun.fix/v1', fixCard);

hooks.wire.push(function wireFix() {
  $('thread').addEventListener('click', (e) => {
    const b = e.target.closest('[data-fix-run]');
    if (b && !b.disabled) runFixStep(b);
  });
});
