// The EQ page in a real browser over a console a fake engine fills (it does not answer),
// reached by the top bar's Edit tab, the arrow key and Kick's EQ row: a mouse drag of band 4
// keeps the handle under the pointer and changes its curve, the graph grows to ±18 dB above
// +12 and shrinks back after the release, and two touches with the band picked pinch its Q and
// end the first finger's drag; a PNG of the populated page.
// Usage: node eq_page.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';
import {stagePages} from './stage_pages.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1600, height: 900}});
await page.goto(url);
const {until, armed, sentStrips, centre, stageRow, openKick} = stagePages(page, host);
const cdp = await browser.context.newCDPSession(page);
// The strips sent until `enough` holds of them (the page's events and the host's input race).
const sentUntil = async (enough) => {
  let all = [];
  for (let i = 0; i < 50 && !enough(all); ++i) {
    all = all.concat(await sentStrips());
    if (!enough(all)) await page.waitForTimeout(40);
  }
  return all;
};
// Waits for the element's centre to reach the pointer, within 1 px.
const under = async (sel, x, y) => {
  try {
    await until(([s, px, py]) => {
      const b = document.querySelectorAll(s)[3].getBoundingClientRect();
      return Math.abs(b.x + b.width / 2 - px) <= 1 && Math.abs(b.y + b.height / 2 - py) <= 1;
    }, [sel, x, y], 3000);
  } catch {
    const now = await centre(band4);
    assert(false, `handle at ${now.x},${now.y}, pointer at ${x},${y}`);
  }
};
const band4 = '.cv-plot .cv-handle.coloured >> nth=3';
const curve4 = () => page.evaluate(() => document.querySelector('.cv-curves g[style*="--cv-band-4"] path.band')?.getAttribute('d') ?? null);
const topLabel = () => page.locator('.cv-graph-label.y').first().textContent();
const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', {type, touchPoints: points});

const status = await run([
  ['the EQ page of Kick, reached by the Edit tab, populated', async () => {
    await openKick();
    await stageRow('E').click();
    await until(() => document.querySelectorAll('.cv-eq-picks button').length === 13);
    await armed();
    eq(await page.locator('.cv-eq-picks button .cv-band-sub').nth(6).textContent(), '2k \u00b7 +6.0');
    eq(await topLabel(), '+12');
    await page.screenshot({path: path.join(shots, 'eq_page.png')});
  }],

  ['a mouse drag of band 4 follows the pointer, changes its curve, and ±18 dB lasts only past +12', async () => {
    await sentStrips();
    const before = await curve4();
    const start = await centre(band4);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    // The press is the program's to take: its drag overlay, which then takes the moves, shows
    // once it has (a slowed host shows it late, and moves before it reach no drag).
    await until(() => document.querySelector('.cv-drag-overlay'));
    for (const [dx, dy] of [[15, -10], [40, -25], [60, -40]]) {
      await page.mouse.move(start.x + dx, start.y + dy, {steps: 3});
      await under('.cv-plot .cv-handle.coloured', start.x + dx, start.y + dy);
    }
    const during = await curve4();
    assert(during && during !== before, 'the band\'s curve moved');
    // Far above +12 dB: the labels switch to ±18 while the drag lasts.
    await page.mouse.move(start.x + 60, start.y - 160, {steps: 4});
    await until(() => document.querySelector('.cv-graph-label.y')?.textContent === '+18');
    await page.mouse.up();
    const strips = await sentUntil((all) => all.some((x) => x.section.eq.bands[3].gain_db > 12));
    const b = strips.at(-1).section.eq.bands[3];
    assert(b.on && b.gain_db > 12, `band 4 sent at ${b.gain_db} dB`);
    // The fake engine does not answer: the mirror still holds 0 dB, the graph ±12 again.
    await until(() => document.querySelector('.cv-graph-label.y')?.textContent === '+12');
  }],

  ['two touches with band 4 picked pinch its Q and end the first finger\'s drag', async () => {
    await sentStrips();
    const h = await centre(band4);
    const plot = await page.locator('.cv-plot').boundingBox();
    const f1 = {x: h.x, y: h.y - 30, id: 1};
    await touch('touchStart', [{x: h.x, y: h.y, id: 1}]);
    await touch('touchMove', [{x: h.x, y: h.y - 20, id: 1}]);
    await touch('touchMove', [f1]);
    const dragged = await sentUntil((all) => all.length > 0);
    assert(dragged.at(-1).section.eq.bands[3].on, 'the first finger drags the band');
    // The second finger lands on the plot; it engages 9 px further out, then doubles the spread.
    const other = {x: plot.x + 40, y: plot.y + plot.height / 2};
    const d0 = Math.hypot(other.x - f1.x, other.y - f1.y);
    const along = (s) => ({x: f1.x + (other.x - f1.x) * s / d0, y: f1.y + (other.y - f1.y) * s / d0, id: 2});
    await touch('touchStart', [f1, along(d0)]);
    await page.waitForTimeout(100);
    const at = await centre(band4);
    await touch('touchMove', [f1, along(d0 + 9)]);
    await touch('touchMove', [f1, along(2 * (d0 + 9))]);
    const strips = await sentUntil((all) => all.some((x) => x.section.eq.bands[3].q === 0.5));
    assert(strips.some((x) => x.section.eq.bands[3].q === 0.5), 'Q 0.5 was sent');
    // The first finger moves on: its handle stays.
    await touch('touchMove', [{x: f1.x + 40, y: f1.y - 40, id: 1}, along(2 * (d0 + 9))]);
    await page.waitForTimeout(200);
    const after = await centre(band4);
    assert(Math.abs(after.x - at.x) <= 1 && Math.abs(after.y - at.y) <= 1,
           `the first finger no longer drags the handle: ${at.x},${at.y} then ${after.x},${after.y}`);
    await touch('touchEnd', []);
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
