// The conversation sidebar of the assistant tab: the stored conversations, newest first, with
// search, opening, renaming, deleting, a new chat, and folding to a column of icons.

// The `sessions` of the service's list, [{id, title}], in its order; a turn moves its
// conversation to the top.
let sideItems = [];
// The open menu of a row: {menu, row, item}, or null.
let sideMenu = null;

function sideTitle(item) {
  return strOf(item.title) || L('新对话', 'New chat');
}

async function loadSide() {
  try {
    const answer = await api('GET', '/agent/sessions');
    const sessions = answer && Array.isArray(answer.sessions) ? answer.sessions : [];
    sideItems = sessions.filter((s) => s && typeof s === 'object' && typeof s.id === 'string');
    drawSide();
  } catch (e) {
    // The list stays as it was.
  }
}

function drawSide() {
  const q = $('sideQ').value.trim().toLowerCase();
  const shown = sideItems.filter((s) => !q || strOf(s.title).toLowerCase().includes(q));
  const list = $('sideList');
  if (!shown.length) {
    const empty = q ? L('没有匹配的对话', 'No matching chats') : L('还没有对话', 'No conversations yet');
    list.innerHTML = `<div class="side-empty">${esc(empty)}</div>`;
    return;
  }
  list.innerHTML = shown.map((s) => {
    const title = sideTitle(s);
    return `<div class="side-row${s.id === chat.agent ? ' on' : ''}" data-side-id="${esc(s.id)}">` +
      `<span class="side-title" title="${esc(title)}">${esc(title)}</span>` +
      `<button type="button" class="icon-btn side-more" title="${esc(L('更多', 'More'))}">${icon('more')}</button></div>`;
  }).join('');
}

function sideToTop(id) {
  const at = sideItems.findIndex((s) => s.id === id);
  if (at > 0) sideItems.unshift(...sideItems.splice(at, 1));
  drawSide();
}

const sideItemOf = (row) => sideItems.find((s) => s.id === row.dataset.sideId);

async function openConversation(id) {
  if (chat.busy || id === chat.agent) return;
  try {
    renderSession((await api('GET', '/agent/sessions/' + encodeURIComponent(id))) || {});
    drawSide();
  } catch (e) {
    toast(e.message, true);
  }
}

function closeSideMenu() {
  if (!sideMenu) return;
  sideMenu.menu.remove();
  sideMenu.row.classList.remove('menu-open');
  sideMenu = null;
}

function openSideMenu(row, button) {
  closeSideMenu();
  const item = sideItemOf(row);
  if (!item) return;
  const at = button.getBoundingClientRect();
  const menu = document.createElement('div');
  menu.className = 'side-menu';
  menu.style.top = `${at.bottom + 4}px`;
  menu.style.left = `${Math.min(at.left, window.innerWidth - 190)}px`;
  menu.innerHTML = `<button type="button" data-side-menu="rename">${esc(L('重命名', 'Rename'))}</button>` +
    `<button type="button" class="err" data-side-menu="delete">${esc(L('删除', 'Delete'))}</button>`;
  menu.addEventListener('click', (e) => {
    const entry = e.target.closest('[data-side-menu]');
    if (!entry) return;
    closeSideMenu();
    if (entry.dataset.sideMenu === 'rename') startRename(row);
    else deleteConversation(item);
  });
  document.body.append(menu);
  row.classList.add('menu-open');
  sideMenu = { menu, row, item };
}

async function saveTitle(item, text) {
  const title = text.trim();
  if (title && title !== strOf(item.title)) {
    try {
      const answer = await api('PATCH', '/agent/sessions/' + encodeURIComponent(item.id), { title });
      item.title = answer && typeof answer.title === 'string' ? answer.title : title;
    } catch (e) {
      toast(e.message, true);
    }
  }
  drawSide();
}

// The row becomes a field holding its title: Enter and leaving the field save, Escape cancels;
// only the first of these counts.
function startRename(row) {
  const item = sideItemOf(row);
  if (!item) return;
  const field = document.createElement('input');
  field.className = 'side-edit';
  field.maxLength = 80;
  field.value = [...strOf(item.title)].slice(0, 80).join('');
  let done = false;
  const finish = (save) => {
    if (done) return;
    done = true;
    if (save) saveTitle(item, field.value);
    else drawSide();
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  field.addEventListener('blur', () => finish(true));
  row.replaceChildren(field);
  field.focus();
  field.select();
}

// Asks, then deletes. A delete the service refused keeps the row and says why.
async function deleteConversation(item) {
  const title = sideTitle(item);
  const yes = await ask({
    title: L('删除对话？', 'Delete chat?'),
    body: L(`会删除“${title}”。`, `This will delete “${title}”.`),
    ok: L('删除', 'Delete'),
    danger: true,
  });
  if (!yes) return;
  try {
    await api('DELETE', '/agent/sessions/' + encodeURIComponent(item.id));
  } catch (e) {
    toast(e.message, true);
    return;
  }
  sideItems = sideItems.filter((s) => s !== item);
  if (item.id === chat.agent) newChat();
  else drawSide();
}

function toggleSearch() {
  const field = $('sideQ');
  if (field.hidden) {
    field.hidden = false;
    field.focus();
  } else {
    field.hidden = true;
    field.value = '';
    drawSide();
  }
}

function drawFold(folded) {
  $('tab-chat').classList.toggle('folded', folded);
  $('btnSide').title = folded ? L('展开侧边栏', 'Open sidebar') : L('收起侧边栏', 'Close sidebar');
}

function setSide(folded) {
  drawFold(folded);
  storeLocal('pxk_side', folded ? '0' : '1');
}

// The fold at load: as stored, else folded in a window narrower than 960 px. Nothing is stored
// until the user folds or opens the sidebar.
function initialFold() {
  const stored = readLocal('pxk_side');
  return stored === null ? window.innerWidth < 960 : stored === '0';
}

hooks.wire.push(function wireSide() {
  $('btnSide').addEventListener('click', () => setSide(!$('tab-chat').classList.contains('folded')));
  $('btnSearch').addEventListener('click', toggleSearch);
  $('sideQ').addEventListener('input', drawSide);
  $('btnNew').addEventListener('click', () => {
    if (!chat.busy) newChat();
  });
  $('sideList').addEventListener('click', (e) => {
    const row = e.target.closest('.side-row');
    if (!row) return;
    const more = e.target.closest('.side-more');
    if (more) openSideMenu(row, more);
    else if (!row.querySelector('.side-edit')) openConversation(row.dataset.sideId);
  });
  document.addEventListener('click', (e) => {
    if (sideMenu && !sideMenu.menu.contains(e.target) && !e.target.closest('.side-more')) closeSideMenu();
  }, true);
});
hooks.load.push(() => {
  drawFold(initialFold());
  drawSide();
});
hooks.start.push(loadSide);
