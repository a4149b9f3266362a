// The web remote's page program left alone: in Chromium on a LAN peer (started by
// web_page_e2e), a page that nobody touches for 60 s on the real engine stays connected on the
// socket it opened (no close, no second socket, never shown offline), and a change made after
// it elsewhere shows on it. Arguments: the page's address. Exit 77 without Chromium or
// playwright-core.
import {engineState, holds, populate, send, start} from './page_common.mjs';

const [url] = process.argv.slice(2);
const IDLE_MS = 60000;
const t = await start();
const {browser, check, errors} = t;

try {
  const context = await browser.newContext({viewport: {width: 1024, height: 768}});
  // The page that sets up and changes the engine; the idle page opens after it and is only read.
  const b = await t.open(context, url);
  await b.waitForSelector('.cv-container', {timeout: 20000});
  await populate(b, 8);
  const a = await context.newPage();
  a.on('pageerror', (e) => errors.push(String(e)));
  // The program's own sockets and their closes, and whether the page ever showed itself offline.
  await a.addInitScript(() => {
    const Native = window.WebSocket;
    window._cvSockets = 0;
    window._cvCloses = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window._cvSockets++;
        this.addEventListener('close', (e) => window._cvCloses.push(`${e.code} ${e.reason}`));
      }
    };
    window._cvOffline = 0;
    new MutationObserver(() => {
      if (document.querySelector('.cv-container.offline')) window._cvOffline++;
    }).observe(document, {subtree: true, attributes: true, attributeFilter: ['class'], childList: true});
  });
  await a.goto(url);
  const names = () => [...document.querySelectorAll('.cv-page .cv-name-text')].map((e) => e.textContent);
  const live = await holds(a, () => document.querySelectorAll('.cv-page .cv-fader').length >= 8 &&
                                    !document.querySelector('.cv-container.offline'), null, 20000);
  check(live, 'the idle page is connected and shows the console');
  const {pid} = await engineState(b);
  const from = await a.evaluate(() => ({offline: window._cvOffline, sockets: window._cvSockets}));

  // Left alone: nothing is sent to the page but the engine's own lines and the relay's pings.
  // What the page says of its link, and how late this process's own timer wakes during the
  // minute: a link that goes silent only while the machine held every process that long
  // (the page drops a link not heard for 10 s, the relay pings every 3) is not the product's.
  const said = [];
  a.on('console', (m) => { if (/link|relay|silent/.test(m.text())) said.push(m.text()); });
  let late = 0;
  let last = performance.now();
  const probe = setInterval(() => {
    const now = performance.now();
    late = Math.max(late, now - last - 20);
    last = now;
  }, 20);
  await a.waitForTimeout(IDLE_MS);
  clearInterval(probe);
  const after = await a.evaluate(() => ({offline: window._cvOffline, sockets: window._cvSockets,
                                         closes: window._cvCloses}));
  const kept = after.closes.length === 0 && after.sockets === from.sockets && after.offline === from.offline &&
               !(await a.isVisible('.cv-container.offline'));
  const STALL_MS = 7000;
  if (!kept && late >= STALL_MS) {
    console.log(`SKIP: not in time (this test's timer woke ${Math.round(late)} ms late, the bound is ` +
                `${STALL_MS} ms): the idle page's link ended (${after.closes.join('; ')}; ${said.join(' | ')})`);
    await browser.close();
    process.exit(77);
  }
  check(kept,
        `60 s idle: the page kept its socket (${after.sockets - from.sockets} more opened, closes: ` +
            `${after.closes.join('; ') || 'none'}, shown offline ${after.offline - from.offline} times; ` +
            `this test's timer woke at most ${Math.round(late)} ms late; the page said: ${said.join(' | ') || 'nothing'})`);

  // A change made elsewhere after the idle minute shows on the idle page, from the same engine.
  const state = (await engineState(b)).state;
  const first = state.strips.find((s) => s.id === state.layers[0].slots[0]);
  await send(b, [{SetStrip: {...first, name: 'After Idle'}}]);
  const shown = await holds(a, () => [...document.querySelectorAll('.cv-page .cv-name-text')]
                                         .some((e) => e.textContent === 'After Idle'), null, 10000);
  check(shown, `a rename after the idle minute shows on the idle page (${await a.evaluate(names)})`);
  check((await engineState(b)).pid === pid, 'the engine is the one the page started with');
  await t.closing([a, b]);
} catch (e) {
  t.threw(e);
} finally {
  await t.finish();
}
