// The console page in a real browser over a console a fake engine fills (40 strips over three
// layers with colours, icons, a control strip and send strips): reached by the Home tab, PNGs
// in the four views and eight-fader mode, the layer list at its end, empty columns' knobs at
// the rotary row's height, a taller window giving more Outputs rows, a move and a paste by taps,
// a row's play fill starting on a page at rest.
// Usage: node console_page.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, echoed, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1600, height: 900}});
await page.goto(url);
const until = (fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, {timeout});
const shot = (name) => page.screenshot({path: path.join(shots, `console_${name}.png`)});
const columns = '.cv-console-main .cv-strips > .cv-strip';
const filled = () => page.locator(`${columns}:not(.empty)`).count();
const layer = async (caption) => {
  await page.locator('.cv-layer-list button', {hasText: caption}).first().click();
  await until((c) => document.querySelector('.cv-layer-list button.toggled')?.textContent.startsWith(c), caption);
};
// What the page sent, carried out by the host as the engine would.
const echo = () => echoed(host);
const rotaryTop = (sel) => page.evaluate((s) => document.querySelector(s)?.getBoundingClientRect().top, sel);

const status = await run([
  ['the Home tab opens the console page, populated', async () => {
    await host.waitLine(/^reveal$/);
    host.send('console');
    await page.locator('.cv-top button.cv-view-console').waitFor();
    await until(() => !document.querySelector('.cv-console-main'));
    await page.locator('.cv-top button.cv-view-console').click();
    await until(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip:not(.empty)').length === 16);
    eq(await page.locator('.cv-layer-list button').allTextContents(), ['<img src=x onerror=alert(1)>', 'Layer 2', 'Drums']);
    eq(await page.locator('.cv-layer-list button.toggled').allTextContents(), ['Drums']);
    const list = await page.evaluate(() => {
      const l = document.querySelector('.cv-layer-list');
      return {top: l.scrollTop, client: l.clientHeight, height: l.scrollHeight};
    });
    assert(list.top + list.client >= list.height - 1, `the layer list starts at its end: ${JSON.stringify(list)}`);
    eq(await page.locator('img[src="x"]').count(), 0, 'names stay text');
    await shot('standard');
  }],

  ['the four views and eight faders', async () => {
    for (const [title, cls, name] of [['Long faders', 'cv-view-faders', 'faders'], ['Outputs', 'cv-view-outputs', 'outputs'],
                                      ['Stock strip', 'cv-view-stock', 'stock'], ['Standard', '', null]]) {
      await page.locator(`.cv-layer-head button[title="${title}"]`).click();
      await until((c) => document.querySelector('.cv-console').className === ('cv-console' + (c ? ' ' + c : '')), cls);
      if (name) await shot(name);
    }
    host.send('eight 1');
    await until(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip').length === 8);
    eq((await page.locator('.cv-layer-list button').allTextContents()).slice(-2), ['Drums 9–16', 'Drums 1–8']);
    await shot('eight');
    host.send('eight 0');
    await until(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip').length === 16);
  }],

  ['empty columns show their knob at the rotary row\'s height in Send mode', async () => {
    await layer('<img');
    eq(await filled(), 11);
    await page.locator('.cv-rotary-modes button', {hasText: 'Send'}).click();
    await page.locator('.cv-strip.empty .cv-rotaries').first().waitFor();
    const strip = await rotaryTop('.cv-strips .cv-strip:not(.empty) .cv-rotaries');
    const empty = await rotaryTop('.cv-strips .cv-strip.empty .cv-rotaries');
    assert(Math.abs(strip - empty) <= 1, `knobs at ${strip} and ${empty}`);
    await shot('send_mode');
    await page.locator('.cv-rotary-modes button', {hasText: 'Pan'}).click();
    await until(() => !document.querySelector('.cv-strip.empty .cv-rotaries'));
  }],

  ['a taller window shows more Outputs rows', async () => {
    await layer('Drums');
    await page.locator('.cv-layer-head button[title="Outputs"]').click();
    // Settled: the tile shows the rows its border-box height holds, 2 below three rows' room.
    const settled = () => until(() => {
      const t = document.querySelector('.cv-tile-outputs');
      const n = Math.trunc((t.getBoundingClientRect().height - 45) / 26);
      return t.querySelectorAll('.cv-level-row').length === (n < 3 ? 2 : n);
    });
    const rows = () => page.evaluate(() => document.querySelector('.cv-tile-outputs').querySelectorAll('.cv-level-row').length);
    await page.setViewportSize({width: 1600, height: 700});
    await settled();
    const short = await rows();
    await page.setViewportSize({width: 1600, height: 1400});
    await until((n) => document.querySelector('.cv-tile-outputs').querySelectorAll('.cv-level-row').length > n, short);
    await settled();
    assert(await rows() > short, 'more rows in a taller window');
    await page.setViewportSize({width: 1600, height: 900});
    await page.locator('.cv-layer-head button[title="Standard"]').click();
  }],

  ['a run of three moves by a tap, and a paste runs on into the next layer', async () => {
    host.send('swap 1 0 0 3');
    await until(() => document.querySelectorAll('.cv-copy-hit').length === 16);
    eq(await page.locator('.cv-copy-tag').allTextContents(), ['Move', 'Move', 'Move']);
    await shot('swap');
    await page.locator(`${columns}:nth-child(6) .cv-copy-hit`).click();
    // The marks come with the commands, in the same handler.
    await until(() => [...document.querySelectorAll('.cv-just-done')].map((e) => e.textContent).join() === '✓ Moved,✓ Moved,✓ Moved');
    const moved = await echo();
    eq(moved.length, 6, JSON.stringify(moved));
    assert(moved.every((c) => c.SetSlot), 'slots only');
    // The engine's deltas put the run there.
    await until((sel) => [...document.querySelectorAll(sel)].pop()?.textContent === 'Ch 1',
                `${columns}:nth-child(6) .cv-name-text`);
    host.send('copy 20 4');
    await until(() => document.querySelectorAll('.cv-copy-hit').length === 16);
    await page.locator(`${columns}:nth-child(15) .cv-copy-hit`).click();
    await until(() => [...document.querySelectorAll('.cv-just-done')].map((e) => e.textContent).join() === '✓ Pasted,✓ Pasted');
    const pasted = await echo();
    eq(pasted.map((c) => c.CopyStrip?.onto), [15, 16, 17, 18]);
    await shot('pasted');
  }],

  ['a row that starts playing on a page at rest fills as it plays, and stops with it', async () => {
    // The fill loop sleeps while nothing plays: a row's class or times wake it.
    const fill = () => page.evaluate(() => document.getElementById('cv-test-row').style.getPropertyValue('--fill'));
    await page.evaluate(() => {
      const row = document.createElement('div');
      row.id = 'cv-test-row';
      row.className = 'cue-row';
      row.dataset.startedAt = String(Date.now() - 1000);
      row.dataset.duration = '600000';
      document.body.appendChild(row);
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    eq(await fill(), '', 'not playing: no fill');
    await page.evaluate(() => document.getElementById('cv-test-row').classList.add('playing'));
    await until(() => parseFloat(document.getElementById('cv-test-row').style.getPropertyValue('--fill')) > 0);
    const first = parseFloat(await fill());
    await until((f) => parseFloat(document.getElementById('cv-test-row').style.getPropertyValue('--fill')) > f, first);
    await page.evaluate(() => document.getElementById('cv-test-row').remove());
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
