// Clicks on a strip's Mute on the web remote's page against the real engine, so many
// milliseconds apart (the mouse pressed and released, then the next press waits that long):
// every click turns the engine's mute the other way, as a socket of the relay's own sees the
// engine's deltas, and the page ends showing what the engine holds. One row a gap, each on a
// strip of its own. Started by web_page_e2e as web_page.mjs is.
// Arguments: the page's address, the screenshot folder (unused).
import {engineState, holds, populate, start} from './page_common.mjs';

const [url] = process.argv.slice(2);
const CLICKS = 20;
const GAPS = [0, 5, 15, 40];
const t = await start();
const {browser, check} = t;
const MUTE = '.cv-console-main .cv-strips > .cv-strip:not(.empty) .cv-mute button';

// Records, on the page's window, every mute value the engine's deltas carry for each strip, from
// a relay socket of the test's own (the page's program keeps its own); `_cvTurns(id, first)`
// counts the times the mute of `id` turned from `first` and where it ended.
const watch = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const seen = {};
  window._cvTurns = (id, first) => {
    let now = first, n = 0;
    for (const m of seen[id] || []) {
      if (m !== now) n++;
      now = m;
    }
    return {n, now};
  };
  const ws = new WebSocket(`ws://${location.host}/ws`);
  const timer = setTimeout(() => reject(new Error('no snapshot from the relay')), 10000);
  const walk = (v) => {
    if (Array.isArray(v)) return v.forEach(walk);
    if (!v || typeof v !== 'object') return;
    if (typeof v.id === 'number' && typeof v.mute === 'boolean') (seen[v.id] = seen[v.id] || []).push(v.mute);
    Object.values(v).forEach(walk);
  };
  ws.onmessage = (e) => {
    if (e.data === 'ping') return;
    const m = JSON.parse(e.data);
    if (m.Snapshot) {
      clearTimeout(timer);
      resolve();
    }
    else if (m.Delta) walk(m.Delta);
  };
  ws.onclose = () => reject(new Error('the watching socket closed'));
}));

try {
  const context = await browser.newContext({viewport: {width: 1024, height: 768}});
  // The mute commands the page's program sent, by strip: where a lost click went missing.
  const sent = {};
  context.on('page', (p) => p.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload !== 'string' || !f.payload.includes('SetLevels')) return;
    const c = JSON.parse(f.payload).SetLevels;
    if (c && typeof c.mute === 'boolean') (sent[c.strip] = sent[c.strip] || []).push(c.mute);
  })));
  const page = await t.open(context, url);
  await page.waitForSelector('.cv-container', {timeout: 20000});
  const ids = await populate(page, GAPS.length);
  await page.waitForFunction(([s, n]) => document.querySelectorAll(s).length >= n, [MUTE, GAPS.length],
                             {timeout: 20000});
  await watch(page);

  for (const [i, gap] of GAPS.entries()) {
    const id = ids[i];
    const first = (await engineState(page)).state.strips.find((s) => s.id === id).mute;
    const box = await page.locator(MUTE).nth(i).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < CLICKS; ++k) {
      if (k && gap) await new Promise((r) => setTimeout(r, gap));
      await page.mouse.down();
      await page.mouse.up();
    }
    // Every click's turn reaches the watching socket; a lost one never does, and the bound ends
    // the wait.
    await page.waitForFunction(([id, first, want]) => window._cvTurns(id, first).n >= want, [id, first, CLICKS],
                               {timeout: 20000}).catch(() => {});
    const {n, now} = await page.evaluate(([id, first]) => window._cvTurns(id, first), [id, first]);
    const state = (await engineState(page)).state.strips.find((s) => s.id === id).mute;
    const shown = await holds(page, ([s, i, m]) => document.querySelectorAll(s)[i].classList.contains('toggled') === m,
                              [MUTE, i, state], 10000);
    const out = (sent[id] || []).length;
    check(n === CLICKS && now === first && state === first && shown,
          `${CLICKS} clicks ${gap} ms apart each turn the engine's mute (${n} turns, ${out} mutes sent, ` +
              `the engine ${state ? 'muted' : 'unmuted'} from ${first ? 'muted' : 'unmuted'}, the page shows it: ${shown})`);
    if (n !== CLICKS) await t.story(page, `after the ${gap} ms row`);
  }
  await t.closing([page]);
} catch (e) {
  t.threw(e);
} finally {
  await t.finish();
}
