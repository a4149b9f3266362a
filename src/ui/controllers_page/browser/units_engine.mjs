// Two units against the real engine, as a new user would try them: from the top bar's
// Settings tab and the screen's Controllers tab, each added by typing its address and
// enabled; both lamps lit; a MUTE pressed on a unit mutes in the engine and on the Console
// view; a PNG of the tab with both units on; SIGTERM to the UI, a goodbye to both units.
// Usage: node units_engine.mjs <ui_units_engine_test_host> <corvalune> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));
const {rowsAre, add, type, noHint} = await import(path.join(here, 'rows.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[4]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [process.argv[3]], {viewport: {width: 1280, height: 800}});
const on = (address) => ['cv-lamp on', `Connected to Fake X-Touch (${address})`];
let kick = 0;

await page.goto(url);
await host.waitLine(/^connected$/, 30000);
host.send('strips');
kick = Number((await host.waitLine(/^strips \d+ \d+$/, 15000)).split(' ')[1]);

const status = await run([
  ['both units added by typing their addresses and enabled light their lamps', async () => {
    await page.click('.cv-view-settings');
    await page.click('.cv-screen .cv-nav button:has-text("Controllers")');
    await page.waitForSelector('.cv-device-empty');
    for (const address of ['198.18.0.2', '198.18.0.3']) {
      await add(page);
      await type(page, address);
      await page.click('.cv-device-pane button:has-text("Disabled")');
    }
    const both = [on('198.18.0.2'), on('198.18.0.3')];
    await rowsAre(page, both, 20000);
    eq(await page.locator('.cv-device-scroll .cv-device-sub').allTextContents(),
       ['Strips 1\u20138 \u00b7 198.18.0.2', 'Strips 9\u201316 \u00b7 198.18.0.3']);
  }],
  ['a PNG of the tab with both units on', async () => {
    eq(await page.locator('.cv-device-scroll .cv-lamp.on').count(), 2);
    await noHint(page);
    await page.screenshot({path: path.join(shots, 'settings_controllers_engine.png')});
  }],
  ['a MUTE on the first unit mutes Kick in the engine and on the Console view', async () => {
    const m = host.mark();
    host.send('mute');
    eq(await host.waitLine(/^muted \d+$/, 20000, m), `muted ${kick}`);
    await page.click('.cv-view-console');
    const mute = page.locator(`[data-cv-strip="${kick}"] .cv-mute`);
    await page.waitForFunction((id) => {
      const e = document.querySelector(`[data-cv-strip="${id}"] .cv-mute`);
      return e && e.className === 'cv-mute mode-off';
    }, kick, {timeout: 10000});
    eq(await mute.getAttribute('class'), 'cv-mute mode-off');
  }],
  ['SIGTERM to the UI: both units hear their goodbye', async () => {
    const m = host.mark();
    host.proc.kill('SIGTERM');
    const line = await host.waitLine(/^byes \d+ \d+$/, 10000, m);
    const [first, second] = line.split(' ').slice(1).map(Number);
    eq([first > 0, second > 0], [true, true]);
  }],
]);
host.proc.stdin.end();
await host.exited;
await browser.close();
process.exit(status);
