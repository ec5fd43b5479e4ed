// The page's Markdown renderer, loaded from the page sources without a browser: its rules case by
// case, and hostile texts checked against the renderer's fixed set of tags and attributes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { scriptContext } = require('../harness/script_context');

const page = scriptContext();
const md = page('md');
const mdInline = page('mdInline');

const A = (href, label = href) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;
const COPY_ICON = '<svg class="ic" aria-hidden="true"><use href="#i-copy"/></svg>';
const pre = (code, lang) =>
  `<pre>${lang ? `<span class="lang">${lang}</span>` : ''}<button type="button" class="md-copy" data-copy="${code}" title="复制">${COPY_ICON}</button><code>${code}</code></pre>`;
const doc = (html) => `<div class="md">${html}</div>`;

test('mdInline: code, citations, links, bare addresses and emphasis, in that order', () => {
  const cases = [
    ['plain', 'plain'],
    ['<b>x</b>', '&lt;b&gt;x&lt;/b&gt;'],
    ['`**a**` and `<i>`', '<code>**a**</code> and <code>&lt;i&gt;</code>'],
    ['see [kb](urn:kb:42) here', 'see here'],
    ['see  [kb](Doc-Store+1.x:abc/def)', 'see'],
    ['[run](javascript:alert(1)) end', ') end'],
    ['[x](HTTP://a.example/p)', A('HTTP://a.example/p', 'x')],
    ['[**b** x](https://a.example/__init__)', A('https://a.example/__init__', '<strong>b</strong> x')],
    ['[a](https://a.example/x y)', '[a](<a href="https://a.example/x" target="_blank" rel="noopener noreferrer">https://a.example/x</a> y)'],
    ['[a](/relative)', '[a](/relative)'],
    ['go https://a.example/a__b__c now', `go ${A('https://a.example/a__b__c')} now`],
    ['(https://a.example/x) and （https://b.example/y）', `(${A('https://a.example/x')}) and （${A('https://b.example/y')}）`],
    ['https://a.example/<b>', `${A('https://a.example/')}&lt;b&gt;`],
    ['xhttps://a.example', 'xhttps://a.example'],
    ['**bold** __also__ *em* ~~gone~~', '<strong>bold</strong> <strong>also</strong> <em>em</em> <del>gone</del>'],
    ['a*b*c and 2*3*4', 'a*b*c and 2*3*4'],
    ['中*强调*文', '中<em>强调</em>文'],
    ['* not em*', '* not em*'],
    ['*x **y** z*', '<em>x <strong>y</strong> z</em>'],
    ['**a *b* c**', '**a <em>b</em> c**'],
    ['`a` [`b`](https://a.example)', `<code>a</code> ${A('https://a.example', '<code>b</code>')}`],
  ];
  for (const [input, want] of cases) assert.equal(mdInline(input), want, input);
});

test('md: blocks, lists, tables and fences', () => {
  const cases = [
    ['', ''],
    [null, ''],
    ['<b>x</b>', '<p>&lt;b&gt;x&lt;/b&gt;</p>'],
    ['a\r\nb\rc\n\nd', '<p>a<br>b<br>c</p><p>d</p>'],
    ['##### five', '<h4>five</h4>'],
    ['## Title ##', '<h2>Title</h2>'],
    ['# C#', '<h1>C#</h1>'],
    ['####### seven', '<p>####### seven</p>'],
    ['#tag', '<p>#tag</p>'],
    ['---\n*****\n___\n- - -', '<hr><hr><hr><hr>'],
    ['para\n---', '<p>para<br>---</p>'],
    ['1. a\n\n2. b', '<ol><li>a</li></ol><ol start="2"><li>b</li></ol>'],
    ['3) c\n4) d', '<ol start="3"><li>c</li><li>d</li></ol>'],
    ['007. bond', '<ol start="7"><li>bond</li></ol>'],
    ['0. zero\n01. one', '<ol><li>zero</li><li>one</li></ol>'],
    ['- a\n  b', '<ul><li>a<br>b</li></ul>'],
    ['- a\n  - b\n  - c\n- d', '<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>'],
    ['- a\n\n  more\n- b', '<ul><li>a<br>more</li><li>b</li></ul>'],
    ['- a\n    deep\n  less', '<ul><li>a<br>deep<br>less</li></ul>'],
    ['- a\n1. one', '<ul><li>a</li></ul><ol><li>one</li></ol>'],
    ['text\n- item', '<p>text</p><ul><li>item</li></ul>'],
    ['1.5 GB is enough', '<p>1.5 GB is enough</p>'],
    ['> q1\n>q2\n\nx', '<blockquote><p>q1<br>q2</p></blockquote><p>x</p>'],
    ['> # h\n> - i', '<blockquote><h1>h</h1><ul><li>i</li></ul></blockquote>'],
    ['|a|b|\n|:--|--:|\n|1|2|3|\n\nafter', '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td><td>3</td></tr></tbody></table><p>after</p>'],
    ['a | b\n--- | ---\nx', '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table><p>x</p>'],
    ['a | b\nnot a separator', '<p>a | b<br>not a separator</p>'],
    ['```js\nconst a = "<b>";\n  indented\n```\nafter', pre('const a = &quot;&lt;b&gt;&quot;;\n  indented', 'js') + '<p>after</p>'],
    ['~~~\nx\n```\nstill\n~~~', pre('x\n```\nstill')],
    ['```\nno end\n\n# not a heading', pre('no end\n\n# not a heading')],
    ['text\n```\ncode\n```', '<p>text</p>' + pre('code')],
  ];
  for (const [input, want] of cases) assert.equal(md(input), doc(want), String(input));
});

test('md: nesting past its depth shows the lines as one plain paragraph, never exhausting the stack', () => {
  const deep = '>'.repeat(5000) + ' bottom';
  const html = md(deep);
  assert.equal((html.match(/<blockquote>/g) || []).length, 25);
  assert.ok(html.includes('&gt;'.repeat(4975) + ' bottom'));
  const list = Array.from({ length: 3000 }, (_, i) => ' '.repeat(i) + '- x').join('\n');
  assert.equal((md(list).match(/<ul>/g) || []).length, 25);
});

// The renderer's fixed set: tags with the attributes they may carry (values checked apart).
const ALLOWED = {
  div: ['class'], p: [], br: [], h1: [], h2: [], h3: [], h4: [], ul: [], ol: ['start'], li: [], pre: [],
  code: [], span: ['class'], button: ['type', 'class', 'data-copy', 'title'], svg: ['class', 'aria-hidden'],
  use: ['href'], table: [], thead: [], tbody: [], tr: [], th: [], td: [], blockquote: [], hr: [],
  a: ['href', 'target', 'rel'], strong: [], em: [], del: [],
};

// Fails unless `html` is made of the allowed tags only, every attribute quoted and of an allowed
// value, with no markup character left in the text between the tags.
function assertAllowed(html, input) {
  const tag = /<(\/?)([a-z0-9]+)((?:\s+[a-z-]+="[^"<>]*")*)\s*(\/?)>/g;
  for (const m of html.matchAll(tag)) {
    const [, , name, attrs] = m;
    assert.ok(name in ALLOWED, `tag <${name}> from ${input}`);
    for (const [, key, value] of attrs.matchAll(/([a-z-]+)="([^"]*)"/g)) {
      assert.ok(ALLOWED[name].includes(key), `attribute ${key} of <${name}> from ${input}`);
      if (key === 'href' && name === 'a') assert.match(value, /^https?:\/\//i, `link from ${input}`);
      if (key === 'href' && name === 'use') assert.equal(value, '#i-copy');
      if (key === 'start') assert.match(value, /^\d+$/);
    }
  }
  const text = html.replace(tag, '');
  assert.doesNotMatch(text, /[<>"']/, `markup left in the text of ${input}`);
}

test('hostile texts come out as the fixed tags with quoted, checked attributes', () => {
  const hostile = [
    '"><img src=x onerror=window.__x=1>',
    '<script>alert(1)</script>',
    '[x](javascript:alert(1))',
    '[x](JAVASCRIPT:alert(1))',
    '[x](https://a.example/"onmouseover="alert(1))',
    "[x](https://a.example/'onmouseover='alert(1))",
    '[**[y](https://b.example)**](https://a.example)',
    '[*a* `b` ~~c~~](https://a.example/**x**)',
    'https://a.example/"><img src=x>',
    'https://a.example/**__~~`x`~~__**',
    '[a](https://a.example/`"x`)',
    '**a *b** c*',
    '`a **b` c**',
    '\ue000' + '0' + '\ue000 placeholder-like \ue0011\ue001 \ue000 99 \ue000',
    '```"><img src=x>\n"><img src=x>\n```',
    '| "><img> | <b> |\n|--|--|\n| [x](javascript:1) | `<i>` |',
    '> "><img src=x>\n> - [x](data:text/html,<b>)',
    '# "><img src=x> #',
    '1. <a href="javascript:x">y</a>\n   2) "><svg onload=alert(1)>',
    '99999999999999999999999. big',
  ];
  for (const input of hostile) {
    assertAllowed(md(input), input);
    assertAllowed(mdInline(input), input);
  }
  assert.equal(mdInline('\ue000' + '0' + '\ue000'), '\ue000' + '0' + '\ue000');
});

test('hidden characters of a reply show as escapes in every block, a code block copying the text as it came', () => {
  const cases = [
    ['下载 \u202etxt.exe\u202c', doc('<p>下载 \\u{202e}txt.exe\\u{202c}</p>')],
    ['# 标题\u2067\n- 项\u200b\n\n| a\u202d |\n|--|\n| b |', doc('<h1>标题\\u{2067}</h1><ul><li>项\\u{200b}</li></ul>' +
      '<table><thead><tr><th>a\\u{202d}</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>')],
    ['**\u001b[1m粗**', doc('<p><strong>\\x1b[1m粗</strong></p>')],
    ['```\nrm \u202e#gpj.sh\n```', doc(pre('rm \\u{202e}#gpj.sh').replace('data-copy="rm \\u{202e}#gpj.sh"', 'data-copy="rm \u202e#gpj.sh"'))],
  ];
  for (const [input, want] of cases) assert.equal(md(input), want, JSON.stringify(input));
  assert.equal(mdInline('`a\u202eb` [x\u2066](https://a.example/)'), `<code>a\\u{202e}b</code> ${A('https://a.example/', 'x\\u{2066}')}`);
});

test('tidy makes a bullet list of a long explanation, and leaves the others as they are', () => {
  const tidy = page('tidy');
  const three = '这台机器的集成显卡与系统共享内存，可用于模型的内存大约是十六吉字节左右，足够运行七十亿参数的量化模型并留出余量给系统和其他程序使用。' +
    '推荐使用 Quillox，它会自动安装 Vulkan 后端并下载合适的模型文件，整个过程不需要手动操作。' +
    '如果想要更多控制，也可以选择 llama.cpp。';
  const english = 'The integrated GPU shares memory with the system and can use about sixteen gigabytes for models. ' +
    'Quillox installs its backend by itself; llama.cpp gives more control. e.g. a Vulkan build works.';
  const cases = [
    ['', ''],
    [null, ''],
    ['  短句。两句。  ', '短句。两句。'],
    [three, three.split(/(?<=。)/).map((s) => '- ' + s).join('\n')],
    [english, '- The integrated GPU shares memory with the system and can use about sixteen gigabytes for models.\n' +
      '- Quillox installs its backend by itself; llama.cpp gives more control. e.g. a Vulkan build works.'],
    ['- 已经是列表\n' + three, '- 已经是列表\n' + three],
    [three + '\n```\ncode\n```', three + '\n```\ncode\n```'],
    [three + ' a | b', three + ' a | b'],
    ['一'.repeat(130), '一'.repeat(130)],
  ];
  assert.equal([...three].length > 120, true);
  for (const [input, want] of cases) assert.equal(tidy(input), want, String(input).slice(0, 20));
});

test('srcList keeps the first entry of each address; web addresses link, others show their note', () => {
  const srcList = page('srcList');
  assert.equal(srcList([], true), '');
  assert.equal(srcList([{ note: 'no address' }, { url: '' }, null, 'x'], true), '');
  const html = srcList([
    { uri: 'urn:kb:1', note: '知识库条目' },
    { url: 'https://a.example/doc', note: '说明' },
    { url: 'https://a.example/doc', note: 'again' },
    { url: 'urn:kb:2' },
    { url: 'javascript:alert(1)', note: 'j' },
  ], false);
  assert.equal(html, '<details class="sources"><summary>来源（4）</summary><ul><li>知识库条目</li>' +
    '<li><a class="mono" href="https://a.example/doc" target="_blank" rel="noopener noreferrer">https://a.example/doc</a>' +
    '<div class="src-note">说明</div></li><li>urn:kb:2</li><li>j</li></ul></details>');
  assert.ok(srcList([{ url: 'https://b.example' }], true).startsWith('<details class="sources" open>'));
});

test('a need-info summary repeats its questions when none of its sentences says more', () => {
  const summaryRepeats = page('summaryRepeats');
  const questionText = page('questionText');
  const cases = [
    ['请问您的显卡型号是什么？', ['请问您的显卡型号是什么？'], true],
    ['', ['型号？'], true],
    ['好的。', ['型号？'], true],
    ['请问显卡型号？还需要知道内存大小。', ['请问显卡型号？'], false],
    ['需要两项信息：\n显卡型号和驱动版本', ['显卡型号和驱动版本是什么？', '需要两项信息：'], true],
    ['Which GPU? Which driver?', ['Which GPU?', 'Tell me: Which driver?'], true],
    ['Which GPU? Which driver?', ['Which GPU?', 'Which driver version?'], false],
  ];
  for (const [summary, questions, want] of cases) assert.equal(summaryRepeats(summary, questions), want, summary);
  const texts = [['问题', '问题'], [{ text: 't', question: 'q' }, 't'], [{ question: 'q' }, 'q'],
    [{ other: 1 }, '{"other":1}'], [7, '7'], [null, 'null']];
  for (const [q, want] of texts) assert.equal(questionText(q), want, JSON.stringify(q));
});

test('the choice panel lists the recommended options first, otherwise as given', () => {
  const panelOrder = page('panelOrder');
  const names = (opts) => panelOrder(opts).map((o) => o.name).join(',');
  assert.equal(names([{ name: 'A' }, { name: 'B', recommended: true }, { name: 'C' }]), 'B,A,C');
  assert.equal(names([{ name: 'A', recommended: 'yes' }, null, 'x', { name: 'B' }, { name: 'C', recommended: true }]), 'C,A,B');
  assert.equal(names(undefined), '');
});
