// The parameter list in a real browser over a console a fake engine fills: a plug-in without
// an editor of its own listed in groups, a title written as markup shown as text, a slider
// drag sent quantised to its steps, and a PNG of the list populated.
// Usage: node params.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const markup = '<img src=x onerror=alert(1)>';
const sent = async () => {
  const mark = host.mark();
  host.send('sent?');
  await host.waitLine(/^sent done$/, 5000, mark);
  return host.lines.slice(mark).filter((l) => l.startsWith('sent {')).map((l) => JSON.parse(l.slice(5)));
};
// Asks until the drag's last command has reached the host: a loaded machine may take rounds.
const setsUntil = async (last) => {
  const found = [];
  for (const end = Date.now() + 15000; Date.now() < end;) {
    found.push(...(await sent()).filter((c) => c.SetParam).map((c) => c.SetParam));
    if (found.length && found.at(-1).value.Normalized === last) break;
  }
  return found;
};

const status = await run([
  ['a person opens the plug-in\'s slot from the Edit tab: its parameters under their groups', async () => {
    await host.waitLine(/^reveal$/);
    host.send('params');
    await until(() => document.body.innerText.includes('Connected to engine pid 4242'), null, 15000);
    await page.locator('.cv-view-console').click();
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelectorAll('.cv-flat-pane .cv-pane-sec').length === 9, null, 10000);
    const captions = await page.locator('.cv-flat-pane .cv-device-caption').allTextContents();
    eq(captions.slice(0, 3).join('|'), 'Band 1|Band 2|Band 3', 'the unnamed group first, without a caption');
    const first = await page.locator('.cv-flat-pane .cv-pane-sec').first().locator('.cv-tile-caption').allTextContents();
    eq(first.join('|'), `Bypass|Mix|${markup}|Output`, 'the markup title as text');
    const band = await page.locator('.cv-flat-pane .cv-pane-sec').nth(1).locator('.cv-typed-field .cv-tile-caption').allTextContents();
    eq(band.join('|'), 'Gain|Freq|Q', 'the group key left out of the titles');
    eq(await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => i.getAttribute('src') === 'x').length), 0,
       'markup stayed text');
    await page.screenshot({path: path.join(shots, 'params_list.png')});
  }],

  ['a slider drag sends its position rounded to the parameter\'s steps', async () => {
    // The Edit view takes the pointer 300 ms after it opens.
    await until(() => document.querySelector('.cv-edit-view')?.getAttribute('style') === 'pointer-events: auto');
    await sent();
    const slider = page.locator('.cv-flat-pane .cv-typed-field:has(.cv-tile-caption:text-is("Mix")) + .cv-slide');
    await slider.scrollIntoViewIfNeeded();
    const box = await slider.boundingBox();
    const travel = box.width - 62;
    const x0 = box.x + 30 + travel * 0.5;
    const y = box.y + box.height / 2;
    await page.mouse.move(x0, y);
    await page.mouse.down();
    await until(() => document.querySelector('.cv-drag-overlay'));
    await page.mouse.move(x0 + travel * 0.23, y, {steps: 4});
    await page.mouse.up();
    const sets = await setsUntil(0.7);
    assert(sets.length > 0, 'the drag sent SetParam');
    for (const s of sets) {
      eq(s.id, 1);
      const v = s.value.Normalized;
      assert(Math.abs(v * 10 - Math.round(v * 10)) < 1e-9, `quantised to tenths: ${v}`);
    }
    eq(sets.at(-1).value.Normalized, 0.7);
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
