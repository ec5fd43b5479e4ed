// Themes and layout in the browser: the seven choices, switching with the system preference,
// the high-contrast outlines, reduced motion and the breakpoints.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shot } = require('../harness/browser');
const { pageSuite } = require('../harness/suite');
const { login } = require('../harness/api_stub');
const { openPage, waitView } = require('../harness/session');

const onPc = { 'GET /login': login.onPc({ display_name: 'Ada Lovelace' }) };
const app = { 'GET /login': login.confirmed({ display_name: 'Ada Lovelace' }), 'GET /settings': { json: { language: 'zh' } } };

const suite = pageSuite();

const palette = (page) => page.evaluate(() => ({
  theme: document.documentElement.dataset.theme,
  bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),
  body: getComputedStyle(document.body).backgroundColor,
  text: getComputedStyle(document.body).color,
  scheme: getComputedStyle(document.documentElement).colorScheme,
}));

test('each of the seven themes paints its palette from the first frame', async () => {
  const cases = [
    ['system', 'dark', '#16181B', 'rgb(22, 24, 27)', 'rgb(230, 232, 235)', 'dark'],
    ['light', 'light', '#F4F5F7', 'rgb(244, 245, 247)', 'rgb(31, 35, 41)', 'light'],
    ['dark', 'dark', '#16181B', 'rgb(22, 24, 27)', 'rgb(230, 232, 235)', 'dark'],
    ['aquatic', 'aquatic', '#202020', 'rgb(32, 32, 32)', 'rgb(255, 255, 255)', 'dark'],
    ['desert', 'desert', '#FFFAEF', 'rgb(255, 250, 239)', 'rgb(61, 61, 61)', 'light'],
    ['dusk', 'dusk', '#2D3236', 'rgb(45, 50, 54)', 'rgb(182, 246, 240)', 'dark'],
    ['night', 'night', '#000000', 'rgb(0, 0, 0)', 'rgb(255, 255, 255)', 'dark'],
  ];
  for (const [id, theme, bg, body, text, scheme] of cases) {
    const { context, page, problems } = await openPage(suite.browser, suite.service, {
      stubs: onPc, storage: { pxk_theme: id }, contextOptions: { colorScheme: 'dark' },
    });
    await waitView(page, 'viewLogin');
    assert.deepEqual(await palette(page), { theme, bg, body, text, scheme }, id);
    assert.deepEqual(problems, [], id);
    await shot(page, `theme-${id}`);
    await context.close();
  }
});

test('"system" follows the browser preference at once, also when it changes; a stored palette stays', async () => {
  const { context, page } = await openPage(suite.browser, suite.service, { stubs: onPc, contextOptions: { colorScheme: 'light' } });
  await waitView(page, 'viewLogin');
  assert.equal((await palette(page)).theme, 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await page.evaluate(() => applyTheme('desert'));
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('pxk_theme'), themePref()]),
    ['desert', 'desert', 'desert']);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal((await palette(page)).theme, 'desert');
  await page.evaluate(() => applyTheme('system'));
  assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('pxk_theme')]),
    ['dark', 'system']);
  await context.close();
});

test('the high-contrast palettes outline blocks with a 1 px line; the others do not', async () => {
  const cases = [
    ['night', 'solid 1px rgb(255, 255, 255)'],
    ['desert', 'solid 1px rgb(61, 61, 61)'],
    ['dark', 'none'],
    ['light', 'none'],
  ];
  for (const [id, outline] of cases) {
    const { context, page } = await openPage(suite.browser, suite.service, { stubs: onPc, storage: { pxk_theme: id } });
    await waitView(page, 'viewLogin');
    const got = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.login-card'));
      return s.outlineStyle === 'none' ? 'none' : `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
    });
    assert.equal(got, outline, id);
    await context.close();
  }
});

test('with reduced motion the page has no animations and no transitions', async () => {
  const motion = (page) => page.evaluate(() => [
    getComputedStyle(document.querySelector('.spinner')).animationName,
    getComputedStyle(document.querySelector('.btn')).transitionDuration,
  ]);
  const cases = [['no-preference', ['spin', '0.15s, 0.15s']], ['reduce', ['none', '0s']]];
  for (const [reducedMotion, want] of cases) {
    const { context, page } = await openPage(suite.browser, suite.service, { stubs: onPc, contextOptions: { reducedMotion } });
    await waitView(page, 'viewLogin');
    assert.deepEqual(await motion(page), want, reducedMotion);
    await context.close();
  }
});

test('the breakpoints at 960, 700 and 560 px', async () => {
  const layout = (page) => page.evaluate(() => {
    const box = document.createElement('div');
    box.innerHTML = '<div class="side"></div><div class="cols2"></div><div class="tiles3"></div><div class="content"></div>' +
      '<div class="chat-col"><div class="msg-u">x</div></div>';
    document.getElementById('tab-chat').append(box);
    const s = (sel) => getComputedStyle(box.querySelector(sel));
    const bar = document.querySelector('#viewApp .topbar');
    const columns = (sel) => s(sel).gridTemplateColumns.split(' ').length;
    const got = {
      title: getComputedStyle(bar.querySelector('.brand-title')).display !== 'none',
      name: getComputedStyle(bar.querySelector('.who-text')).display !== 'none',
      barPadding: getComputedStyle(bar).paddingLeft,
      contentPadding: s('.content').padding,
      side: s('.side').width,
      cols2: columns('.cols2'),
      tiles3: columns('.tiles3'),
      bubble: s('.msg-u').maxWidth,
    };
    box.remove();
    return got;
  });
  const wide = { title: true, name: true, barPadding: '20px', contentPadding: '26px 28px 56px', bubble: '90%' };
  const narrow = { title: false, name: false, barPadding: '12px', contentPadding: '20px 14px 48px', bubble: '92%' };
  const cases = [
    [1280, { ...wide, side: '248px', cols2: 2, tiles3: 3 }],
    [961, { ...wide, side: '248px', cols2: 2, tiles3: 3 }],
    [960, { ...narrow, side: '220px', cols2: 1, tiles3: 3 }],
    [701, { ...narrow, side: '220px', cols2: 1, tiles3: 3 }],
    [650, { ...narrow, side: '52px', cols2: 1, tiles3: 3 }],
    [560, { ...narrow, side: '52px', cols2: 1, tiles3: 1 }],
  ];
  for (const [width, want] of cases) {
    const { context, page } = await openPage(suite.browser, suite.service, { stubs: app, contextOptions: { viewport: { width, height: 760 } } });
    await waitView(page, 'viewApp');
    assert.deepEqual(await layout(page), want, `${width} px`);
    if ([1280, 960, 650].includes(width)) await shot(page, `layout-app-${width}`);
    await context.close();
  }
  const { context, page } = await openPage(suite.browser, suite.service, { stubs: onPc, contextOptions: { viewport: { width: 420, height: 860 } } });
  await waitView(page, 'viewLogin');
  await shot(page, 'layout-login-420');
  await context.close();
});
