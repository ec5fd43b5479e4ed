// Reply cards: each card of a turn is a Pexara Arena reply (a SessionReply) whose kind decides
// how it is drawn and how the conversation goes on. This file dispatches by kind and draws the
// simple kinds and the source lists; the recommendation card is in choice.js.

const KIND_RESULT = 'pexararun.result/v1';
const KIND_OPTIONS = 'pexararun.options/v1';
const KIND_ERROR = 'pexararun.error/v1';

// Drawers by kind: (card, doc) draw one part into the assistant message being drawn (agentMsg),
// `doc` being the card's reply document. A kind without a drawer is drawn as an answer. The plan
// part of the page adds its kinds here.
const cardDrawers = new Map();

// The card's reply document: its `result` when that is an object, else {}.
function cardDoc(card) {
  const r = card.result;
  return r && typeof r === 'object' && !Array.isArray(r) ? r : {};
}

function cardKind(card, doc) {
  return strOf(card.schema) || strOf(doc.schema);
}

// Draws one card and follows it in the conversation's state.
function renderReply(card) {
  const c = card && typeof card === 'object' ? card : {};
  const doc = cardDoc(c);
  const kind = cardKind(c, doc);
  if (kind === KIND_RESULT) {
    chat.sid = null;
    chat.plan = null;
    chat.stage = null;
    for (const end of chatParts.sessionEnd) end();
    agentMsg(`<div class="card-result">${esc(L('部署结果已提交至 Pexara Arena。', 'Sent to Pexara Arena. Thanks.'))}</div>`);
    updateChrome();
    return;
  }
  if (strOf(c.session_id)) chat.sid = c.session_id;
  if (kind === KIND_OPTIONS) {
    chat.stage = strOf(doc.stage) || null;
    updateChrome();
    optionsCard(c, doc);
    return;
  }
  // An error keeps the stage and the panel, so that the user can rephrase the choice.
  if (kind !== KIND_ERROR) {
    chat.stage = null;
    closePanel();
  }
  (cardDrawers.get(kind) || answerCard)(c, doc);
  updateChrome();
}

// Markup of a collapsible list of sources ({url or uri, note}), the first entry of each address
// only; "" when no entry has an address.
function srcList(sources, open) {
  const seen = new Set();
  const xs = [];
  for (const s of Array.isArray(sources) ? sources : []) {
    if (!s || typeof s !== 'object') continue;
    const address = strOf(s.url) || strOf(s.uri);
    if (!address || seen.has(address)) continue;
    seen.add(address);
    xs.push({ address, note: strOf(s.note) });
  }
  if (!xs.length) return '';
  const items = xs.map(({ address, note }) => {
    if (!/^https?:\/\//i.test(address)) return `<li>${esc(shownText(note || address))}</li>`;
    const link = `<a class="mono" href="${esc(address)}" target="_blank" rel="noopener noreferrer">${esc(shownText(address))}</a>`;
    return `<li>${link}${note ? `<div class="src-note">${esc(shownText(note))}</div>` : ''}</li>`;
  });
  const head = L(`来源（${xs.length}）`, `Sources (${xs.length})`);
  return `<details class="sources"${open ? ' open' : ''}><summary>${esc(head)}</summary><ul>${items.join('')}</ul></details>`;
}

// A long explanation as a bullet list of its sentences; short texts, texts that already hold a
// list line, a fence or a table, and single sentences stay as they are (trimmed).
function tidy(text) {
  const t = text === null || text === undefined ? '' : String(text).trim();
  if (!t || [...t].length < 120 || /^\s*([-*+]|\d+[.)])\s/m.test(t) || t.includes('```') || t.includes('|')) return t;
  const pieces = t.split(/(?<=[。；！？])|(?<=[.;!?])(?=\s+[A-Z])/).map((p) => p.trim()).filter(Boolean);
  return pieces.length > 1 ? pieces.map((p) => '- ' + p).join('\n') : t;
}

// The text of one question of a need-info card.
function questionText(q) {
  if (typeof q === 'string') return q;
  if (q && typeof q === 'object') {
    if (typeof q.text === 'string') return q.text;
    if (typeof q.question === 'string') return q.question;
  }
  return JSON.stringify(q);
}

// Whether a need-info summary only repeats its questions: none of its sentences (pieces longer
// than 3 characters) says anything that no question holds.
function summaryRepeats(summary, questions) {
  const pieces = summary.split(/\n|(?<=[。！？!?])/).map((p) => p.trim()).filter((p) => [...p].length > 3);
  return pieces.every((p) => questions.some((q) => q.includes(p)));
}

function needInfoCard(card, doc) {
  const questions = (Array.isArray(doc.questions) ? doc.questions : []).map(questionText);
  const summary = strOf(doc.summary) || strOf(card.summary);
  const head = summaryRepeats(summary, questions)
    ? `<div class="need-head">${esc(L('请补充以下信息：', 'A few more details are needed:'))}</div>`
    : md(summary);
  const list = questions.length ? `<ol class="need-list">${questions.map((q) => `<li>${md(q)}</li>`).join('')}</ol>` : '';
  agentMsg(`<div class="card-need">${head}${list}</div>`);
}

function refusalCard(card, doc) {
  const text = strOf(card.summary) || strOf(doc.message) || strOf(doc.error) ||
    L('Pexara Arena 暂时无法处理这个请求。', 'Pexara Arena cannot handle this request right now.');
  agentMsg(`<div class="card-err">${md(text)}</div>`);
}

// An answer, with its citations and sources as one open list that ends the message.
function answerCard(card, doc) {
  agentMsg(md(strOf(doc.answer) || card.summary));
  const citations = (Array.isArray(doc.citations) ? doc.citations : [])
    .filter((x) => x && typeof x === 'object' && (strOf(x.citation) || strOf(x.title)))
    .map((x) => ({ url: strOf(x.uri), note: strOf(x.citation) || strOf(x.title) }));
  const list = srcList(citations.concat(Array.isArray(doc.sources) ? doc.sources : []), true);
  if (list) agentMsg(list).classList.add('tail');
}

cardDrawers.set('pexararun.need_info/v1', needInfoCard);
cardDrawers.set('pexararun.refused/v1', refusalCard);
cardDrawers.set(KIND_ERROR, refusalCard);
