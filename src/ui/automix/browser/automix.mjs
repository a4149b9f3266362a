// The automix screens in Chromium against HttpShell and a stand-in engine with 50 Hz meter
// frames: the Layout screen's Automix tab reached through the top bar and the tab head, with
// two groups; a group named as markup stays text in its row, the strip head's pick and the
// removal question; the member bars move with the frames; a weight drag sends steps of 0.5 dB.
// PNGs of the Automix page and of an 8-member bank on a strip's Automix page.
// Usage: node automix.mjs <ui_automix_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1400, height: 860}});
await page.goto(url);
const until = (fn, arg, timeout = 8000) => page.waitForFunction(fn, arg, {timeout});
const hostile = '<img src=x onerror=alert(1)>';
let alerted = false;
page.on('dialog', async (d) => { alerted = true; await d.dismiss(); });
const injected = () => page.evaluate(() => [...document.querySelectorAll('img')].some((i) => i.getAttribute('src') === 'x'));
const styles = (sel) => page.$$eval(sel, (es) => es.map((e) => e.getAttribute('style') ?? ''));

const status = await run([
  ['the Automix tab is reached from the top bar and shows two groups', async () => {
    await page.waitForSelector('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-screen-head .cv-nav button:has-text("Automix")');
    await page.waitForSelector('.cv-devices .cv-device-box');
    eq(await page.locator('.cv-device-scroll .cv-device-box').count(), 2);
    eq(await page.locator('.cv-device-box.selected .cv-device-name').textContent(), 'Automix 1');
    eq(await page.locator('.cv-device-pane .cv-am-strip').count(), 8);
    await until(() => document.querySelectorAll('.cv-am-strip .cv-am-number')[1]?.textContent.endsWith('dB'));
    await page.screenshot({path: path.join(shots, 'automix_page.png')});
  }],

  ['a group named as markup is text in its row and the removal question', async () => {
    await page.click('.cv-device-scroll .cv-device-box >> nth=1');
    await until((h) => document.querySelector('.cv-device-box.selected .cv-device-name')?.textContent === h, hostile);
    eq(await page.locator('.cv-device-head .cv-device-title .cv-device-name').textContent(), hostile);
    eq(await page.inputValue('.cv-device-head .cv-pick-field input'), hostile);
    await page.click('.cv-device-head button:has-text("Remove")');
    await page.waitForSelector('button:has-text("Cancel")');
    assert(!(await injected()), 'no image came of the name');
    await page.click('button:has-text("Cancel")');
    await page.waitForSelector('button:has-text("Cancel")', {state: 'detached'});
    eq(await page.locator('.cv-device-scroll .cv-device-box').count(), 2, 'nothing removed');
  }],

  ['a strip\'s Automix page: the 8-member bank, the head pick shows the name as text', async () => {
    host.send('strip 2');
    await page.waitForSelector('.cv-flat-pane .cv-am-strips');
    eq(await page.locator('.cv-flat-pane .cv-am-strip').count(), 8);
    eq(await page.locator('.cv-flat-pane .cv-am-strip.selected .cv-name-text').textContent(), 'Guest 1');
    eq(await page.locator('.cv-flat-pane .cv-am-strip >> nth=5').locator('.cv-meter-bar').count(), 2, 'the stereo member');
    eq(await page.locator('.cv-head-picks .cv-pick button >> nth=0').textContent(), 'Automix 1');
    await page.click('.cv-head-picks .cv-pick button >> nth=0');
    await page.waitForSelector('.cv-session-menu button');
    const options = await page.$$eval('.cv-session-menu button', (bs) => bs.map((b) => b.textContent));
    assert(options.includes(hostile), `the pick offers the name as text: ${JSON.stringify(options)}`);
    assert(!(await injected()), 'no image came of the name');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-session-menu', {state: 'detached'});
    await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    await page.screenshot({path: path.join(shots, 'automix_bank.png')});
  }],

  ['frames move the member bars', async () => {
    const bars = '.cv-flat-pane .cv-am-strip .cv-meter-cover, .cv-flat-pane .cv-am-strip .cv-automix-fill';
    const first = await styles(bars);
    await page.waitForTimeout(300);
    const later = await styles(bars);
    eq(first.length, later.length);
    assert(first.length >= 17, `bars found: ${first.length}`);
    assert(first.some((s, i) => s !== later[i]), 'the bars moved');
  }],

  ['a weight drag sends steps of 0.5 dB', async () => {
    const fader = page.locator('.cv-flat-pane .cv-am-strip >> nth=0').locator('.cv-fader');
    const box = await fader.boundingBox();
    const m = host.mark();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 12; ++i) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - i * 3.7);
    await page.mouse.up();
    await host.waitLine(/^weight 1 /, 5000, m);
    await page.waitForTimeout(200);
    const sent = host.since(m).filter((l) => l.startsWith('weight 1 ')).map((l) => Number(l.split(' ')[2]));
    assert(sent.length >= 2, `steps sent: ${sent}`);
    for (const w of sent) assert(Number.isInteger(w * 2), `a half-decibel step: ${w}`);
    for (let i = 1; i < sent.length; ++i) assert(sent[i] !== sent[i - 1], `no repeats: ${sent}`);
    await until(() => document.querySelector('.cv-flat-pane .cv-am-strip .cv-am-number')?.textContent !== '\u22121.5 dB');
  }],

  ['no script ran from a name', async () => {
    assert(!alerted, 'no alert() came of the markup');
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
