// Running an authorised plan on this PC: each step through the service in turn, a wait at the
// steps done by hand, a stop at the first failure (with its fix), then the bookkeeping of what the
// plan set up or removed and the question whether it works, whose answer closes the session.
// The page never sends a command: it names steps by id, with the digest of the command it showed,
// and the service runs what Pexara Arena sent only when that digest matches.

// The path of a route of Pexara Arena session `sid`. A missing session never becomes part of an
// address: the call fails at once, with the service's own text for a conversation without one.
function sessionPath(sid, suffix) {
  if (typeof sid !== 'string' || sid === '') throw new Error(L('没有进行中的会话', 'No session in progress'));
  return `/arena/sessions/${encodeURIComponent(sid)}${suffix}`;
}

// The SHA-256 of the text's UTF-8 bytes, as 64 lower-case hex digits.
async function sha256Hex(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Asks where a download should come from. The hosts are those of the service's reachability
// list, in its order: Hugging Face, its community mirror, ModelScope. Resolves the source's
// name, or null when cancelled.
function askSource(reachable) {
  const list = Array.isArray(reachable) ? reachable : [];
  const host = (i) => (list[i] && strOf(list[i].host)) || '?';
  const [hf, mirror, ms] = [host(0), host(1), host(2)];
  const state = (h) => (list.some((r) => r && r.host === h && r.ok === true) ? L('可连接', 'reachable') : L('连不上', 'unreachable'));
  return askChoice({
    title: L(`本机连不上 ${hf}`, `This PC cannot reach ${hf}`),
    body: L(`这一步要下载模型文件。请选择下载源：\n· ${mirror} 是社区镜像（${state(mirror)}）\n` +
      `· 魔搭 ${ms}：下载同名仓库的同一文件（${state(ms)}）\n· 也可以仍用 ${hf}（例如您已配好代理）`,
    `This step downloads model files. Choose where from:\n· ${mirror} is a community mirror (${state(mirror)})\n` +
      `· ModelScope ${ms}: the same file from the repository of the same name (${state(ms)})\n` +
      `· or keep ${hf} (for example when you have set up a proxy)`),
    options: [
      { label: mirror, value: 'hf-mirror' },
      { label: L(`魔搭 ${ms}`, `ModelScope ${ms}`), value: 'modelscope' },
      { label: L(`仍用 ${hf}`, `Keep ${hf}`), value: 'huggingface' },
    ],
  });
}

// Runs one plan or fix step of session `sid` and resolves the service's answer ({} when it is
// not JSON). When the service asks for a download source, the user chooses one (remembered for
// the session and sent with its later steps) and the step is sent again; a cancelled choice
// resolves a failure without a second call. Rejects with what `api` rejects with.
async function runStepApi(sid, step, signal) {
  const path = sessionPath(sid, `/steps/${encodeURIComponent(stepId(step))}/run`);
  const body = { confirm: true, run_sha256: await sha256Hex(strOf(step.run)) };
  if (chat.source && chat.source.sid === sid) body.source = chat.source.value;
  const answer = (await api('POST', path, body, signal)) || {};
  if (answer.need_source !== true) return answer;
  const value = await askSource(answer.reachable);
  if (value === null) {
    return { ok: false, error: L('未选择下载源，这一步没有执行', 'no download source chosen; the step did not run') };
  }
  chat.source = { sid, value };
  return (await api('POST', path, { ...body, source: value }, signal)) || {};
}

// An error's message as the page shows it (the service's texts may quote Pexara Arena or a step).
const errorText = (e) => shownText(e && e.message ? e.message : String(e));

// Waits at a step done by hand until its row's continue button is clicked: resolves true then,
// or false when the wait is given up (a newer plan, another conversation, the session's end).
function waitManual(index) {
  return new Promise((resolve) => {
    const row = $('ps-' + index);
    const acts = row.querySelector('.step-acts');
    acts.innerHTML = '<button type="button" class="btn primary" data-manual>已完成，继续下一步</button>';
    chat.manual = { button: acts.firstElementChild, resolve };
    row.scrollIntoView({ block: 'nearest' });
  });
}

// The waiting step's continue button; a click counts only while nothing else runs.
function continueManual(button) {
  const wait = chat.manual;
  if (!wait || wait.button !== button || chat.busy || fixRuns > 0) return;
  chat.manual = null;
  button.remove();
  wait.resolve(true);
}

// Gives up a run that waits at a manual step; its button stays disabled for good.
function endManualWait() {
  const wait = chat.manual;
  if (!wait) return;
  chat.manual = null;
  wait.button.disabled = true;
  wait.resolve(false);
}

// The buttons that run failed step `i` again or skip it (when a step follows).
function retryButtons(i, count, retry, skip) {
  return `<div class="card-acts"><button type="button" class="btn primary" data-retry="${i}">${esc(retry)}</button>` +
    (i + 1 < count ? `<button type="button" class="btn" data-skip="${i}">${esc(skip)}</button>` : '') + '</div>';
}

function stopped(i, plan) {
  setStep(i, 'fail', L('已停止', 'Stopped'));
  chat.failedAt = i;
  setBusy(false);
  const line = L(`已停止第 ${i + 1} 步，正在运行的命令已结束。`, `Stopped step ${i + 1}; the running command was ended.`);
  agentMsg(`<div class="run-note">${esc(line)}</div>` + retryButtons(i, plan.steps.length,
    L(`重新执行第 ${i + 1} 步`, `Run step ${i + 1} again`),
    L(`跳过此步骤，继续第 ${i + 2} 步`, `Skip it and continue with step ${i + 2}`)));
  updateChrome();
}

// A fix that came with a failure: a reply view, not the error of a failed report.
const isFixView = (fix) => Boolean(fix) && typeof fix === 'object' && !Array.isArray(fix) &&
  (fix.error === undefined || fix.error === null);

function failed(i, answer) {
  setStep(i, 'fail', L('失败', 'Failed'));
  chat.failedAt = i;
  setBusy(false);
  if (isFixView(answer.fix)) {
    fixCard(answer.fix, cardDoc(answer.fix));
  } else {
    const error = shownText(strOf(answer.error)) || L('命令返回失败', 'the command failed');
    agentMsg(`<div class="err run-fail">${esc(L(`第 ${i + 1} 步失败：${error}。可直接描述现象，助手将协助排查。`,
      `Step ${i + 1} failed: ${error}. You can just tell me what happened.`))}</div>`);
  }
  updateChrome();
}

// Runs the shown plan from step `from` to its end, or to the first stop or failure.
async function runPlan(from) {
  const plan = chat.plan;
  const sid = chat.sid;
  const acts = $('planActs');
  if (acts) acts.remove();
  if (from === 0 || $('todos').hidden) showTodos(plan.steps);
  const running = L('正在本机执行方案…', 'Running the plan on this PC…');
  setBusy(true, running);
  for (let i = from; i < plan.steps.length; i++) {
    const step = plan.steps[i];
    setStep(i, 'run', L('执行中…', 'Running…'));
    if (!isRunnable(step)) {
      setStep(i, 'wait', L('待您完成', 'Waiting for you'));
      setBusy(false);
      if (!(await waitManual(i))) return;
      setStep(i, 'done', L('完成', 'Done'));
      setBusy(true, running);
      continue;
    }
    const ctrl = new AbortController();
    chat.ctrl = ctrl;
    let answer;
    try {
      answer = await runStepApi(sid, step, ctrl.signal);
    } catch (e) {
      if (e && e.name === 'AbortError') return stopped(i, plan);
      answer = { ok: false, error: errorText(e) };
    }
    if (answer.run && typeof answer.run === 'object') stepOutput($('ps-' + i), strOf(answer.run.output));
    if (answer.ok !== true) return failed(i, answer);
    setStep(i, 'done', L('完成', 'Done'));
  }
  setBusy(false);
  syncTodos();
  setTimeout(foldTodos, 1500);
  if (plan.purpose === 'remove') await removedCard(sid);
  else endpointCard(plan, await registerService(plan, sid));
}

// Retry runs the failed step again, skip marks it done by the fix and goes on with the next;
// both only for the step that failed last, and the plan's consent covers them.
function retryOrSkip(button, skip) {
  const at = Number(skip ? button.dataset.skip : button.dataset.retry);
  if (!chat.plan || chat.failedAt < 0 || at !== chat.failedAt || chat.busy) return;
  chat.failedAt = -1;
  if (!skip) return runPlan(at);
  setStep(at, 'done', L('已由修复完成', 'Done by the fix'));
  runPlan(at + 1);
}

// Records the plan's service among the local services: the register answer, {error} when the
// call failed, or null when the plan names no address (no call).
async function registerService(plan, sid) {
  if (!strOf(plan.endpoint.base_url)) return null;
  try {
    const answer = (await api('POST', sessionPath(sid, '/register'), {})) || {};
    refreshSvcBadge();
    return answer;
  } catch (e) {
    return { error: errorText(e) };
  }
}

function resultButtons(yes, no) {
  return `<div class="card-acts"><button type="button" class="btn primary" data-result="true">${esc(yes)}</button>` +
    `<button type="button" class="btn" data-result="false">${esc(no)}</button></div>`;
}

function endpointCard(plan, answer) {
  const ep = plan.endpoint;
  const field = (label, value, secret) => (strOf(value)
    ? `<div class="ep-field"><div class="lbl">${esc(label)}</div>${copyField(value, secret)}</div>` : '');
  let line = '';
  if (answer && answer.error !== undefined) line = L('未能添加到“本地服务”：', 'Not added to Local services: ') + answer.error;
  else if (answer && answer.running === true) line = L('已添加到“本地服务”，服务地址响应正常。', 'Added to Local services; the address is responding.');
  else if (answer) {
    line = L('已添加到“本地服务”，服务地址暂无响应，模型可能仍在加载。',
      'Added to Local services, but the address isn’t responding yet; the model may still be loading.');
  }
  agentMsg(`<div class="panel end-card"><h3 class="card-title">部署方案已全部执行完毕</h3>` +
    `${field('地址（OpenAI 兼容）', ep.base_url)}${field('模型名', ep.model)}${field('API Key', ep.api_key, true)}` +
    (line ? `<div class="muted">${esc(line)}</div>` : '') +
    `<div class="card-q">${esc(L('请确认部署结果，结果将提交至 Pexara Arena。', 'Does it work? The result goes back to Pexara Arena.'))}</div>` +
    resultButtons(L('运行正常', 'It works'), L('仍有问题', 'Still not working')) + '</div>');
}

// Takes what a removal plan removed off the local services, then asks whether it is all gone.
async function removedCard(sid) {
  let answer;
  try {
    answer = (await api('POST', sessionPath(sid, '/removed'), {})) || {};
    refreshSvcBadge();
  } catch (e) {
    answer = { error: errorText(e) };
  }
  let line;
  if (answer.error !== undefined) line = L('未能更新“本地服务”：', 'Could not update Local services: ') + answer.error;
  else if (Array.isArray(answer.removed_from_list) && answer.removed_from_list.length) {
    line = L('已从“本地服务”中去掉移除的服务。', 'The removed services were taken off Local services.');
  } else {
    line = L('服务仍在“本地服务”中，记录里去掉了已移除的项目。', 'The service stays in Local services; the removed items are gone from its record.');
  }
  agentMsg(`<div class="panel end-card"><h3 class="card-title">${esc(L('移除方案已全部执行完毕', 'The removal plan has finished'))}</h3>` +
    `<div class="muted">${esc(line)}</div>` +
    `<div class="card-q">${esc(L('请确认移除结果，结果将提交至 Pexara Arena。', 'Please confirm the result; it will be sent to Pexara Arena.'))}</div>` +
    resultButtons(L('已移除干净', 'All removed'), L('仍有残留', 'Something is left')) + '</div>');
}

// Sends the user's answer on the outcome to Pexara Arena, which closes the session. The label
// the user chose stands as their message; it is no chat turn, so it carries no turn tag.
async function sendResult(ok, label) {
  const sid = chat.sid;
  lockCards();
  chat.turn = null;
  push(`<div class="msg-u">${esc(label)}</div>`);
  updateChrome();
  setBusy(true, L('正在提交…', 'Sending the result…'));
  let answer;
  try {
    answer = (await api('POST', sessionPath(sid, '/result'), { success: ok, note: '' })) || {};
  } catch (e) {
    setBusy(false);
    agentMsg(`<div class="err">${esc(L('提交失败：', 'Could not send the result: ') + errorText(e))}</div>`);
    return;
  }
  setBusy(false);
  renderReply(answer);
  if (ok) toast(L('已记录', 'Recorded'));
  refreshSvcBadge();
}

chatParts.sendResult = sendResult;
chatParts.reset.push(endManualWait);
chatParts.sessionEnd.push(endManualWait);

hooks.wire.push(function wireRun() {
  $('thread').addEventListener('click', (e) => {
    const b = e.target.closest('[data-manual], [data-retry], [data-skip], [data-result]');
    if (!b || b.disabled) return;
    if (b.hasAttribute('data-manual')) return continueManual(b);
    if (b.hasAttribute('data-retry')) return retryOrSkip(b, false);
    if (b.hasAttribute('data-skip')) return retryOrSkip(b, true);
    if (chat.busy) return;
    const ok = b.dataset.result === 'true';
    b.parentElement.remove();
    sendResult(ok, b.textContent.trim());
  });
});
