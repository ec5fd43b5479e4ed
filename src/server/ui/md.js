// The page's own Markdown: a line-based renderer with a fixed set of rules, not CommonMark. It
// escapes every piece of the text first and then adds only its own tags, every attribute quoted;
// links only to http: and https: addresses. Every free text from Pexara Arena or the local agent
// is shown through `md` (blocks) or `mdInline` (one line), its hidden characters as escapes
// (shownText); a code block's copy button copies the text as it came.

// Quotes and lists nested deeper than this show their lines as one plain paragraph, so that a
// reply cannot exhaust the script's stack.
const MD_MAX_DEPTH = 24;

const MD_FENCE = /^\s*(`{3}|~{3})([A-Za-z0-9_+-]*)/;
const MD_HEADING = /^(#{1,6})\s+(.*)$/;
const MD_RULE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
const MD_LIST_LINE = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/;
const MD_QUOTE = /^\s*>/;
const MD_SEPARATOR = /^\s*\|?\s*:?-{2,}:?\s*(?:\|\s*:?-{2,}:?\s*)*\|?\s*$/;
// A knowledge-base citation: a link whose target has a scheme other than http: or https:. Labels
// hold no bracket, and emphasis no marker of its own kind, so that no rule rescans a line from
// every position (each runs in linear time).
const MD_CITATION = /\[[^[\]\n]*\]\((?!https?:)[a-z][a-z0-9_+.-]*:[^\s)]*\)/gi;
// Links and bare addresses, built for the mark of one text, which an address never holds (a
// finished piece must not land inside an attribute). In the text, "<" stands escaped as "&lt;".
const mdLink = (mark) => new RegExp(`\\[([^[\\]\\n]*)\\]\\((https?:\\/\\/[^\\s)${mark}]+)\\)`, 'gi');
const mdBare = (mark) => new RegExp(`(^|[\\s(（])(https?:\\/\\/(?:(?!&lt;)[^\\s)）${mark}])+)`, 'gi');

// A character the text does not hold, to mark where finished pieces go; null when the text
// holds every private-use character.
function mdMark(text) {
  for (let c = 0xe000; c <= 0xf8ff; c++) {
    const mark = String.fromCharCode(c);
    if (!text.includes(mark)) return mark;
  }
  return null;
}

function mdAnchor(href, label) {
  return `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;
}

// Emphasis of escaped text, strong first. Each finished element becomes one slot, so that a
// later rule never reaches into it or across its ends: the tags always nest.
function mdEmphasis(text, slot) {
  const strong = text.replace(/\*\*([^*\n]+?)\*\*|__([^_\n]+?)__/g,
    (_, a, b) => slot(`<strong>${mdEm(a === undefined ? b : a, slot)}</strong>`));
  return mdEm(strong, slot);
}

function mdEm(text, slot) {
  const em = text.replace(/(^|[^*\w])\*(?![*\s])([^*\n]+?)\*(?!\w)/g,
    (_, before, inner) => before + slot(`<em>${mdStrike(inner, slot)}</em>`));
  return mdStrike(em, slot);
}

function mdStrike(text, slot) {
  return text.replace(/~~([^~\n]+?)~~/g, (_, inner) => slot(`<del>${inner}</del>`));
}

// The text without its citations, each taken with the white space before it.
function mdCutCitations(text) {
  let out = '';
  let last = 0;
  for (const m of text.matchAll(MD_CITATION)) {
    out += text.slice(last, m.index).trimEnd();
    last = m.index + m[0].length;
  }
  return out + text.slice(last);
}

// One line's inline structure, without a wrapper.
function mdInline(text) {
  const escaped = esc(shownText(text));
  const mark = mdMark(escaped);
  if (mark === null) return mdInline(String(text).replace(/[\ue000-\uf8ff]/g, '\ufffd'));
  const slots = [];
  const slot = (html) => `${mark}${slots.push(html) - 1}${mark}`;
  let s = escaped.replace(/`([^`\n]+)`/g, (_, code) => slot(`<code>${code}</code>`));
  s = mdCutCitations(s);
  s = s.replace(mdLink(mark), (_, label, href) => slot(mdAnchor(href, mdEmphasis(label, slot))));
  s = s.replace(mdBare(mark), (_, before, href) => before + slot(mdAnchor(href, href)));
  s = mdEmphasis(s, slot);
  const at = new RegExp(`${mark}(\\d+)${mark}`, 'g');
  const fill = (t) => t.replace(at, (_, i) => fill(slots[Number(i)]));
  return fill(s);
}

const mdBlank = (line) => line.trim() === '';
const mdIndent = (line) => /^\s*/.exec(line)[0].length;
const mdTableStart = (lines, i) =>
  lines[i].includes('|') && i + 1 < lines.length && MD_SEPARATOR.test(lines[i + 1]);

function mdParagraph(lines) {
  const inner = lines.map((l) => mdInline(l.trim())).join('<br>');
  return { html: `<p>${inner}</p>`, para: inner };
}

function mdCells(line, tag) {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => `<${tag}>${mdInline(c.trim())}</${tag}>`).join('');
}

function mdFence(lines, i, fence, lang) {
  const code = [];
  let j = i + 1;
  while (j < lines.length && !lines[j].trim().startsWith(fence)) code.push(lines[j++]);
  const text = code.join('\n');
  const label = lang ? `<span class="lang">${esc(lang)}</span>` : '';
  const copy = `<button type="button" class="md-copy" data-copy="${esc(text)}" title="${esc(L('复制', 'Copy'))}">${icon('copy')}</button>`;
  return { block: { html: `<pre>${label}${copy}<code>${esc(shownText(text))}</code></pre>` }, next: j + 1 };
}

function mdTable(lines, i) {
  let html = `<table><thead><tr>${mdCells(lines[i], 'th')}</tr></thead><tbody>`;
  let j = i + 2;
  for (; j < lines.length && lines[j].includes('|') && !mdBlank(lines[j]); j++) {
    html += `<tr>${mdCells(lines[j], 'td')}</tr>`;
  }
  return { block: { html: html + '</tbody></table>' }, next: j };
}

function mdQuote(lines, i, depth) {
  const inner = [];
  let j = i;
  for (; j < lines.length && MD_QUOTE.test(lines[j]); j++) inner.push(lines[j].replace(/^\s*> ?/, ''));
  const body = mdBlocks(inner, depth + 1).map((b) => b.html).join('');
  return { block: { html: `<blockquote>${body}</blockquote>` }, next: j };
}

// The lines of an item's children without their common indentation (each line losing at most
// its own).
function mdDedent(lines) {
  const cut = lines.reduce((least, l) => (mdBlank(l) ? least : Math.min(least, mdIndent(l))), Infinity);
  return lines.map((l) => l.slice(Math.min(cut, mdIndent(l))));
}

// One list from line i: items of the same indentation and kind, each with the deeper-indented
// lines that follow it as its children. A blank line between two items ends the list.
function mdList(lines, i, depth) {
  const first = MD_LIST_LINE.exec(lines[i]);
  const indent = first[1].length;
  const ordered = /\d/.test(first[2]);
  const items = [];
  let j = i;
  while (j < lines.length) {
    const m = MD_LIST_LINE.exec(lines[j]);
    if (!m || m[1].length !== indent || /\d/.test(m[2]) !== ordered) break;
    j++;
    const kids = [];
    while (j < lines.length) {
      const line = lines[j];
      const next = lines[j + 1];
      const counts = mdBlank(line)
        ? next !== undefined && !mdBlank(next) && mdIndent(next) > indent
        : mdIndent(line) > indent;
      if (!counts) break;
      kids.push(line);
      j++;
    }
    let item = mdInline(m[3]);
    if (kids.length) {
      const blocks = mdBlocks(mdDedent(kids), depth + 1);
      item += blocks.length === 1 && blocks[0].para !== undefined
        ? '<br>' + blocks[0].para
        : blocks.map((b) => b.html).join('');
    }
    items.push(`<li>${item}</li>`);
    if (j < lines.length && mdBlank(lines[j])) break;
  }
  // The first number as written, without leading zeros: a long one stays digits.
  const start = ordered ? first[2].slice(0, -1).replace(/^0+(?=\d)/, '') : '1';
  const open = ordered ? (Number(start) > 1 ? `<ol start="${start}">` : '<ol>') : '<ul>';
  return { block: { html: open + items.join('') + (ordered ? '</ol>' : '</ul>') }, next: j };
}

// Where a paragraph stops: before a blank line, a list line, or a line that begins a heading,
// fence, quote or table.
function mdEndsParagraph(lines, i) {
  const line = lines[i];
  return mdBlank(line) || MD_LIST_LINE.test(line) || MD_HEADING.test(line) || MD_FENCE.test(line) ||
    MD_QUOTE.test(line) || mdTableStart(lines, i);
}

// The blocks of `lines`: [{html, para}], `para` being the content of a paragraph block.
function mdBlocks(lines, depth) {
  if (depth > MD_MAX_DEPTH) {
    const kept = lines.filter((l) => !mdBlank(l));
    return kept.length ? [mdParagraph(kept)] : [];
  }
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (mdBlank(line)) {
      i++;
      continue;
    }
    let m;
    let r = null;
    if ((m = MD_FENCE.exec(line))) {
      r = mdFence(lines, i, m[1], m[2]);
    } else if ((m = MD_HEADING.exec(line))) {
      const level = Math.min(m[1].length, 4);
      const text = (' ' + m[2]).replace(/\s+#+\s*$/, '').trim();
      r = { block: { html: `<h${level}>${mdInline(text)}</h${level}>` }, next: i + 1 };
    } else if (MD_RULE.test(line)) {
      r = { block: { html: '<hr>' }, next: i + 1 };
    } else if (mdTableStart(lines, i)) {
      r = mdTable(lines, i);
    } else if (MD_LIST_LINE.test(line)) {
      r = mdList(lines, i, depth);
    } else if (MD_QUOTE.test(line)) {
      r = mdQuote(lines, i, depth);
    } else {
      let j = i + 1;
      while (j < lines.length && !mdEndsParagraph(lines, j)) j++;
      r = { block: mdParagraph(lines.slice(i, j)), next: j };
    }
    out.push(r.block);
    i = r.next;
  }
  return out;
}

// The block structure of any value (null and undefined are empty), in one `md` element.
function md(text) {
  const source = text === null || text === undefined ? '' : String(text);
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  return `<div class="md">${mdBlocks(lines, 0).map((b) => b.html).join('')}</div>`;
}
