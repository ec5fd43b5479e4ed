// Readers and clicks of the assistant tab shared by its tests: what the thread shows, the actions
// on a turn, and the rows of the conversation sidebar with their menu.

// What the thread shows, one entry per element: its kind, its turn tag and its text.
const threadOf = (page) => page.evaluate(() => [...document.getElementById('thread').children].map((el) => {
  const kind = ['uacts', 'msg-u', 'msg-a', 'acts', 'typing', 'thread-note'].find((c) => el.classList.contains(c)) || el.className;
  const text = kind === 'msg-u' || kind === 'msg-a' || kind === 'typing' || kind === 'thread-note' ? el.innerText.trim() : '';
  return [kind, el.dataset.turn === undefined ? null : Number(el.dataset.turn), text];
}));

// Clicks an action of the nth row of turn actions ("restore" and "fork-user": of the user's row),
// shown while the pointer is over its message.
async function turnAction(page, act, nth = 0) {
  const user = act === 'restore' || act === 'fork-user';
  await page.locator(user ? '#thread .uacts + .msg-u' : '#thread .msg-a:has(+ .acts)').nth(nth).hover();
  const row = page.locator(user ? '#thread .uacts' : '#thread .acts').nth(nth);
  await row.locator(`[data-turn-act="${act === 'fork-user' ? 'fork' : act}"]`).click();
}

// Clicks the action of a turn that asks first, and gives the dialog's title and text.
async function turnDialog(page, act, nth = 0) {
  await turnAction(page, act, nth);
  await page.locator('.modal').waitFor();
  return [await page.locator('.modal h2').textContent(), await page.locator('.modal p').textContent()];
}

// An Enter in the composer while an input method is composing; true when the page took it.
const composingEnter = (page) => page.evaluate(() => {
  const e = new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true });
  document.getElementById('input').dispatchEvent(e);
  return e.defaultPrevented;
});

// The turn actions marked as chosen (the rating), over all turns.
const markedRatings = (page) => page.locator('#thread .acts .on').evaluateAll((els) => els.map((e) => e.dataset.turnAct));

const sideTitles = (page) => page.locator('#sideList .side-title').allTextContents();
const sideRow = (page, id) => page.locator(`#sideList [data-side-id="${id}"]`);

// Picks `entry` ("rename" or "delete") of the row's "more" menu.
async function sideMenu(page, id, entry) {
  await sideRow(page, id).hover();
  await sideRow(page, id).locator('.side-more').click();
  await page.click(`.side-menu [data-side-menu="${entry}"]`);
}

module.exports = { threadOf, composingEnter, turnAction, turnDialog, markedRatings, sideTitles, sideRow, sideMenu };
