// Chromium on a root connected to the real engine (run by ui_faders_e2e_test inside its network
// namespace): soft button 1 is mapped to All Faders on the mapping page a tap on its "+"
// opens, and pressed on the console; a mouse drag of A's fader then moves B and D by the same
// decibels while C stays at −∞, in the engine's own state (read over a connection of this
// script's own), in the root's mirror and on every column's readout. With the mode pressed off
// again, a drag of B moves B alone.
// Usage: node faders_e2e.mjs <page address> <mirror file> <screenshot folder>
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, eq, assert} =
    await import(path.join(here, '../../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, mirrorFile, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1600, height: 1000}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);

// The engine's whole state, from the snapshot a fresh client of its line protocol is sent
// after its Hello.
const engineState = () => new Promise((resolve, reject) => {
  const sock = net.connect({host: '127.0.0.1', port: 27420});
  let buf = '';
  let lines = 0;
  sock.on('data', (d) => {
    buf += d.toString();
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      if (++lines === 2) {
        sock.destroy();
        const snap = JSON.parse(line).Snapshot;
        resolve(snap.state ?? snap);
        return;
      }
    }
  });
  sock.on('error', reject);
});
// Asks the engine until its state passes `ok`; fails with the strips it last had.
const engineAgrees = async (ok, what) => {
  let last;
  for (let i = 0; i < 100; ++i) {
    last = await engineState();
    if (ok(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the engine has ${JSON.stringify(last.strips.map((s) => [s.name, s.fader_db]))}`);
};
const mirror = () => JSON.parse(fs.readFileSync(mirrorFile, 'utf8'));
const byName = (strips) => Object.fromEntries(strips.map((s) => [s.name, s]));
const near = (a, b) => Math.abs(a - b) < 1e-3;
const col = (s) => `[data-cv-strip="${s.id}"]`;
// The console's soft column; the mapping page shows one too, picking, where a tap picks.
const SOFT = '.cv-soft-buttons:not(.picking) .cv-soft button';
const soft = () => page.locator(SOFT).first();
const home = async () => {
  await page.locator('.cv-top .cv-nav button.cv-view-console').click();
  await page.waitForSelector(SOFT);
};
// A mouse drag of the strip's fader cap by `dy` px, in 2 px steps.
const drag = async (s, dy) => {
  const box = await page.locator(`${col(s)} .cv-fader-cap`).boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let k = 2; k <= Math.abs(dy); k += 2) await page.mouse.move(x, y + Math.sign(dy) * k);
  await page.mouse.up();
};
// The root's mirror holds the engine's levels, and each column's readout shows them. The engine
// is asked afresh at each look: a drag's last steps may still be on their way when a state that
// passed a check was read. Answers the engine's state the mirror matched.
const mirrorAndPageAgree = async () => {
  let engine;
  for (let i = 0; ; ++i) {
    engine = await engineState();
    const want = byName(engine.strips);
    const m = byName(mirror());
    if (['A', 'B', 'C', 'D'].every((n) => m[n].fader_db === want[n].fader_db)) break;
    if (i === 100)
      throw new Error(`the mirror has ${JSON.stringify(m)}, the engine ${JSON.stringify(want)}`);
    await page.waitForTimeout(100);
  }
  const m = byName(mirror());
  for (const n of ['A', 'B', 'C', 'D'])
    await page.waitForFunction(([sel, text]) =>
      document.querySelector(sel)?.textContent === text,
    [`${col(m[n])} .cv-fader-readout`, m[n].text], {timeout: 10000})
        .catch(async () => {
          const got = await page.locator(`${col(m[n])} .cv-fader-readout`).textContent();
          throw new Error(`${n} reads ${got}, the mirror ${m[n].text}`);
        });
  return engine;
};

let strips;
const status = await run([
  ['the console shows A, B, C and D at their levels', async () => {
    for (let i = 0; !fs.existsSync(mirrorFile) && i < 100; ++i) await page.waitForTimeout(100);
    strips = byName(mirror());
    await page.waitForSelector(`${col(strips.D)} .cv-fader-cap`);
    await mirrorAndPageAgree();
  }],

  ['soft button 1 mapped to All Faders and pressed lights', async () => {
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '+', SOFT);
    await soft().click();
    await page.waitForSelector('.cv-soft-page');
    const box = (name) => page.locator('.cv-device-box').filter({
      has: page.locator(':scope > :first-child', {hasText: new RegExp(`^${name}$`)})}).first();
    await box('Console').click();
    await box('All Faders').click();
    await engineAgrees((s) => s.controls.some((c) => c.target === 'AllFaders' ||
                                               c.target?.AllFaders !== undefined),
                       'a control for All Faders');
    await home();
    await page.waitForFunction((sel) =>
      document.querySelector(sel)?.textContent.replace(/\s+/g, ' ') === 'All Faders', SOFT);
    await soft().click();
    await page.waitForFunction((sel) => document.querySelector(sel)?.classList.contains('toggled'),
                               SOFT);
  }],

  ['a drag of A moves B and D as far in the engine, C stays at −∞', async () => {
    await drag(strips.A, -12);
    const followed = (s) => {
      const e = byName(s.strips);
      const d = e.A.fader_db;
      return d > 0 && near(e.B.fader_db, -10 + d) && e.C.fader_db === -90 &&
             near(e.D.fader_db, Math.min(5 + d, 10));
    };
    await engineAgrees(followed, 'the followers moved by A\'s offset');
    const settled = await mirrorAndPageAgree();
    if (!followed(settled))
      throw new Error(`the drag's last steps: ${
        JSON.stringify(settled.strips.map((s) => [s.name, s.fader_db]))}`);
    for (const [w, h] of [[1600, 1000], [1280, 800], [1024, 768]]) {
      await page.setViewportSize({width: w, height: h});
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({path: path.join(shots, `faders_e2e_${w}x${h}.png`)});
    }
    await page.setViewportSize({width: 1600, height: 1000});
  }],

  ['with the mode pressed off, a drag of B moves B alone', async () => {
    const before = byName((await engineState()).strips);
    await soft().click();
    await page.waitForFunction((sel) => !document.querySelector(sel)?.classList.contains('toggled'),
                               SOFT);
    await drag(strips.B, -12);
    const engine = await engineAgrees((s) => byName(s.strips).B.fader_db > before.B.fader_db,
                                      'B moved');
    const e = byName(engine.strips);
    for (const n of ['A', 'C', 'D']) eq(e[n].fader_db, before[n].fader_db, `${n} stays`);
    const settled = byName((await mirrorAndPageAgree()).strips);
    for (const n of ['A', 'C', 'D']) eq(settled[n].fader_db, before[n].fader_db, `${n} stays`);
  }],
]);
await browser.close();
process.exit(status);
