// The settings dialog of the gear buttons: the theme (kept in the browser and applied at once),
// the language of the page and of Pexara Arena's replies, notes sent to Pexara Arena, and the chat
// model of the local agent (the service's own, or the user's OpenAI-compatible one, with a test).
// Language, notes and model are the service's settings; nothing changes there before "保存".

// A page of Pexara Arena's site, in the page's language.
const arenaPage = (path) => `${BUILD.arena_origin.replace(/\/+$/, '')}/${LANG === 'zh' ? 'zh/' : ''}${path}`;

let settingsTestSeq = 0; // the latest connection test; an earlier answer is dropped

function settingsMarkup(s, saved) {
  const themes = THEMES.map((t) => `<option value="${t.id}">${esc(t.name)}</option>`).join('');
  const defaultModel = s.default_llm && typeof s.default_llm === 'object' ? strOf(s.default_llm.model) : '';
  const keyHint = saved && saved.has_key === true
    ? L(`已保存 ${strOf(saved.key_hint)}，留空则保持不变`, `Saved ${strOf(saved.key_hint)}; leave empty to keep`)
    : L('本机服务无需 Key 时可留空', 'Leave empty if the server needs no key');
  const link = (href, text) => `<a href="${esc(href)}" target="_blank" rel="noopener noreferrer">${esc(text)}</a>`;
  const version = strOf(s.version);
  return '<h2>设置</h2>' +
    `<div class="set-sec"><div class="set-label">主题</div><select id="setTheme" class="set-input">${themes}</select></div>` +
    '<div class="set-sec"><div class="set-label">语言</div><div class="seg">' +
    '<button type="button" class="seg-btn" data-lang="zh">中文</button><button type="button" class="seg-btn" data-lang="en">English</button></div>' +
    '<div class="muted small">界面和 Pexara Arena 的回复都用这个语言。</div></div>' +
    '<div class="set-sec"><div class="set-label">给 Pexara Arena 的备注</div>' +
    `<textarea id="setNotes" class="set-input" rows="3" maxlength="4000" placeholder="${esc(L('例如：模型都放 D 盘；只想用 Vulkan；公司网络要走代理',
      'e.g. keep models on drive D; Vulkan only; the office network needs a proxy'))}"></textarea>` +
    '<div class="muted small">随状态文件每次发给 Pexara Arena，出方案和排障时会参考。</div></div>' +
    '<div class="set-sec"><div class="set-label">助手模型</div>' +
    '<div class="muted small">PexaraAssistant 使用该模型与您对话，并用您的原话调用 Pexara Arena A2A；部署知识与方案均来自 Pexara Arena，您确认整份方案后按顺序执行。API Key 仅保存在本机。</div>' +
    '<label class="radio"><input type="radio" name="llm" value="arena"><span><span class="radio-title">Pexara Arena 在线模型</span>' +
    `<span class="muted small">${defaultModel ? `<span class="mono">${esc(defaultModel)}</span> · ` : ''}<span>用 Pexara Arena 登录账号，不需要 Key。</span></span></span></label>` +
    '<label class="radio"><input type="radio" name="llm" value="byok"><span><span class="radio-title">自带模型（OpenAI 兼容，BYOK）</span>' +
    '<span class="muted small">任何 OpenAI 兼容接口：OpenAI、DeepSeek、本机 Quillox / llama.cpp / Ollama 等，需要支持工具调用。</span></span></label>' +
    '<div id="setByok" class="byok">' +
    `<label class="field"><span>地址（含 /v1）</span><input name="base_url" class="set-input" spellcheck="false" autocomplete="off" placeholder="${esc(BUILD.llm_example)}"></label>` +
    `<label class="field"><span>API Key</span><input name="api_key" class="set-input" type="password" autocomplete="new-password" placeholder="${esc(keyHint)}"></label>` +
    '<label class="field"><span>模型名</span><input name="model" class="set-input" spellcheck="false" autocomplete="off" placeholder="gpt-4o-mini"></label></div>' +
    '<div class="set-test"><button type="button" id="setTest" class="btn">测试连接</button><span id="setResult" class="set-result"></span></div></div>' +
    `<div class="set-sec"><div class="set-label">${esc(L('关于', 'About'))}</div><div class="set-about">Pexara Deploy Helper${version ? ' ' + esc(version) : ''} ` +
    `${link(arenaPage('local-helper/terms/'), L('使用条款', 'Terms of use'))} · ${link(arenaPage('privacy/'), L('隐私政策', 'Privacy'))} · ` +
    `${link(BUILD.source_url, L('源代码', 'Source code'))}</div></div>` +
    '<div class="modal-buttons"><button type="button" class="btn" data-i="0">取消</button>' +
    '<button type="button" id="setSave" class="btn primary">保存</button></div>';
}

// The user's own model as the service takes it: address and model trimmed, an empty key as
// null (the saved key then stays while the address does).
function byokBody(box) {
  const value = (name) => box.querySelector(`[name="${name}"]`).value.trim();
  return { base_url: value('base_url'), model: value('model'), api_key: value('api_key') || null };
}

function showSettingsResult(box, text, kind) {
  const line = box.querySelector('#setResult');
  line.textContent = text;
  line.className = 'set-result ' + kind;
}

async function testSettings(box) {
  const seq = ++settingsTestSeq;
  const byok = box.querySelector('[name="llm"][value="byok"]').checked;
  showSettingsResult(box, L('测试中…', 'Testing…'), 'muted');
  let r;
  try {
    r = (await api('POST', '/settings/test', byok ? byokBody(box) : undefined)) || {};
  } catch (e) {
    if (seq === settingsTestSeq) showSettingsResult(box, e.message, 'err');
    return;
  }
  if (seq !== settingsTestSeq) return;
  if (r.ok !== true) return showSettingsResult(box, strOf(r.error), 'err');
  const models = (Array.isArray(r.models) ? r.models : []).filter((m) => typeof m === 'string');
  const reply = strOf(r.reply);
  const list = models.length ? L('；可用模型：', '; models: ') + models.slice(0, 8).join(', ') : '';
  showSettingsResult(box, L(`连接正常：${r.seconds} 秒返回“${reply}”`, `Works: replied “${reply}” in ${r.seconds}s`) + list, 'ok');
}

// "保存": the marked language, the notes exactly as typed and the chosen model (null for the
// service's own). A refusal stays in the dialog; another language reloads the page in it.
async function saveSettings(box, close) {
  const save = box.querySelector('#setSave');
  const lang = box.querySelector('.seg-btn.on').dataset.lang;
  const byok = box.querySelector('[name="llm"][value="byok"]').checked;
  const body = { language: lang, agent_llm: byok ? byokBody(box) : null, arena_notes: box.querySelector('#setNotes').value };
  save.disabled = true;
  try {
    await api('PUT', '/settings', body);
  } catch (e) {
    save.disabled = false;
    showSettingsResult(box, e.message, 'err');
    return;
  }
  close(null);
  if (lang !== LANG) {
    storeLocal('pxk_lang', lang);
    location.reload();
  } else {
    toast('已保存');
  }
}

async function openSettings() {
  let s;
  try {
    s = (await api('GET', '/settings')) || {};
  } catch (e) {
    toast(e.message, true);
    return;
  }
  const saved = s.agent_llm && typeof s.agent_llm === 'object' ? s.agent_llm : null;
  let dialog = null;
  const shown = modal((box, close) => {
    dialog = box;
    box.innerHTML = settingsMarkup(s, saved);
    const theme = box.querySelector('#setTheme');
    theme.value = themePref();
    theme.addEventListener('change', () => applyTheme(theme.value));
    const lang = s.language === 'en' ? 'en' : 'zh';
    for (const b of box.querySelectorAll('.seg-btn')) b.classList.toggle('on', b.dataset.lang === lang);
    box.querySelector('#setNotes').value = strOf(s.arena_notes);
    box.querySelector(`[name="llm"][value="${saved ? 'byok' : 'arena'}"]`).checked = true;
    box.querySelector('#setByok').hidden = !saved;
    box.querySelector('[name="base_url"]').value = saved ? strOf(saved.base_url) : '';
    box.querySelector('[name="model"]').value = saved ? strOf(saved.model) : '';
    box.addEventListener('change', (e) => {
      if (e.target.name === 'llm') box.querySelector('#setByok').hidden = e.target.value !== 'byok';
    });
    box.addEventListener('click', (e) => {
      const seg = e.target.closest('.seg-btn');
      if (seg) for (const b of box.querySelectorAll('.seg-btn')) b.classList.toggle('on', b === seg);
      if (e.target.closest('#setTest')) testSettings(box);
      if (e.target.closest('#setSave') && !box.querySelector('#setSave').disabled) saveSettings(box, close);
    });
  }, [null], null, true);
  dialog.querySelector('#setTheme').focus();
  await shown;
}

hooks.settings = openSettings;
