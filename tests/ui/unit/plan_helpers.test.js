// The pure parts of the plan card, the runs and the two tabs, loaded from the page sources
// without a browser: a command's shown form, the risk summary and tags, the consent sentence, the
// stop question, the GPU tests and the usable memory, and the digest sent with every step run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { scriptContext } = require('../harness/script_context');
const { step, risk, sha256 } = require('../harness/plan_views');

const page = scriptContext();
const windows = scriptContext({ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
const english = scriptContext({ localStorage: { pxk_lang: 'en' } });
const call = (ctx, fn, ...args) => ctx(`${fn}(...${JSON.stringify(args)})`);

test('a command is shown exactly, each hidden character written as an escape', () => {
  const cases = [
    ['Get-Process | Select -First 3', 'Get-Process | Select -First 3'],
    ['a\nb\tc', 'a\nb\tc'],
    ['echo \u001b[2J done', 'echo \\x1b[2J done'],
    ['del x\r\nrm y\rz', 'del x\\r\nrm y\\rz'],
    ['\u0000\u0007\u007f', '\\x00\\x07\\x7f'],
    ['\u0085\u009b', '\\u{85}\\u{9b}'],
    ['rm -rf /\u202e#gpj.txt', 'rm -rf /\\u{202e}#gpj.txt'],
    ['a\u200bb\u2066c\ufeff', 'a\\u{200b}b\\u{2066}c\\u{feff}'],
    ['路径 C:\\模型', '路径 C:\\模型'],
    [null, ''],
  ];
  for (const [run, want] of cases) assert.equal(call(page, 'shownCommand', run), want, JSON.stringify(run));
});

test('the risk summary: the administrator line first, then the high risks, then the others', () => {
  const steps = [
    step('a', '查看', 'dir', { risk: risk('low', '只读') }),
    step('b', '安装', 'setup.exe', { needs_admin: true, risk: risk('high', '写入系统目录', '改 PATH') }),
    step('c', '手动', null, { needs_admin: true, risk: risk('high', '重启') }),
    step('d', '配置', 'set x', { needs_admin: true, risk: risk('medium', '改设置') }),
    step('e', '无风险', 'echo'),
  ];
  const summary = (ctx, admin) => [...call(ctx, 'riskSummary', steps, admin)].map((l) => `${l.high ? '!' : ' '}${l.text}`);
  const risks = [
    '!高风险：第 2 步“安装”——写入系统目录；改 PATH',
    '!高风险：第 3 步“手动”——重启',
    ' 注意：第 1 步“查看”——只读',
    ' 注意：第 4 步“配置”——改设置',
  ];
  assert.deepEqual(summary(page, true), risks);
  assert.deepEqual(summary(page, null), risks, 'a missing admin flag blocks nothing');
  assert.deepEqual(summary(page, false), [
    '!第 2、4 步需要管理员权限，而本程序现在不是以管理员身份运行，执行到那一步会失败。请关闭本程序，用 sudo 重新运行 pxk 后再执行这个方案，或者手动执行这一步的命令。',
    ...risks,
  ]);
  assert.equal(summary(windows, false)[0],
    '!第 2、4 步需要管理员权限，而本程序现在不是以管理员身份运行，执行到那一步会失败。请关闭本程序，右键选择“以管理员身份运行”后重新打开，再执行这个方案。');
  assert.deepEqual(summary(english, false).slice(0, 3), [
    '!Step 2, 4 needs administrator rights and this program is not running as root, so the plan would fail there. Close it and run pxk again with sudo before running the plan, or run the command of that step by hand.',
    '!High risk: step 2 "安装" - 写入系统目录; 改 PATH',
    '!High risk: step 3 "手动" - 重启',
  ]);
  const windowsEnglish = scriptContext({ localStorage: { pxk_lang: 'en' }, userAgent: 'Mozilla/5.0 (Windows NT 10.0)' });
  assert.equal(call(windowsEnglish, 'adminBlockedLine', [2]),
    'Step 2 needs administrator rights and this program is not running as administrator, so the plan would fail there. Close it, reopen it with "Run as administrator", then run the plan.');
});

test('hidden characters of a step title and its reasons show as escapes in the risk summary and the rows', () => {
  const steps = [step('s1', '\u202etxt.exe\u202c', 'x', { expect: '好\u200b', risk: risk('high', '改\u2066名') })];
  assert.equal(call(page, 'riskSummary', steps, true)[0].text, '高风险：第 1 步“\\u{202e}txt.exe\\u{202c}”——改\\u{2066}名');
  const row = call(page, 'stepRowHtml', steps[0], 0);
  for (const want of ['\\u{202e}txt.exe\\u{202c}', '风险：改\\u{2066}名', '好\\u{200b}']) assert.ok(row.includes(want), want);
  assert.doesNotMatch(row, /[\u200b\u202a-\u202e\u2066-\u2069]/);
});

test('the consent sentence counts the runnable steps and their high and medium risks only', () => {
  const cases = [
    ['one high, one caution', [step('a', 'A', 'x', { risk: risk('high', 'r') }), step('b', 'B', 'y', { risk: risk('medium', 'r') }), step('c', 'C', 'z')],
      '确认后将在本机按顺序执行全部 3 条命令，中途不再逐条询问。其中高风险 1 条、需注意 1 条，见方案中的标注。失败时将提交 Pexara Arena 分析。', true],
    ['low and manual risks count in neither', [step('a', 'A', 'x', { risk: risk('low', 'r') }), step('b', 'B', null, { risk: risk('high', 'r') }), step('c', 'C', '  ')],
      '确认后将在本机按顺序执行全部 1 条命令，中途不再逐条询问。失败时将提交 Pexara Arena 分析。', false],
    ['caution only', [step('a', 'A', 'x', { risk: risk('medium', 'r') })],
      '确认后将在本机按顺序执行全部 1 条命令，中途不再逐条询问。其中高风险 0 条、需注意 1 条，见方案中的标注。失败时将提交 Pexara Arena 分析。', false],
  ];
  for (const [name, steps, body, danger] of cases) {
    const got = call(page, 'consentText', steps);
    assert.deepEqual([got.title, got.body, got.danger], ['授权执行整个方案？', body, danger], name);
  }
  const en = call(english, 'consentText', cases[0][1]);
  assert.equal(en.body, 'All 3 commands will run on this PC in order without asking again. 1 high-risk and 1 caution steps are marked in the plan. Failures go back to Pexara Arena.');
});

test('the tag of a step: its high or medium risk, else its need of administrator rights', () => {
  const cases = [
    [{ risk: risk('high', 'r'), needs_admin: true }, 'risk-high|高风险', 'risk-high|高风险'],
    [{ risk: risk('medium', 'r') }, 'risk-warn|注意', 'risk-warn|注意'],
    [{ risk: risk('low', 'r'), needs_admin: true }, 'risk-warn|需要 sudo', 'risk-warn|需要管理员'],
    [{ risk: risk('low', 'r') }, '', ''],
    [{ needs_admin: 'yes' }, '', ''],
    [{}, '', ''],
  ];
  const tag = (ctx, fields) => {
    const html = call(ctx, 'riskBadge', step('s', 'S', 'x', fields));
    const m = /class="tag ([a-z-]+)">([^<]*)</.exec(html);
    return m ? `${m[1]}|${m[2]}` : html;
  };
  for (const [fields, linux, win] of cases) {
    assert.equal(tag(page, fields), linux, JSON.stringify(fields));
    assert.equal(tag(windows, fields), win, JSON.stringify(fields));
  }
});

test('the question before stopping a service names the port and the process as the entry asks', () => {
  const cases = [
    [{ source: 'arena', record: {}, port: 13406, process: 'llama-server' },
      '会结束占用端口 13406 的 llama-server 进程。服务仍留在列表里（引擎和模型文件都还在）；要移除或更换，在 Assistant 里告诉助手即可。',
      'This ends the process llama-server listening on port 13406. The service stays in the list (the engine and model files are still there); to remove or change it, tell the Assistant.'],
    [{ source: 'arena', port: 8080 },
      '会结束占用端口 8080 的进程，并从列表里去掉。正在使用这个地址的客户端会断开。如果这个程序是系统服务或会自动重启，可能还会再起来。',
      'This ends the process listening on port 8080 and removes it from the list. Clients using this address will be cut off. If the program is a system service or restarts itself, it may come back.'],
    [{ source: 'cli', record: {}, port: 1, process: 'quillox' }, '正在使用这个地址的客户端会断开。', 'Clients using this address will be cut off.'],
  ];
  for (const [entry, zh, en] of cases) {
    assert.equal(call(page, 'stopBody', entry), zh);
    assert.equal(call(english, 'stopBody', entry), en);
  }
});

test('GPU tests and the memory a model can use', () => {
  const norvane = (fields) => ({ name: 'Norvane RX 9070', vendor: 'Norvane', vendor_id: '1F7B', device_id: '7550', memory_gb: 16, ...fields });
  const other = (fields) => ({ name: 'GeForce RTX 4060', vendor: 'NVIDIA', vendor_id: '10DE', device_id: '2882', memory_gb: 8, ...fields });
  const makers = [
    [norvane(), true],
    [{ vendor: '其他', vendor_id: '1f7b' }, true],
    [{ vendor: 'NORVANE Inc.', vendor_id: null }, true],
    [other(), false],
    [{}, false],
  ];
  for (const [gpu, want] of makers) assert.equal(call(page, 'isMakerGpu', gpu), want, JSON.stringify(gpu));
  const integrated = [
    [norvane({ name: 'Norvane 880M Graphics', memory_gb: null }), true],
    [norvane({ name: 'NORVANE GRAPHICS', memory_gb: 4 }), true],
    [norvane({ memory_gb: 0.5 }), true],
    [norvane({ memory_gb: 2 }), false],
    [norvane({ memory_gb: null }), false],
    [other({ memory_gb: 1 }), true],
  ];
  for (const [gpu, want] of integrated) assert.equal(call(page, 'isIntegratedGpu', gpu), want, JSON.stringify(gpu));
  const usable = [
    ['only another maker', { ram_gb: 31.3, gpus: [other()] }, { gb: 31.3, what: '内存' }],
    ['small own memory', { ram_gb: 32, gpus: [norvane({ memory_gb: 0.5 })] }, { gb: 32, what: '统一内存' }],
    ['integrated beside discrete', { ram_gb: 64, gpus: [norvane(), norvane({ name: 'Norvane 890M', memory_gb: null })] }, { gb: 64, what: '统一内存' }],
    ['largest video memory', { ram_gb: 64, gpus: [norvane({ memory_gb: 8 }), norvane({ memory_gb: 24 }), other({ memory_gb: 48 })] }, { gb: 24, what: '显存' }],
    ['unknown video memory', { ram_gb: null, gpus: [norvane({ memory_gb: null })] }, { gb: null, what: '内存' }],
    ['no GPU', { ram_gb: 16, gpus: [] }, { gb: 16, what: '内存' }],
  ];
  for (const [name, profile, want] of usable) assert.deepEqual({ ...call(page, 'usableMemory', profile) }, want, name);
});

test('the digest sent with a step run is the SHA-256 of the command text in UTF-8', async () => {
  for (const run of ['echo hi', '', 'Write-Host "模型" \u001b[0m\r\n']) {
    assert.equal(await page(`sha256Hex(${JSON.stringify(run)})`), sha256(run), JSON.stringify(run));
  }
});
