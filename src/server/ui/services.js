// The "本地服务" tab: the local model services recorded on this PC with what a client needs
// (address, model name, key), stopping one or all of them, and the count of answering services
// on the tab's button.

let svcItems = []; // the entries drawn last, for the stop buttons

// Refreshes the tab's badge from the deployments list: the number of services that answer.
// Resolves the list, or null when the call failed (silently).
async function refreshSvcBadge() {
  let answer;
  try {
    answer = await api('GET', '/deployments');
  } catch (e) {
    return null;
  }
  const list = objectsOf(answer && answer.deployments);
  const running = list.filter((d) => d.running === true).length;
  $('navCount').textContent = running ? String(running) : '';
  $('navCount').hidden = running === 0;
  return list;
}

function svcStatus(d) {
  let text;
  if (d.record && typeof d.record === 'object' && d.record.service_removed === true) {
    text = L('服务已移除，保留了部分文件（可在 Assistant 里复用或移除）',
      'Service removed; some files kept (reuse or remove them from the Assistant)');
  } else {
    text = d.running === true ? L('运行中', 'Running') : L('没有响应', 'Not responding');
  }
  const port = d.port === null || d.port === undefined || d.port === '' ? '' : String(d.port);
  return port ? text + L('，端口 ', ', port ') + port : text;
}

function svcRow(d, i) {
  const name = strOf(d.label) || strOf(d.framework);
  const tag = d.source === 'arena' ? ' <span class="tag">Assistant 部署</span>' : '';
  const field = (label, value, secret) => `<div class="svc-field"><div class="lbl">${esc(label)}</div>${copyField(value, secret)}</div>`;
  return `<div class="row svc-row"><span class="svc-dot${d.running === true ? ' on' : ''}"></span>` +
    `<div class="svc-name"><div><strong>${esc(shownText(name))}</strong>${tag}</div><div class="muted small">${esc(svcStatus(d))}</div></div>` +
    field('地址', strOf(d.base_url)) +
    `<div class="svc-model">${field('模型名', strOf(d.served_model))}${strOf(d.api_key) ? field('API Key', d.api_key, true) : ''}</div>` +
    `<button type="button" class="btn danger" data-stop="${esc(strOf(d.framework))}" data-svc="${i}">停止</button></div>`;
}

const SVC_EMPTY = '<div class="empty"><h3>还没有部署本地模型</h3>' +
  '<p class="muted">请在“Assistant”中描述部署需求，部署完成后服务地址将显示在此处。</p>' +
  '<button type="button" class="btn primary" data-goto="chat">去 Assistant</button></div>';

async function loadServices() {
  const list = await refreshSvcBadge();
  if (!list) return;
  svcItems = list;
  $('svcStopAll').hidden = list.length === 0;
  $('svcList').innerHTML = list.length ? list.map(svcRow).join('') : SVC_EMPTY;
}

// The question before stopping one entry: what ends and what stays.
function stopBody(d) {
  if (d.source !== 'arena') return L('正在使用这个地址的客户端会断开。', 'Clients using this address will be cut off.');
  const port = d.port === null || d.port === undefined ? '' : String(d.port);
  const processName = strOf(d.process);
  const kept = Boolean(d.record) && typeof d.record === 'object';
  const zh = `会结束占用端口 ${port} 的${processName ? ` ${processName} ` : ''}进程` + (kept
    ? '。服务仍留在列表里（引擎和模型文件都还在）；要移除或更换，在 Assistant 里告诉助手即可。'
    : '，并从列表里去掉。正在使用这个地址的客户端会断开。如果这个程序是系统服务或会自动重启，可能还会再起来。');
  const en = `This ends the process${processName ? ' ' + processName : ''} listening on port ${port}` + (kept
    ? '. The service stays in the list (the engine and model files are still there); to remove or change it, tell the Assistant.'
    : ' and removes it from the list. Clients using this address will be cut off. If the program is a system service or restarts itself, it may come back.');
  return L(zh, en);
}

async function stopOne(b) {
  const d = svcItems[Number(b.dataset.svc)] || {};
  const name = strOf(d.label) || b.dataset.stop;
  const yes = await ask({ title: L(`停止 ${name}？`, `Stop ${name}?`), body: stopBody(d), ok: '停止', danger: true });
  if (!yes) return;
  b.disabled = true;
  try {
    await api('DELETE', '/deployments/' + encodeURIComponent(b.dataset.stop));
    toast('已停止');
  } catch (e) {
    toast(e.message, true);
  }
  loadServices();
}

async function stopAll() {
  const yes = await ask({ title: '停止全部本地模型？', body: '所有本地模型服务都会停止，正在使用的客户端会断开。', ok: '全部停止', danger: true });
  if (!yes) return;
  try {
    await api('DELETE', '/deployments/all');
    toast('已全部停止');
  } catch (e) {
    toast(e.message, true);
  }
  loadServices();
}

hooks.load.push(function drawServicesTab() {
  $('tab-services').innerHTML = '<div class="page-head"><div><h1>本地服务</h1>' +
    '<p class="muted">本机部署的模型服务，地址与模型名可直接用于客户端配置。</p></div><div class="head-btns">' +
    '<button type="button" id="svcRefresh" class="btn">刷新</button>' +
    '<button type="button" id="svcStopAll" class="btn danger" hidden>全部停止</button></div></div>' +
    '<p class="info">在 Cherry Studio、VS Code 等客户端的 OpenAI 兼容设置中填写“地址”与“模型名”即可使用；已列出 API Key 的服务请填写该 Key，其余服务可填写任意非空字符串。</p>' +
    '<div id="svcList" class="svc-list"></div>';
});

hooks.wire.push(function wireServices() {
  $('tab-services').addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || b.disabled) return;
    if (b.id === 'svcRefresh') loadServices();
    else if (b.id === 'svcStopAll') stopAll();
    else if (b.dataset.stop !== undefined) stopOne(b);
  });
});
hooks.start.push(refreshSvcBadge);
hooks.tabs.services = loadServices;
