// The Settings screen's General page in a real browser over a console a fake engine fills:
// a PNG of each section, the Web Remote's QR code read back by zbarimg, markup in plug-in
// names and failures shown as text, the texts a person copies (the address, a failure, a notice)
// picked by a drag or a double click and none by Select All, a pick list near the bottom opening
// upward and scrolling.
// Usage: node settings_screen.mjs <browser host executable> <screenshot folder>
import {execFileSync} from 'node:child_process';
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const section = async (title) => {
  await page.locator('.cv-device-scroll .cv-device-box', {hasText: title}).first().click();
  await until((t) => document.querySelector('.cv-device-pane .cv-device-title .cv-device-name')?.textContent === t, title);
};
const slug = (t) => t.toLowerCase().replace(/[^a-z]+/g, '-').replace(/-$/, '');

const status = await run([
  ['the screen opens on a filled console', async () => {
    await host.waitLine(/^reveal$/);
    host.send('settings');
    await until(() => document.querySelectorAll('.cv-device-scroll .cv-device-box').length === 8, null, 10000);
    eq(await page.locator('.cv-screen .cv-nav button').count(), 5);
  }],

  ['a PNG of every section, populated', async () => {
    for (const title of ['Engine', 'Mix', 'Solo', 'Oscillators', 'Plugins', 'Display & Touch', 'Web Remote', 'Files']) {
      await section(title);
      assert(await page.locator('.cv-pane-scroll *').count() > 0, `${title} shows something`);
      await page.screenshot({path: path.join(shots, `settings_${slug(title)}.png`)});
    }
  }],

  ['the Web Remote QR code reads back as its address', async () => {
    await section('Web Remote');
    const svg = page.locator('.cv-remote-qr svg');
    eq(await svg.getAttribute('width'), '231');
    eq(await svg.getAttribute('height'), '231');
    const png = path.join(shots, 'settings_remote_qr.png');
    await svg.screenshot({path: png});
    const read = execFileSync('zbarimg', ['--raw', '-q', png]).toString().trim();
    eq(read, 'http://10.0.0.2:27421');
  }],

  ['markup in plug-in names and failures is text', async () => {
    await section('Plugins');
    const names = await page.locator('.cv-strip-tile-name').allTextContents();
    assert(names.includes('<img src=x onerror=alert(1)>'), `names: ${names}`);
    const warn = await page.locator('.cv-strip-tile-sub.warn').allTextContents();
    eq(warn, ['<img src=x onerror=alert(1)>']);
    eq(await page.locator('.cv-plugin-tiles img[src="x"]').count(), 0);
  }],

  ['the texts a person copies are picked by a drag or a double click, Select All picks none', async () => {
    const selected = () => page.evaluate(() => String(getSelection()));
    // From the start of its text on its first line to the end on its last.
    const drag = async (loc) => {
      const [from, to] = await loc.evaluate((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        const lines = [...range.getClientRects()];
        const a = lines[0], z = lines[lines.length - 1];
        return [[a.left + 1, a.top + a.height / 2], [z.right - 1, z.top + z.height / 2]];
      });
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(...to, {steps: 6});
      await page.mouse.up();
    };
    const selectAll = async () => {
      await page.keyboard.press('Control+a');
      eq(await selected(), '', 'Select All outside a field');
    };
    await section('Web Remote');
    await page.locator('.cv-remote-address').dblclick();
    eq(await selected(), 'http://10.0.0.2:27421', 'a double click on the address');
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.locator('.cv-device-pane .cv-device-title .cv-device-name').dblclick();
    eq(await selected(), '', 'a double click on a title');
    await drag(page.locator('.cv-remote-address'));
    eq(await selected(), 'http://10.0.0.2:27421', 'a drag over the address');
    await selectAll();
    await section('Plugins');
    await drag(page.locator('.cv-strip-tile-sub.warn').first());
    eq(await selected(), '<img src=x onerror=alert(1)>', 'a drag over a failure');
    host.send('notice Clock device lost: /dev/snd/pcmC1D0p');
    await page.locator('.cv-top .notification-bell button').first().click();
    const notice = page.locator('.cv-notices .cv-notice-text', {hasText: 'Clock device lost'}).first();
    await notice.waitFor({timeout: 5000});
    await drag(notice);
    eq(await selected(), 'Clock device lost: /dev/snd/pcmC1D0p', 'a drag over a notice');
    await selectAll();
    await page.keyboard.press('Escape');
  }],

  ['a pick list near the bottom opens upward and scrolls its 56 temperatures', async () => {
    await section('Mix');
    const trigger = page.locator(`[style="--cv-caption: 'Air Temperature'"] .popup-button-container > button`);
    const box = await trigger.boundingBox();
    await page.setViewportSize({width: 1280, height: Math.ceil(box.y + box.height + 90)});
    await trigger.click();
    const content = page.locator('.popup-button-content');
    await content.waitFor();
    assert((await content.getAttribute('class')).includes('open-up'), 'opens upward');
    const c = await content.boundingBox();
    const t = await trigger.boundingBox();
    assert(c.y + c.height <= t.y + 1, `above the trigger: ${JSON.stringify(c)} ${JSON.stringify(t)}`);
    eq(await page.locator('.cv-session-menu button').count(), 56);
    const scroll = page.locator('.popup-button-scroll');
    const sizes = await scroll.evaluate((e) => [e.scrollHeight, e.clientHeight]);
    assert(sizes[0] > sizes[1], `scrolls: ${sizes}`);
    await page.locator('.cv-session-menu button', {hasText: '45 °C'}).scrollIntoViewIfNeeded();
    assert(await page.locator('.cv-session-menu button', {hasText: '45 °C'}).isVisible(), 'the last one comes into view');
    await page.keyboard.press('Escape');
    await until(() => !document.querySelector('.popup-button-content'));
    await page.setViewportSize({width: 1280, height: 800});
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
