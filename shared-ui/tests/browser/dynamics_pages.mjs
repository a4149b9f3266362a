// The de-esser, compressor, gate and saturation pages on the Edit screen in a real browser,
// reached by the top bar's Edit tab and the strip's stage rows, over a console a fake engine
// fills: the graph handles stay under the pointer, the gate's H past T gives no hysteresis,
// Bright eases until the curve stands still, the compressor's reduction column follows its
// meter frames; PNGs of the four pages.
// Usage: node dynamics_pages.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';
import {stagePages} from './stage_pages.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1600, height: 1000}});
await page.goto(url);
const {until, armed, sentStrips, centre, stageRow, openKick} = stagePages(page, host);
const open = async (letter, pageName) => {
  await stageRow(letter).click();
  await until((n) => document.querySelector(`[data-cv-page="${n}"]`), pageName);
  await armed();
};
const grip = (text) => `.cv-plot > .cv-handle:text-is("${text}")`;
// Drags a grip in steps, checking after each that its centre comes under the pointer (the
// handle moves when the UI's patch arrives, so each check waits for it).
const follow = async (text, moves) => {
  const start = await centre(grip(text));
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  try {
    for (const [dx, dy] of moves) {
      const x = start.x + dx, y = start.y + dy;
      await page.mouse.move(x, y, {steps: 4});
      await until(([t, x, y, dx, dy]) => {
        const h = [...document.querySelectorAll('.cv-plot > .cv-handle')].find((e) => e.textContent === t);
        const b = h.getBoundingClientRect();
        return (!dx || Math.abs(b.x + b.width / 2 - x) <= 1) && (!dy || Math.abs(b.y + b.height / 2 - y) <= 1);
      }, [text, x, y, dx, dy], 3000).catch(async () => {
        const now = await centre(grip(text));
        throw new Error(`${text} at ${now.x}, ${now.y}; pointer at ${x}, ${y}`);
      });
    }
  } finally {
    await page.mouse.up();
  }
};

const status = await run([
  ['the de-esser: F under the pointer, A on the curve following it', async () => {
    await openKick();
    await open('D', 'deess_page');
    await page.screenshot({path: path.join(shots, 'stage_deesser.png')});
    await sentStrips();
    await follow('F', [[-40, 0], [-90, 0]]);
    // The fake engine does not answer: once the drag ends, F is back at the stored 6.5 kHz.
    await until(() => [...document.querySelectorAll('.cv-plot > .cv-handle')].find((e) => e.textContent === 'F')
        ?.getAttribute('style') === 'left:83.72944536596249%;top:12.5%');
    // A sits on the curve half way to 20 kHz, where the shelf is short of its full depth: it
    // moves with the pointer by that share, never past it.
    const a0 = await centre(grip('A'));
    const h = (await page.locator('[data-cv-page="deess_page"] .cv-plot').first().boundingBox()).height;
    // 100 % over 0.75 of the plot's height.
    const want = `${Math.round(50 + 45 / (0.75 * h) * 100)} %`;
    await page.mouse.move(a0.x, a0.y);
    await page.mouse.down();
    let a1;
    try {
      await page.mouse.move(a0.x, a0.y + 45, {steps: 4});
      await until((w) => document.querySelector('.cv-graph-value.below')?.textContent === w, want);
      a1 = await centre(grip('A'));
    } finally {
      await page.mouse.up();
    }
    assert(a1.y > a0.y + 30 && a1.y <= a0.y + 45 + 1, `A from ${a0.y} to ${a1.y}, pointer ${a0.y + 45}`);
    const strips = await sentStrips();
    assert(strips.some((s) => s.section.deess.frequency_hz < 6500), 'a lower frequency was sent');
    assert(strips.some((s) => s.section.deess.amount_pct > 50), 'a deeper amount was sent');
  }],

  ['the compressor: T under the pointer, at the middle −30 dB; the column follows its meter', async () => {
    await open('C', 'comp_page');
    await sentStrips();
    const plot = await page.locator('.cv-plot.keyed').first().boundingBox();
    const start = await centre(grip('T'));
    const mid = plot.x + plot.width / 2;
    await follow('T', [[-30, 0], [mid - start.x, 0]]);
    const strips = await sentStrips();
    assert(Math.abs(strips.at(-1).section.comp.threshold_db + 30) <= 0.1, `T at ${strips.at(-1).section.comp.threshold_db}`);
    // 6 dB of 24: the column's level settles at 0.250 and the readout reads −6.0 dB.
    const level = () => page.evaluate(() => document.querySelector('.cv-gr-track .cv-gr-fill').style.getPropertyValue('--level'));
    const readout = () => page.locator('.cv-gr .cv-pick-value').textContent();
    // The meter program smooths towards each frame's value; frames keep coming as the engine's would.
    for (let i = 0; i < 200 && !(await level() === '0.250' && await readout() === '\u22126.0 dB'); ++i) {
      host.send('stage comp 6');
      await page.waitForTimeout(30);
    }
    eq(await level(), '0.250');
    eq(await readout(), '\u22126.0 dB');
    await page.screenshot({path: path.join(shots, 'stage_compressor.png')});
    // 0.2 dB is under the half-dB step: no reduction to read.
    for (let i = 0; i < 200 && await readout() !== '\u2014'; ++i) {
      host.send('stage comp 0.2');
      await page.waitForTimeout(30);
    }
    eq(await readout(), '\u2014');
  }],

  ['the gate: H dragged past T gives no hysteresis', async () => {
    await open('G', 'gate_page');
    await sentStrips();
    const h = await centre(grip('H'));
    const t = await centre(grip('T'));
    await page.mouse.move(h.x, h.y);
    await page.mouse.down();
    await page.mouse.move(t.x + 80, h.y, {steps: 6});
    await page.mouse.up();
    const strips = await sentStrips();
    assert(strips.length > 0, 'the hysteresis was sent');
    eq(strips.at(-1).section.gate.hysteresis_db, 0);
    await page.screenshot({path: path.join(shots, 'stage_gate_page.png')});
  }],

  ['saturation: Bright eases until the curve stands still', async () => {
    await open('S', 'sat_page');
    const d = () => page.locator('path.curve.sat').getAttribute('d');
    const warm = await d();
    eq(await page.locator('.cv-stock-display .cv-graph').first().getAttribute('class'), 'cv-graph warm');
    host.send('stage bright');
    await until(() => document.querySelector('.cv-stock-display .cv-graph')?.className === 'cv-graph bright');
    // The easing steps every 16 ms; the curve has settled once it stays the same over 20 steps.
    let last = await d(), still = 0, changes = 0;
    for (let i = 0; i < 400 && still < 20; ++i) {
      await page.waitForTimeout(16);
      const now = await d();
      if (now === last) ++still; else { still = 0; ++changes; last = now; }
    }
    assert(changes > 1, `the curve moved in steps (${changes})`);
    assert(last !== warm, 'the Bright curve differs');
    eq(still, 20);
    await page.screenshot({path: path.join(shots, 'stage_saturation.png')});
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
