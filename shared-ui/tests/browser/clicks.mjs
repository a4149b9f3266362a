// Clicks on a strip's Mute on the console page in Chromium, so many milliseconds apart (the gap
// is the input: the mouse is pressed and released, then the next press waits that long). The
// host's stand-in engine holds its answers until every click has gone out, as an engine slower
// than the clicks would; then each click must have turned the mute the other way.
// Usage: node clicks.mjs <browser host executable> <gap in ms>
import {loadPlaywright, run, eq, openHost} from './harness.mjs';

const CLICKS = 6;
const gap = Number(process.argv[3]);
const pw = await loadPlaywright();
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1600, height: 900}});
await page.goto(url);
const until = (fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, {timeout});
const MUTE = '.cv-console-main .cv-strips > .cv-strip:not(.empty) .cv-mute button';

// The mutes the page sent that the engine holds.
async function held() {
  const from = host.mark();
  host.send('held?');
  await host.waitLine(/^held done$/, 15000, from);
  return host.since(from).filter((l) => l.startsWith('held {')).map((l) => JSON.parse(l.slice(5)))
      .filter((c) => c.SetLevels && c.SetLevels.mute !== null && c.SetLevels.mute !== undefined)
      .map((c) => c.SetLevels.mute);
}

const status = await run([
  [`${CLICKS} clicks ${gap} ms apart each turn the mute the other way`, async () => {
    await host.waitLine(/^reveal$/);
    host.send('console');
    await page.locator('.cv-top button.cv-view-console').waitFor();
    await until(() => !document.querySelector('.cv-console-main'));
    await page.locator('.cv-top button.cv-view-console').click();
    await page.locator(MUTE).first().waitFor();
    const first = await page.evaluate((s) => document.querySelector(s).classList.contains('toggled'), MUTE);
    const box = await page.locator(MUTE).first().boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < CLICKS; ++i) {
      if (i && gap) await new Promise((r) => setTimeout(r, gap));
      await page.mouse.down();
      await page.mouse.up();
    }
    // Every click's command is out before the engine answers any.
    const bound = Date.now() + 15000;
    let mutes = await held();
    while (mutes.length < CLICKS) {
      if (Date.now() > bound) throw new Error(`only ${JSON.stringify(mutes)} went out`);
      await page.waitForTimeout(50);
      mutes = await held();
    }
    const want = Array.from({length: CLICKS}, (_, i) => i % 2 === 0 ? !first : first);
    const from = host.mark();
    host.send('echo');
    await host.waitLine(/^sent done$/, 15000, from);
    // The page shows what the engine now holds.
    const end = mutes[mutes.length - 1];
    await until(([s, m]) => document.querySelector(s).classList.contains('toggled') === m, [MUTE, end]);
    eq(mutes, want, 'the mutes sent, in order');
    eq(end, first, `${CLICKS} clicks leave the strip as it was`);
  }],
]);
await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
