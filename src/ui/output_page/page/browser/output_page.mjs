// The Outputs page in Chromium against HttpShell, reached by the top bar's Edit tab and the
// strip column's Outputs tile: with all faders on, a drag of output A sends one
// SetSendLevels per move, while a touch on B meanwhile sends nothing; in the routes popup a
// press while it is still unarmed does nothing, one after sends Connect; a send strip named
// like markup stays text in the page and in "Move {} onto {}?"; Escape closes an open
// dropdown before the popup under it; a strip without outputs says so under the head. PNGs of
// the page with two send strips, of the other-inputs popup and of the page without outputs.
// Usage: node output_page.mjs <ui_output_page_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1400, height: 900}});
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
const odd = '<img src=x onerror=alert(1)>';
const columns = '.cv-out-bank .cv-am-strip';

const status = await run([
  ['the Outputs page is reached from the Edit tab and the Outputs tile, populated', async () => {
    await page.waitForSelector('.cv-view-edit:not([disabled])');
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelector('.cv-edit-view'));
    await page.keyboard.press('ArrowRight');
    await page.locator('.cv-edit .cv-tile-outputs').first().click();
    await page.waitForSelector('.cv-out-bank');
    await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    eq(await page.locator(columns).count(), 6, 'two direct outputs, three through send strips, Snare');
    eq(await page.locator('.cv-am-group').count(), 5, 'A, B, the two send strips, Snare');
    await page.screenshot({path: path.join(shots, 'output_page.png')});
  }],

  ['a send strip named like markup is text, also in the move question', async () => {
    const hints = await page.locator('.cv-am-group button').evaluateAll((bs) => bs.map((b) => b.textContent));
    assert(hints.includes('Edit Strip'), hints.join('|'));
    await page.locator(columns + ' .cv-name').first().click();
    const pick = page.locator('[style="--cv-caption: \'Output Strip\'"] button').first();
    // Onto the Pre-fed strip named like markup: asked first, under its literal name.
    let m = host.mark();
    await pick.click();
    await page.locator('.cv-session-menu button', {hasText: odd}).click();
    await page.waitForSelector('.alert-card');
    eq(await page.locator('.alert-card .alert-title').textContent(), `Move Desk Out 1 onto ${odd}?`);
    eq(await page.locator('.alert-card img, .cv-out-bank img').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.alert-card', {state: 'detached'});
    await host.sync();
    eq(sentOf(m, 'MoveSend').length, 0, 'cancelled');
    // Onto the Post-fed Bus B: at once.
    m = host.mark();
    await pick.click();
    await page.locator('.cv-session-menu button', {hasText: 'Bus B'}).click();
    await host.waitLine(/^sent .*MoveSend/, 5000, m);
    eq(dialogs.length, 0);
  }],

  ['with all faders on, dragging A sends one SetSendLevels per move; B meanwhile sends nothing', async () => {
    host.send('all');
    await until(() => document.querySelector('.cv-out-bank .cv-fader-block.cv-follows'));
        const faders = page.locator(columns + ' .cv-fader');
    const a = await faders.first().boundingBox();
    const cap = await page.locator(columns + ' .cv-fader-cap').first().boundingBox();
    const m = host.mark();
    await page.mouse.move(a.x + a.width / 2, cap.y + cap.height / 2);
    await page.mouse.down();
    await page.waitForSelector('.cv-drag-overlay', {state: 'attached'});
    const moves = 6;
    for (let i = 1; i <= moves; ++i) await page.mouse.move(a.x + a.width / 2, cap.y + cap.height / 2 - i * 6);
    // A's moves reach the host in their own time: B's window opens once all of them are in, so
    // a late one of A's is not counted as B's.
    for (let i = 0; i < 100 && sentOf(m, 'SetSendLevels').length < moves; ++i) await page.waitForTimeout(100);
    // A touch on another column's fader while A leads.
    const bm = host.mark();
    await faders.nth(3).evaluate((el) => {
      const r = el.getBoundingClientRect();
      const at = (type, y) => el.dispatchEvent(new PointerEvent(type, {pointerType: 'touch', pointerId: 9, clientY: y,
                                                                     clientX: r.x + 5, bubbles: true, cancelable: true}));
      at('pointerdown', r.y + r.height / 2);
      at('pointermove', r.y + r.height / 2 - 30);
      at('pointermove', r.y + r.height / 2 - 60);
      at('pointerup', r.y + r.height / 2 - 60);
    });
    await host.sync();
    eq(sentOf(bm, 'SetSendLevels').length + sentOf(bm, 'SetConnection').length, 0, 'B joined late: nothing');
    await page.mouse.up();
    await host.sync();
    const levels = sentOf(m, 'SetSendLevels');
    eq(levels.length, moves, 'one per move');
    for (const l of levels) eq(l.length, 6, 'every level output of Kick in each');
    eq(sentOf(m, 'SetConnection').length, 0);
  }],

  ['the routes popup: a press while unarmed does nothing, one after sends Connect', async () => {
    // The popup arms 300 ms after it opens: once it shows, the host's loop is held (no timer
    // runs) while the press lands. A press counts only when the popup was still unarmed as it
    // landed; a loaded machine may arm it before the hold, and then the popup is opened again.
    // Closing the popup and syncing after each press makes sure its command, if any, has been
    // printed: the host takes the page's events in order, and its "sent" lines come before its
    // answer to a later ping.
    const voxLit = () => page.evaluate(() => [...document.querySelectorAll('.cv-patch-cells .cv-cell.lit .tag')]
                                           .some((t) => t.textContent === 'Vox'));
    let unarmed = 0, patched = false;
    for (let tries = 0; tries < 10 && unarmed === 0; ++tries) {
      await page.locator('.cv-edit-head button', {hasText: 'Patch Strips'}).click();
      await page.waitForSelector('.cv-patch-browser');
      const held = host.mark();
      host.send('hold 3000');
      await host.waitLine(/^held$/, 5000, held);
      const cell = await page.locator('.cv-patch-cells .cv-cell', {hasText: 'Vox'}).boundingBox();
      const m = host.mark();
      const armedNow = () => page.evaluate(() => document.querySelector('.cv-patch-browser')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed') ? 'armed' : 'unarmed');
      const was = await armedNow();
      await page.mouse.click(cell.x + cell.width / 2, cell.y + cell.height / 2);
      const still = await armedNow();
      await page.keyboard.press('Escape');
      await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
      await host.sync();
      const sent = sentOf(m, 'Connect').length - sentOf(m, 'Disconnect').length;
      if (was === 'unarmed' && still === 'unarmed') {
        unarmed++;
        eq(sentOf(m, 'Connect').length, 0, 'the unarmed press');
      }
      if (sent !== 0) patched = sent > 0;
    }
    assert(unarmed > 0, 'no press landed while unarmed');
    await page.locator('.cv-edit-head button', {hasText: 'Patch Strips'}).click();
    await until(() => !!document.querySelector('.cv-patch-browser')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    if (patched) {
      // An armed try patched Vox: take that away first, so the press below patches it anew.
      const back = host.mark();
      await page.locator('.cv-patch-cells .cv-cell', {hasText: 'Vox'}).click();
      await host.waitLine(/^sent \{"Disconnect"/, 5000, back);
      await until(() => ![...document.querySelectorAll('.cv-patch-cells .cv-cell.lit .tag')]
                            .some((t) => t.textContent === 'Vox'));
    }
    eq(await voxLit(), false, 'Vox unpatched before the armed press');
    const m = host.mark();
    await page.locator('.cv-patch-cells .cv-cell', {hasText: 'Vox'}).click();
    await host.waitLine(/^sent \{"Connect"/, 5000, m);
    await until(() => [...document.querySelectorAll('.cv-patch-cells .cv-cell.lit .tag')].some((t) => t.textContent === 'Vox'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
  }],

  ['the other-inputs popup: Escape closes its open dropdown first; a PNG', async () => {
    await page.keyboard.press('ArrowRight');
    await page.locator('.cv-edit .cv-tile:has(.cv-tile-caption span:text-is("Input"))').first().click();
    await page.waitForSelector('.cv-input-patch');
    await page.locator('.cv-pick-field:has(.cv-tile-caption:text-is("Inputs"))').click();
    await page.waitForSelector('.cv-send-popup .cv-group-row');
    await until(() => !!document.querySelector('.cv-send-popup')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    eq(await page.locator('.cv-send-popup .cv-strip-title').textContent(), 'Snare');
    await page.locator('.cv-strip-modal').last().screenshot({path: path.join(shots, 'other_inputs_popup.png')});
    await page.locator('[style="--cv-caption: \'Set All Inputs Type\'"] button').first().click();
    await page.waitForSelector('.cv-send-popup .cv-session-menu');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-send-popup .cv-session-menu', {state: 'detached'});
    eq(await page.locator('.cv-send-popup').count(), 1, 'the popup stays');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-send-popup', {state: 'detached'});
  }],

  ['a strip without outputs says so under the page\'s head, where its bank would start; PNGs', async () => {
    await page.locator('.cv-edit-view .cv-name-row .cv-name', {hasText: 'Vox'}).first().click();
    await page.locator('.cv-edit .cv-tile-outputs').first().click();
    await page.waitForSelector('.cv-flat-pane > .cv-strip-empty');
    for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
      await page.setViewportSize({width: w, height: h});
      const [head, words] = await page.evaluate(() => [
        document.querySelector('.cv-edit-head').getBoundingClientRect().bottom,
        document.querySelector('.cv-flat-pane > .cv-strip-empty').getBoundingClientRect().top]);
      await page.screenshot({path: path.join(shots, `output_page_none_${w}x${h}.png`)});
      assert(words - head < 24, `"No outputs yet" ${Math.round(words - head)} px under the head at ${w}×${h}`);
    }
  }],
]);
await host.stop();
await browser.close();
process.exit(status);
