// The todo list above the composer while a plan runs: one item per plan step in the state of its
// row, a count of the done ones and the title of the current step. It scrolls only itself.

function showTodos(steps) {
  const box = $('todos');
  const items = steps.map((step, i) => `<div class="todo-item" data-todo="${i}">${stateIcon('')}` +
    `<span class="todo-text">${esc(stepTitle(step))}</span><span class="todo-word"></span></div>`);
  box.innerHTML = `<div class="todo-head">${icon('chev')}<span class="todo-title"></span><span class="todo-now"></span></div>` +
    `<div class="todo-list">${items.join('')}</div>`;
  box.classList.remove('folded');
  box.hidden = false;
  syncTodos();
}

// Scrolls `list` so that `item` shows, centred when it lay outside the visible part.
function revealInList(list, item) {
  const top = item.offsetTop;
  const bottom = top + item.offsetHeight;
  if (top < list.scrollTop || bottom > list.scrollTop + list.clientHeight) {
    list.scrollTop = top - (list.clientHeight - item.offsetHeight) / 2;
  }
}

// Gives each item the state of the plan row of the same index.
function syncTodos() {
  const box = $('todos');
  if (box.hidden) return;
  const items = [...box.querySelectorAll('.todo-item')];
  let done = 0;
  let current = null;
  for (const item of items) {
    const row = $('ps-' + item.dataset.todo);
    const state = row ? row.dataset.state || '' : '';
    if ((item.dataset.state || '') !== state) {
      item.dataset.state = state;
      item.querySelector('.sdot').outerHTML = stateIcon(state);
    }
    const word = { wait: L('待您完成', 'waiting for you'), fail: L('失败', 'failed') }[state];
    item.querySelector('.todo-word').textContent = word || '';
    if (state === 'done') done++;
    if (!current && (state === 'run' || state === 'wait' || state === 'fail')) current = item;
  }
  box.querySelector('.todo-title').textContent = L(`待办（${done}/${items.length}）`, `Todos (${done}/${items.length})`);
  box.querySelector('.todo-now').textContent = current ? current.querySelector('.todo-text').textContent : '';
  if (current) revealInList(box.querySelector('.todo-list'), current);
}

function foldTodos() {
  $('todos').classList.add('folded');
}

function hideTodos() {
  const box = $('todos');
  box.hidden = true;
  box.replaceChildren();
}

chatParts.reset.push(hideTodos);

hooks.wire.push(function wireTodos() {
  $('todos').addEventListener('click', (e) => {
    if (e.target.closest('.todo-head')) $('todos').classList.toggle('folded');
  });
});
