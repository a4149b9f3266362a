// A stock stage on the Edit screen in a real browser over a console a fake engine fills,
// reached by the top bar's Edit tab, the arrow key and the strip's rows: the mix slide's catch at 50, the side-chain lane's LC handle dragged to its left end and to the
// 80 Hz place with the handle under the pointer, the spectrum overlay filled by the meter
// program, the Stock view reached by the Home tab and its double click on "EQ" opening the Edit
// page there; PNGs of the EQ and the gate frames and of the Stock view.
// Usage: node stage_frame.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';
import {stagePages} from './stage_pages.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const {until, armed, sentStrips, centre, stageRow, openKick} = stagePages(page, host);
// What the host patches after a move (the handle's place, the value) comes in its next patch:
// each is waited for, then checked, so a late patch is no failure and a wrong one is.
const handleAt = (x) => until((want) => {
  const r = document.querySelector('.cv-handle.low')?.getBoundingClientRect();
  return !!r && Math.abs(r.x + r.width / 2 - want) <= 1;
}, x).catch(() => {});
const valueIs = (text) => until((want) => document.querySelector('.cv-freq-value')?.textContent === want, text).catch(() => {});
const status = await run([
  ['the EQ stage shows its head and the spectrum overlay, populated', async () => {
    await openKick();
    await stageRow('E').click();
    await until(() => document.querySelector('.cv-insert-bar .cv-two-squares')?.textContent === 'Match');
    await armed();
    eq(await page.locator('.cv-edit .cv-screen-title').textContent(), 'EQ');
    eq(await page.locator('.cv-insert-bar .cv-slide-value .cv-pick-value').first().textContent(), '\u221215.9 / 0 dB');
    eq(await page.locator('.cv-rta-layer g').getAttribute('data-rta'), '5:Eq');
    assert((await page.locator('.cv-curves path.curve.sum').getAttribute('d')).startsWith('M 0.0 500.0'), 'the response curve');
    // The page's meter program fills the overlay's four paths from the engine's spectrum.
    host.send('stage spectrum');
    await until(() => [...document.querySelectorAll('.cv-rta-layer g path')].every((p) => p.getAttribute('d')));
    eq(await page.locator('.cv-rta-layer g path').count(), 4);
    await page.screenshot({path: path.join(shots, 'stage_eq.png')});
  }],

  ['the mix slide catches 50 within 6 px', async () => {
    await sentStrips();
    const slide = page.locator('.cv-insert-bar-mix .cv-slide').first();
    const b = await slide.boundingBox();
    const travel = b.width - 62;
    const x0 = b.x + b.width / 2, y = b.y + b.height / 2;
    await page.mouse.move(x0, y);
    await page.mouse.down();
    // The drag is the host's: a move before its overlay shows would miss it.
    await until(() => !!document.querySelector('.cv-drag-overlay'));
    // From 0.8 to 5 px right of the middle mark.
    await page.mouse.move(x0 + (0.5 - 0.8) * travel / 2, y, {steps: 4});
    await page.mouse.move(x0 + (0.5 - 0.8) * travel + 5, y, {steps: 4});
    await page.mouse.up();
    const strips = await sentStrips();
    assert(strips.length > 0, 'the mix was sent');
    eq(strips.at(-1).section.eq.mix, 0.5);
  }],

  ['the lane: LC dragged to the left end is off, to the 80 Hz place is 80, under the pointer', async () => {
    await stageRow('G').click();
    await until(() => document.querySelector('.cv-key-lane .cv-handle.low')?.className === 'cv-handle cut low');
    await armed();
    await page.screenshot({path: path.join(shots, 'stage_gate.png')});
    await sentStrips();
    const lane = await page.locator('.cv-key-lane').boundingBox();
    const start = await centre('.cv-handle.low');
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    // The drag is the host's: a move before its overlay shows would miss it.
    await until(() => !!document.querySelector('.cv-drag-overlay'));
    for (const x of [start.x - 20, start.x - 45]) {
      await page.mouse.move(x, start.y, {steps: 3});
      await handleAt(x);
      const now = await centre('.cv-handle.low');
      assert(Math.abs(now.x - x) <= 1, `handle at ${now.x}, pointer at ${x}`);
    }
    await page.mouse.move(lane.x - 60, start.y, {steps: 4});
    await valueIs('Off');
    eq(await page.locator('.cv-freq-value').first().textContent(), 'Off');
    await page.mouse.up();
    let strips = await sentStrips();
    assert(strips.length > 0, 'a low cut was sent');
    eq(strips.at(-1).section.gate.key_low_cut ?? null, null);

    // The mirror still holds 200 Hz (the fake engine does not answer): drag from there, once
    // the handle's double-press window (350 ms from the last press) is over, so that the press
    // starts a drag rather than putting the cut back to its default; waiting longer is harmless.
    await page.waitForTimeout(400);
    const back = await centre('.cv-handle.low');
    const at80 = lane.x + lane.width * Math.log10(80 / 20) / 3;
    await page.mouse.move(back.x, back.y);
    await page.mouse.down();
    // The drag is the host's: a move before its overlay shows would miss it.
    await until(() => !!document.querySelector('.cv-drag-overlay'));
    await page.mouse.move(at80, back.y, {steps: 6});
    await handleAt(at80);
    const now = await centre('.cv-handle.low');
    assert(Math.abs(now.x - at80) <= 1, `handle at ${now.x}, pointer at ${at80}`);
    await valueIs('80 Hz');
    eq(await page.locator('.cv-freq-value').first().textContent(), '80 Hz');
    await page.mouse.up();
    strips = await sentStrips();
    eq(strips.at(-1).section.gate.key_low_cut, 80);
  }],

  ['the Stock view shows Kick\'s stock home; a double click on EQ opens its Edit page', async () => {
    await page.locator('.cv-top button.cv-view-console').click();
    await page.locator('.cv-layer-head button[title="Stock strip"]').click();
    await until(() => document.querySelector('.cv-console')?.className === 'cv-console cv-view-stock');
    await until(() => document.querySelectorAll('.cv-stock-home .cv-eq-picks button').length === 13);
    eq(await page.locator('.cv-stock-home-picks .cv-layer-button .button.toggled').textContent(), 'EQ');
    // Tall enough for the strips and the whole stock home under them.
    await page.setViewportSize({width: 1600, height: 1500});
    await page.screenshot({path: path.join(shots, 'stock_view.png')});
    // Clicked where it was seen: at 800 px the strips lie over the stock home.
    await page.locator('.cv-stock-home-picks .cv-layer-button', {hasText: /^EQ$/}).dblclick();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'EQ');
    eq(await page.locator('.cv-edit .cv-eq-picks button').count(), 13);
    await page.setViewportSize({width: 1280, height: 800});
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
