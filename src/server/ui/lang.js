// The page's language. Texts the script builds are pairs (`L`); fixed Chinese texts, in the
// markup and wherever the script adds them later, are looked up in `EN` and replaced in place.

// "en" when localStorage pxk_lang is "en", else "zh"; fixed for the life of the page (a change
// reloads it).
const LANG = (() => {
  try {
    return localStorage.getItem('pxk_lang') === 'en' ? 'en' : 'zh';
  } catch (e) {
    return 'zh';
  }
})();

function L(zh, en) {
  return LANG === 'en' ? en : zh;
}

// Elements whose text is never translated: terminal and code blocks, the composer, the user's
// own messages, monospace values and copy fields. A text area's attributes still are.
const SKIP = 'pre,code,textarea,.msg-u,.mono,.copyfield,.term';
const TRANSLATED_ATTRIBUTES = ['title', 'aria-label', 'placeholder'];

// The English of every fixed Chinese text, keyed by the exact text after trimming.
const EN = {
  'Pexara 部署助手': 'Pexara Deploy Helper',
  '请从开始菜单打开“Pexara Deploy Helper”': 'Open “Pexara Deploy Helper” from the Start menu',
  '正在连接 Pexara Arena…': 'Connecting to Pexara Arena…',
  '请通过助手程序打开此页面，以连接本机服务。': 'Open this page through the helper app so that it can reach the local service.',
  '连不上本地服务': 'Cannot reach the local service',
  '登录 Pexara Arena': 'Sign in to Pexara Arena',
  '请使用 GitHub 账号登录': 'Sign in with your GitHub account',
  '本机已登录的账号（命令行或 pexara-mcp）': 'Signed in on this PC (command line or pexara-mcp)',
  '使用此账号继续': 'Continue with this account',
  '或': 'or',
  '用 GitHub 登录': 'Sign in with GitHub',
  '用其他 GitHub 账号登录': 'Sign in with another GitHub account',
  '请在弹出窗口中登录 GitHub，核对确认码后点击 Authorize': 'Sign in to GitHub in the pop-up window, check the code, then click Authorize',
  '等待授权…': 'Waiting for authorization…',
  '找不到登录窗口？': 'Can’t find the sign-in window?',
  '重新打开': 'Reopen',
  'Assistant：描述部署需求，Pexara Arena 提供方案；您确认整个方案后在本机执行': 'Assistant: say which model you want; Pexara Arena gives a plan, which runs on this PC after you approve it',
  '支持 Norvane 显卡、Tessik 与 Vulkan 相关技术咨询': 'Technical help with Norvane GPUs, Tessik and Vulkan',
  '本地服务': 'Local services',
  '本机信息': 'This PC',
  '设置': 'Settings',
  '退出登录': 'Sign out',
  '结束会话': 'End this conversation',
  '新对话': 'New chat',
  '最近': 'Recents',
  '搜索对话': 'Search chats',
  '收起侧边栏': 'Close sidebar',
  '展开侧边栏': 'Open sidebar',
  '对话': 'Chats',
  '本地大模型部署': 'What model do you want to run on this PC?',
  'PexaraAssistant 将根据本机配置推荐推理框架与模型，并提供可执行的部署方案。方案经您确认后在本机执行，遇到失败会停下询问您。': 'Say which model or use case you want, or ask any question about Norvane GPUs. The local agent passes your words to Pexara Arena unchanged: it recommends a framework, then a model, then gives a plan. Recommendations are only suggestions; you can ask for anything. The plan runs on this PC after you approve it, and stops to ask you if a step fails. You can switch the local agent to your own model in Settings (BYOK).',
  '当前机器适合部署什么模型？': 'Which models suit this PC?',
  '在本机部署一个代码生成模型': 'Deploy a code generation model on this PC',
  'Norvane 880M 集成显卡要分配多少显存才能运行 70B 模型？': 'How much video memory must the Norvane 880M integrated GPU get to run a 70B model?',
  '如何确认 PyTorch 已识别 Pexara 显卡？': 'How do I check that PyTorch sees the Pexara GPU?',
  '请输入部署需求或技术问题': 'Describe your deployment need or technical question',
  '发送': 'Send',
  '刷新': 'Refresh',
  '全部停止': 'Stop all',
  '重新检测': 'Detect again',
  '本机部署的模型服务，地址与模型名可直接用于客户端配置。': 'Model services deployed on this PC; use the address and model name in your client’s settings.',
  '在 Cherry Studio、VS Code 等客户端的 OpenAI 兼容设置中填写“地址”与“模型名”即可使用；已列出 API Key 的服务请填写该 Key，其余服务可填写任意非空字符串。': 'In the OpenAI-compatible settings of a client such as Cherry Studio or VS Code, enter the “Address” and the “Model name”. Where an API key is listed, enter that key; for the other services any non-empty text will do.',
  'Assistant 依据以上信息评估可运行的模型规模及适用后端。': 'The Assistant uses these facts to judge which model sizes and backends this PC can run.',
  '复制': 'Copy',
  '已复制': 'Copied',
  '复制失败，请手动选中复制': 'Copy failed; select the text and copy it by hand',
  '取消': 'Cancel',
  '确认': 'Confirm',
  '停止': 'Stop',
  '已停止': 'Stopped',
  '已全部停止': 'All stopped',
  '系统': 'System',
  '浅色': 'Light',
  '深色': 'Dark',
  '水生': 'Aquatic',
  '沙漠': 'Desert',
  '黄昏': 'Dusk',
  '夜空': 'Night sky',
  '已登录': 'Signed in',
  '已登录的账号': 'Signed-in account',
  '离线（使用本机登录）': 'Offline (using local sign-in)',
  '授权超时，请重新登录。': 'The authorization timed out. Please sign in again.',
  '登录窗口已关闭。如尚未完成登录，请点击上方“重新打开”。': 'The sign-in window was closed. If you have not finished signing in, click “Reopen” above.',
  '退出登录？': 'Sign out?',
  'pexara-mcp 也会一起退出。已部署的本地模型不受影响。': 'pexara-mcp is signed out too. Deployed local models are not affected.',
  'Pexara Arena 正在处理，可能需要一至两分钟': 'Pexara Arena is working on it; this can take a minute or two',
  '可继续补充信息或提出修改意见': 'Keep going: answer the questions above or ask for changes',
  'Enter 发送，Shift+Enter 换行': 'Enter to send, Shift+Enter for a new line',
  '部署结果已提交至 Pexara Arena。': 'Sent to Pexara Arena. Thanks.',
  '请补充以下信息：': 'A few more details are needed:',
  'Pexara Arena 暂时无法处理这个请求。': 'Pexara Arena cannot handle this request right now.',
  '已选框架：': 'Framework chosen: ',
  '推荐': 'Recommended',
  '部署方案': 'Deployment plan',
  '框架': 'Framework',
  '模型': 'Model',
  '方式': 'Method',
  '需要管理员': 'Needs admin',
  '手动': 'Manual',
  '确认方案并在本机执行': 'Approve the plan and run it on this PC',
  '这个方案没有可以自动执行的命令，请按步骤手动完成。': 'This plan has no commands to run automatically; follow the steps by hand.',
  '执行中…': 'Running…',
  '完成': 'Done',
  '失败': 'Failed',
  '待您完成': 'Waiting for you',
  '已由修复完成': 'Done by the fix',
  '正在本机执行方案…': 'Running the plan on this PC…',
  '已完成，继续下一步': 'Done, continue',
  '部署方案已全部执行完毕': 'The whole plan has run',
  '地址（OpenAI 兼容）': 'Address (OpenAI-compatible)',
  '模型名': 'Model name',
  '地址': 'Address',
  '请确认部署结果，结果将提交至 Pexara Arena。': 'Does it work? The result goes back to Pexara Arena.',
  '运行正常': 'It works',
  '仍有问题': 'Still not working',
  '这一步需要您手动完成。': 'This step is yours to do by hand.',
  '确认并执行': 'Confirm and run',
  '在本机执行这条修复命令？': 'Run this fix command on this PC?',
  '执行': 'Run',
  '正在提交…': 'Sending…',
  '已记录': 'Recorded',
  '这次解决了吗？': 'Did this solve it?',
  '结果会反馈给 Pexara Arena，之后可以开始新对话。': 'The result goes back to Pexara Arena; you can start a new chat afterwards.',
  '没解决': 'Not solved',
  '解决了': 'Solved',
  'Assistant 部署': 'Deployed by Assistant',
  '运行中': 'Running',
  '没有响应': 'Not responding',
  '还没有部署本地模型': 'No local models deployed yet',
  '请在“Assistant”中描述部署需求，部署完成后服务地址将显示在此处。': 'Describe what you want to deploy in the “Assistant”; once deployed, the service address shows here.',
  '去 Assistant': 'Go to Assistant',
  '停止全部本地模型？': 'Stop all local models?',
  '所有本地模型服务都会停止，正在使用的客户端会断开。': 'Every local model service stops, and the clients using them are cut off.',
  '正在使用这个地址的客户端会断开。': 'Clients using this address will be cut off.',
  '检测失败': 'Detection failed',
  '显卡': 'GPU',
  '集成显卡': 'Integrated GPU',
  '独立显卡': 'Discrete GPU',
  '可用于模型的内存': 'Memory for models',
  '与系统共享（统一内存）': 'Shared with the system (unified memory)',
  '驱动版本': 'Driver version',
  '设备 ID': 'Device ID',
  '没有检测到显卡': 'No GPU detected',
  '可以用 CPU 运行小模型': 'Small models can run on the CPU',
  '其他显卡': 'Other GPU',
  '集成显卡与 CPU 共享系统内存。可运行的模型规模取决于系统内存容量，以及 BIOS / Norvane Software 中为显卡分配的显存。': 'The integrated GPU shares system memory with the CPU. The model size it can run depends on the system memory and on the video memory given to the GPU in the BIOS or Norvane Software.',
  '操作系统': 'Operating system',
  '剩余磁盘': 'Free disk',
  '可用于模型': 'Usable for models',
  '未知': 'Unknown',
  '统一内存': 'unified memory',
  '显存': 'video memory',
  '内存': 'memory',
  '命令返回失败': 'the command failed',
  '语言': 'Language',
  '主题': 'Theme',
  '助手模型': 'Local agent model',
  '保存': 'Save',
  '提交': 'Submit',
  '关闭': 'Close',
  '收起': 'Collapse',
  '测试连接': 'Test connection',
  '界面和 Pexara Arena 的回复都用这个语言。': 'The page and Pexara Arena’s replies use this language.',
  '给 Pexara Arena 的备注': 'Notes for Pexara Arena',
  '随状态文件每次发给 Pexara Arena，出方案和排障时会参考。': 'Sent to Pexara Arena with the state file every time; it reads them when planning and troubleshooting.',
  'Pexara Arena 在线模型': 'Pexara Arena online model',
  '自带模型（OpenAI 兼容，BYOK）': 'Your own model (OpenAI-compatible, BYOK)',
  '用 Pexara Arena 登录账号，不需要 Key。': 'Uses your Pexara Arena sign-in; no key needed.',
  '任何 OpenAI 兼容接口：OpenAI、DeepSeek、本机 Quillox / llama.cpp / Ollama 等，需要支持工具调用。': 'Any OpenAI-compatible endpoint: OpenAI, DeepSeek, a local Quillox / llama.cpp / Ollama and so on; it must support tool calls.',
  'PexaraAssistant 使用该模型与您对话，并用您的原话调用 Pexara Arena A2A；部署知识与方案均来自 Pexara Arena，您确认整份方案后按顺序执行。API Key 仅保存在本机。': 'PexaraAssistant talks with you through this model and passes your own words to Pexara Arena over A2A; the deployment knowledge and the plans come from Pexara Arena, and a plan runs step by step after you approve all of it. The API key is kept on this PC only.',
  '地址（含 /v1）': 'Base URL (with /v1)',
  'API Key': 'API key',
  '已保存': 'Saved',
  '测试中…': 'Testing…',
};

function translateText(node) {
  const text = node.nodeValue;
  const key = text.trim();
  if (!key || !Object.prototype.hasOwnProperty.call(EN, key)) return;
  const at = text.indexOf(key);
  node.nodeValue = text.slice(0, at) + EN[key] + text.slice(at + key.length);
}

function translateAttributes(el) {
  if (el.closest(SKIP) && el.tagName !== 'TEXTAREA') return;
  for (const name of TRANSLATED_ATTRIBUTES) {
    const value = el.getAttribute(name);
    if (value !== null && Object.prototype.hasOwnProperty.call(EN, value.trim())) {
      el.setAttribute(name, EN[value.trim()]);
    }
  }
}

// Translates the subtree at `root` (the root included) in place; nothing in Chinese.
function tr(root) {
  if (LANG !== 'en' || !root) return;
  if (root.nodeType === Node.TEXT_NODE) {
    if (root.parentElement) tr(root.parentElement);
    return;
  }
  if (root.nodeType !== Node.ELEMENT_NODE) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = root; node; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      translateAttributes(node);
    } else if (node.parentElement && !node.parentElement.closest(SKIP)) {
      translateText(node);
    }
  }
}

// In English: the root's language, the title, the body now and once the document has loaded,
// and every node added later.
function langInit() {
  if (LANG !== 'en') return;
  document.documentElement.lang = 'en';
  const title = document.title.trim();
  if (Object.prototype.hasOwnProperty.call(EN, title)) document.title = EN[title];
  tr(document.body);
  window.addEventListener('load', () => tr(document.body));
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) tr(n);
  }).observe(document.body, { childList: true, subtree: true });
}

// Aligns the page with the service's language setting: a difference is stored and reloads the
// page. Errors leave the page as it is.
async function syncLang() {
  try {
    const settings = await api('GET', '/settings');
    const want = settings && settings.language === 'en' ? 'en' : 'zh';
    if (want === LANG) return;
    localStorage.setItem('pxk_lang', want);
    location.reload();
  } catch (e) {
    // The page keeps its language.
  }
}

hooks.start.push(syncLang);
