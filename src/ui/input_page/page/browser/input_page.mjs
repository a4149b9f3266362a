// The Input page in Chromium against HttpShell, reached by the top bar's Edit tab and the
// arrow key: the Primary slot box opens the patch popup, which takes no click for its first
// 300 ms; channel 3 then sends one PatchSlot and closes it; the slot box shows the channel;
// a trim slider drag sends 0.5 dB steps; a typed "−3,25" sends −3.3 and Escape restores;
// scripted frames move a channel's meter; a strip named like markup shows as text in its
// cell. PNGs of the page and of the popup on a 64-channel device.
// Usage: node input_page.mjs <ui_input_page_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 860}});
const dialogs = [];
page.on('dialog', (d) => {
  dialogs.push(d.message());
  d.dismiss();
});
await page.goto(url);
const until = (fn, arg, timeout = 8000) => page.waitForFunction(fn, arg, {timeout});
const sentOf = (mark, kind) =>
    host.since(mark).filter((l) => l.startsWith('sent ')).map((l) => JSON.parse(l.slice(5)))
        .filter((c) => c[kind] !== undefined).map((c) => c[kind]);
const browserArmed = () => until(() =>
  !!document.querySelector('.cv-patch-browser')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
const trimTile = '.cv-typed-field:has(.cv-tile-caption:text-is("Trim · Primary"))';

const status = await run([
  ['the Input page is reached from the Edit tab, populated', async () => {
    await page.waitForSelector('.cv-view-edit:not([disabled])');
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelector('.cv-edit-view'));
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('.cv-input-patch .cv-input-slot');
    await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    eq(await page.locator('.cv-input-slot .cv-pick-value').first().textContent(), 'Tap to patch');
    await page.screenshot({path: path.join(shots, 'input_page.png')});
  }],

  ['the Primary slot box opens the popup; armed, channel 3 sends one PatchSlot and closes it', async () => {
    await page.locator('.cv-input-slot').first().click();
    await page.waitForSelector('.cv-patch-browser');
    // Its 300 ms unarmed start runs on real time in the UI process, so a loaded machine can
    // pass it before a look here; the fake page's tests hold it on the manual clock.
    await browserArmed();
    const m = host.mark();
    await page.locator('.cv-patch-cells .cv-cell').nth(2).click();
    await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
    await host.sync();
    const patches = sentOf(m, 'PatchSlot');
    eq(patches.length, 1);
    eq(patches[0].from.Hw.channel, 2);
    await until(() => document.querySelector('.cv-input-slot .cv-pick-value')?.textContent !== 'Tap to patch');
    assert((await page.locator('.cv-input-slot.active').count()) === 1, 'the Primary slot is active');
  }],

  ['scripted frames move a channel meter; a PNG of the popup on 64 channels', async () => {
    await page.locator('.cv-input-slot').first().click();
    await browserArmed();
    eq(await page.locator('.cv-patch-cells .cv-cell').count(), 64);
    const key = 'idev:2-0';
    await until((k) => !!document.querySelector(`[data-meter="${CSS.escape(k)}"]`), key);
    host.send('meter 0.5');
    await until((k) => {
      const el = document.querySelector(`[data-meter="${CSS.escape(k)}"]`);
      const v = el?.children[0]?.style.getPropertyValue('--level');
      return v && Number(v) > 0.5;
    }, key);
    await page.locator('.cv-strip-modal').screenshot({path: path.join(shots, 'patch_popup.png')});
  }],

  ['a strip named like markup is text in its cell', async () => {
    await page.locator('.cv-device-box:has-text("Strips")').click();
    await page.waitForSelector('.cv-cell.strip');
    const tags = await page.locator('.cv-cell.strip .tag').allTextContents();
    assert(tags.includes('<img src=x onerror=alert(1)>'), tags.join('|'));
    eq(await page.locator('.cv-patch-cells img').count(), 0);
    eq(dialogs.length, 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
  }],

  ['a typed −3,25 sends −3.3; Escape sends the saved trim back', async () => {
    await page.click(trimTile);
    await page.waitForSelector(trimTile + ' input');
    // Focused with its text all selected, as it comes up.
    await until(() => {
      const el = document.activeElement;
      return el && el.tagName === 'INPUT' && el.closest('.cv-typed-field') && el.selectionStart === 0 &&
          el.selectionEnd === el.value.length && el.value === '0';
    });
    let m = host.mark();
    await page.keyboard.type('\u22123,25');
    await host.waitLine(/^sent .*SetTrim.*-3\.3/, 5000, m);
    m = host.mark();
    await page.keyboard.press('Escape');
    await host.waitLine(/^sent .*SetTrim/, 5000, m);
    await host.sync();
    const back = sentOf(m, 'SetTrim');
    eq(back.length, 1);
    eq(back[0].trim_db, 0);
  }],

  ['a trim slider drag sends 0.5 dB steps', async () => {
    const slide = page.locator(trimTile + ' + .cv-slide');
    const b = await slide.boundingBox();
    const m = host.mark();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; ++i) await page.mouse.move(b.x + b.width / 2 + i * 7, b.y + b.height / 2);
    await page.mouse.up();
    await host.waitLine(/^sent .*SetTrim/, 5000, m);
    await host.sync();
    const trims = sentOf(m, 'SetTrim').map((t) => t.trim_db);
    assert(trims.length > 0, 'the drag sent trims');
    for (const t of trims) assert(Number.isInteger(t * 2), `a 0.5 dB step: ${t}`);
  }],
]);
await host.stop();
await browser.close();
process.exit(status);
