// The Control Strips tab in Chromium against HttpShell and a stand-in engine with 50 Hz meter
// frames: reached through the top bar and the Layout screen's tab head; a control strip named
// as markup is text; the member bank's meters move with no render; a member fader dragged
// sends SetLevels and shows the plays mark; the members popup with 2,048 rows scrolls. PNG of
// the page with Band's five members.
// Usage: node control_strips.mjs <ui_layout_tabs_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1400, height: 900}});
await page.goto(url);
const hostile = '<img src=x onerror=alert(1)>';
let alerted = false;
page.on('dialog', async (d) => { alerted = true; await d.dismiss(); });
const injected = () => page.evaluate(() => [...document.querySelectorAll('img')].some((i) => i.getAttribute('src') === 'x'));
const styles = (sel) => page.$$eval(sel, (es) => es.map((e) => e.getAttribute('style') ?? ''));

const status = await run([
  ['the Control Strips tab is reached from the top bar and shows Band', async () => {
    await page.waitForSelector('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-screen-head .cv-nav button:has-text("Control Strips")');
    await page.waitForSelector('.cv-devices .cv-device-box');
    eq(await page.locator('.cv-device-scroll .cv-device-box').count(), 3);
    eq(await page.locator('.cv-device-box.selected .cv-device-sub').textContent(), '5 channels \u00b7 VCA');
    eq(await page.locator('.cv-out-bank .cv-am-strip').count(), 5);
    eq(await page.locator('.cv-am-strip >> nth=1').locator('.cv-meter-bar').count(), 2, 'the stereo member');
    await page.screenshot({path: path.join(shots, 'control_strips_page.png')});
  }],

  ['the meters move and the bank takes no patch for them', async () => {
    // The root's render counter also counts the top bar's clock, so the bank is watched
    // here for any change but the meter program's styles (the fake page's tests count
    // renders on the manual clock).
    await page.evaluate(() => {
      window.cvBankChanges = 0;
      new MutationObserver((list) => {
        for (const m of list)
          if (!(m.type === 'attributes' && m.attributeName === 'style')) window.cvBankChanges++;
      }).observe(document.querySelector('.cv-out-bank'), {subtree: true, childList: true, attributes: true, characterData: true});
    });
    const bars = '.cv-out-bank .cv-meter-cover';
    const first = await styles(bars);
    await page.waitForTimeout(400);
    const later = await styles(bars);
    assert(first.length >= 6, `bars found: ${first.length}`);
    assert(first.some((s, i) => s !== later[i]), 'the bars moved');
    eq(await page.evaluate(() => window.cvBankChanges), 0, 'no patch reached the bank');
  }],

  ['a member fader dragged sends SetLevels and shows the plays mark', async () => {
    const fader = page.locator('.cv-am-strip >> nth=0').locator('.cv-fader');
    const box = await fader.boundingBox();
    const m = host.mark();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; ++i) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - i * 4);
    await page.mouse.up();
    await host.waitLine(/^levels 1 /, 5000, m);
    await page.waitForSelector('.cv-am-strip >> nth=0 >> .cv-fader-plays-mark');
    const [fader_text, plays] = await page.locator('.cv-am-strip >> nth=0').locator('.cv-am-number').allTextContents();
    assert(fader_text !== plays, `Fader ${fader_text} and Plays ${plays} differ by Band's offset`);
  }],

  ['a control strip named as markup is text', async () => {
    await page.click('.cv-device-scroll .cv-device-box >> nth=2');
    await page.waitForFunction((h) => document.querySelector('.cv-device-box.selected .cv-device-name')?.textContent === h, hostile);
    eq(await page.locator('.cv-device-head .cv-device-title .cv-device-name').textContent(), hostile);
    eq(await page.inputValue('.cv-device-head .cv-pick-field input'), hostile);
    assert(!(await injected()), 'no image came of the name');
    await page.click('.cv-device-scroll .cv-device-box >> nth=0');
  }],

  ['the members popup with 2,048 rows scrolls', async () => {
    const m = host.mark();
    host.send('big');
    await host.waitLine(/^big/, 5000, m);
    await page.click('.cv-device-head button:has-text("Members")');
    // The bound only names a list that never fills; how fast it fills is ui_bench's
    // (control strips), and a loaded machine took over 15 s.
    await page.waitForFunction(() => document.querySelectorAll('.cv-strip-browser .cv-device-box').length === 2048, null, {timeout: 60000});
    const list = page.locator('.cv-strip-browser .cv-pane-scroll');
    await list.evaluate((e) => { e.scrollTop = e.scrollHeight; });
    await page.waitForTimeout(100);
    assert(await list.evaluate((e) => e.scrollTop > 0 && e.scrollHeight > e.clientHeight), 'the list scrolls');
    const last = page.locator('.cv-strip-browser .cv-device-box >> nth=2047');
    const lb = await last.boundingBox();
    const box = await list.boundingBox();
    assert(lb && lb.y + lb.height <= box.y + box.height + 1, 'the last row is in view');
    eq(await page.locator('.cv-strip-browser .cv-device-box.selected').count(), 2045, 'Band\'s members marked');
    await page.screenshot({path: path.join(shots, 'control_strips_members.png')});
    await page.click('.cv-strip-browser .cv-strip-path button');
    await page.waitForSelector('.cv-strip-browser', {state: 'detached'});
  }],

  ['no script ran from a name', async () => {
    assert(!alerted, 'no alert() came of the markup');
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
