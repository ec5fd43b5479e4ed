// Opening the page in a fresh browser context, and small readers of what it shows.
const { stubApi } = require('./api_stub');
const { watchProblems } = require('./browser');
const { waitUntil } = require('./wait');

// options:
//   stubs          handlers of the stubbed API (api_stub.js); other API calls reach the service
//                  when it answers them itself (service.answersApi)
//   fragment       the address fragment; default '#token=' + the service's token
//   storage        localStorage entries present before the page loads
//   contextOptions more options of the browser context (viewport, userAgent, bypassCSP, …)
//   init           a function run in every page of the context before its own scripts
//   clock          install the page clock, paused, before the page loads: the page's timers then
//                  fire only when the test moves the clock (page.clock.runFor, fastForward)
async function openPage(browser, service, options = {}) {
  const { stubs = {}, storage, contextOptions = {}, clock = false } = options;
  const fragment = options.fragment === undefined ? '#token=' + service.token : options.fragment;
  const storageState = storage && {
    cookies: [],
    origins: [{ origin: service.url, localStorage: Object.entries(storage).map(([name, value]) => ({ name, value })) }],
  };
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    ...(storageState ? { storageState } : {}),
    ...contextOptions,
  });
  const stub = await stubApi(context, stubs, service.answersApi);
  if (options.init) await context.addInitScript(options.init);
  if (clock) {
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START + 1000);
  }
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(service.pageUrl(fragment));
  await bootEnded(page);
  return { context, page, stub, problems };
}

const CLOCK_START = Date.parse('2030-01-01T08:00:00Z');

const VIEWS = ['viewBoot', 'viewGate', 'viewLogin', 'viewApp'];

const bootEnded = (page) => page.waitForFunction(() => document.getElementById('viewBoot').hidden);

const shownView = (page) =>
  page.evaluate((views) => views.filter((id) => !document.getElementById(id).hidden), VIEWS);

const waitView = (page, view) => page.waitForFunction((id) => !document.getElementById(id).hidden, view);

const textOf = (page, selector) => page.locator(selector).first().evaluate((el) => el.textContent);

// Waits until the element's text is `want`; fails with what it showed last.
async function waitText(page, selector, want, timeout = 5000) {
  try {
    await page.waitForFunction(([s, w]) => {
      const el = document.querySelector(s);
      return el !== null && el.textContent === w;
    }, [selector, want], { timeout });
  } catch (e) {
    const shown = await page.evaluate((s) => document.querySelector(s)?.textContent ?? '(no such element)', selector);
    throw new Error(`${selector}: wanted ${JSON.stringify(want)}, shows ${JSON.stringify(shown)}`);
  }
}

// Waits until the stub has seen `n` requests of `key` ("METHOD /path").
const waitRequests = (page, stub, key, n) => waitUntil(() => stub.count(key) >= n, `${n} × ${key}`);

module.exports = { openPage, bootEnded, shownView, waitView, textOf, waitText, waitRequests, waitUntil };
