// The drag lists in Chromium against HttpShell, reached from Home: Kick's processing order
// (a stage onto another, the plugins block to the top), 100 drags and a reload mid-drag
// leaving no page listener behind, then the layer reorder in the layer bar. Writes a PNG of
// the order list mid-drag and one of the layer reorder.
// Usage: node order.mjs <ui_order_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1400, height: 900}});

// Counts the pointer listeners the page holds on the drag lists' elements, net of removals.
await page.addInitScript(() => {
  const kinds = new Set(['pointermove', 'pointerup', 'pointercancel']);
  const held = new WeakMap();
  window._cvProbe = {live: 0};
  const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, o) {
    if (kinds.has(type) && this instanceof Element && this.classList.contains('cv-order')) {
      let m = held.get(this);
      if (!m) held.set(this, (m = new Set()));
      const k = type + '\u0000' + (fn && (fn._cvKey || (fn._cvKey = Math.random())));
      if (!m.has(k)) { m.add(k); window._cvProbe.live++; }
    }
    return add.call(this, type, fn, o);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, o) {
    const m = held.get(this);
    const k = type + '\u0000' + (fn && fn._cvKey);
    if (m && m.delete(k)) window._cvProbe.live--;
    return remove.call(this, type, fn, o);
  };
});
await page.goto(url);
await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));

async function sent(mark, kind) {
  const line = await host.waitLine(new RegExp(`^cmd \\{"${kind}"`), 5000, mark);
  const o = JSON.parse(line.slice(4))[kind];
  return o;
}
const centre = async (loc) => {
  const b = await loc.boundingBox();
  return {x: b.x + b.width / 2, y: b.y + b.height / 2};
};
const order = page.locator('.cv-strip.expanded .cv-order');
const rows = order.locator(':scope > .cv-order-row');
const idle = (sel) => page.waitForFunction((s) => document.querySelector(s)?.className === 'cv-order', sel, {timeout: 5000});
// The host starts a drag when it has the press (the page's listeners come with it): moves
// made before it are not the drag's, so each drag moves once a row or handle shows lifted.
const held = (sel) => page.waitForFunction((s) => document.querySelector(s + ' .lifted') !== null, sel, {timeout: 5000});
// Records every class the list takes from now on.
const watch = (sel) => page.evaluate((s) => {
  const o = document.querySelector(s);
  window._cvSeen = [o.className];
  new MutationObserver(() => window._cvSeen.push(o.className)).observe(o, {attributes: true, attributeFilter: ['class']});
}, sel);
const LIST = '.cv-strip.expanded .cv-order';

const status = await run([
  ['a person opens Kick\'s order list from Home', async () => {
    await page.click('.cv-view-console');
    // A first tap picks the strip, a second opens its edit page.
    const tile = page.locator('.cv-strips [data-cv-strip="1"] .cv-tile[data-press]').first();
    await tile.click();
    await page.waitForSelector('.cv-strips [data-cv-strip="1"].selected');
    await tile.click();
    await page.waitForSelector('.cv-order-button');
    await page.click('.cv-order-button');
    await page.waitForFunction((s) => document.querySelectorAll(s + ' > .cv-order-row').length === 11, LIST, {timeout: 5000});
    eq(await rows.locator('.label').allTextContents(),
       ['Gate', 'EQ', 'Compressor', 'De-esser', 'Saturation', 'Test delay', 'Test delay', '', '', '', 'Automix']);
    eq(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, 'names stay text');
  }],
  ['Gate dragged onto Comp slides the rows before the release and sends the new order', async () => {
    await watch(LIST);
    const from = await centre(rows.nth(0));
    const to = await centre(rows.nth(2));
    const m = host.mark();
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await held(LIST);
    await page.mouse.move(to.x, to.y, {steps: 8});
    await page.waitForFunction((s) => {
      const r = document.querySelectorAll(s + ' > .cv-order-row');
      return r[1].style.transform === r[2].style.transform && r[1].style.transform !== 'translateY(0px)';
    }, LIST, {timeout: 5000});
    const lift = await page.evaluate((s) => parseFloat(document.querySelector(s).style.getPropertyValue('--cv-lift')), LIST);
    assert(Math.abs(lift - (to.y - from.y)) < 1, `the lifted row follows the pointer: ${lift}`);
    eq(await rows.nth(0).getAttribute('class'), 'cv-order-row lifted');
    await page.screenshot({path: path.join(shots, 'order-rows-mid-drag.png')});
    await page.mouse.up();
    const s = await sent(m, 'SetStrip');
    eq((s.strip ?? s).order, ['Eq', 'Comp', 'Gate', 'DeEsser', 'Sat', 'Inserts', 'Fader']);
    await idle(LIST);
    const seen = await page.evaluate(() => window._cvSeen);
    assert(seen.includes('cv-order dragging') && seen.includes('cv-order dragging settling'), JSON.stringify(seen));
    eq(await rows.nth(0).locator('.label').textContent(), 'EQ');
  }],
  ['the plugins handle lifts the five slot rows and takes them to the top', async () => {
    const handle = order.locator('.cv-order-handle');
    const from = await centre(handle);
    const top = await rows.nth(0).boundingBox();
    const m = host.mark();
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await held(LIST);
    await page.mouse.move(from.x, top.y + 2, {steps: 8});
    await page.waitForFunction((s) => document.querySelector(s + ' .cv-order-handle').className === 'cv-order-handle lifted', LIST);
    const lifted = await rows.evaluateAll((r) => r.map((e, i) => (e.classList.contains('lifted') ? i : -1)).filter((i) => i >= 0));
    eq(lifted, [5, 6, 7, 8, 9]);
    await page.mouse.up();
    const s = await sent(m, 'SetStrip');
    eq((s.strip ?? s).order[0], 'Inserts');
    await idle(LIST);
  }],
  ['100 drags and a reload mid-drag leave no page listener', async () => {
    const base = await page.evaluate(() => window._cvProbe.live);
    for (let i = 0; i < 100; ++i) {
      const c = await centre(rows.nth(i % 3));
      await page.mouse.move(c.x, c.y);
      await page.mouse.down();
      await held(LIST);
      await page.mouse.move(c.x, c.y + 4, {steps: 2});
      await page.mouse.up();
      await idle(LIST);
    }
    eq(await page.evaluate(() => window._cvProbe.live), base, 'listeners after 100 drags');
    eq(await page.evaluate(() => window.__cvOrderEnd ?? null), null);
    const c = await centre(rows.nth(0));
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await held(LIST);
    await page.mouse.move(c.x, c.y + 30, {steps: 4});
    await page.waitForFunction((s) => document.querySelector(s).className !== 'cv-order', LIST);
    await page.reload();
    await page.mouse.up();
    await page.waitForFunction((s) => document.querySelectorAll(s + ' > .cv-order-row').length === 11, LIST, {timeout: 5000});
    await idle(LIST);
    const fresh = await page.evaluate(() => window._cvProbe.live);
    const d = await centre(rows.nth(1));
    await page.mouse.move(d.x, d.y);
    await page.mouse.down();
    await held(LIST);
    await page.mouse.move(d.x, d.y + 30, {steps: 4});
    await page.mouse.up();
    await idle(LIST);
    eq(await page.evaluate(() => window._cvProbe.live), fresh, 'listeners after a drag on the new page');
    eq(await page.evaluate(() => window.__cvOrderEnd ?? null), null);
  }],
  ['the top layer dragged down two rows moves with MoveLayer and the current layer follows', async () => {
    await page.click('.cv-view-console');
    host.send('reorder');
    const L = '.cv-layers.reordering .cv-order';
    await page.waitForFunction((s) => document.querySelectorAll(s + ' > .cv-order-row').length === 3, L, {timeout: 5000});
    const layerRows = page.locator(L + ' > .cv-order-row');
    eq(await layerRows.locator('button').allTextContents(), ['Vocals', '<img src=x onerror=alert(1)>', 'Drums']);
    eq(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, 'a layer name stays text');
    const from = await centre(layerRows.nth(0));
    const to = await centre(layerRows.nth(2));
    const m = host.mark();
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await held(L);
    await page.mouse.move(to.x, to.y, {steps: 8});
    await page.waitForFunction((s) => document.querySelectorAll(s + ' > .cv-order-row')[1].style.transform !== 'translateY(0px)', L);
    await page.screenshot({path: path.join(shots, 'layer-reorder-mid-drag.png')});
    await page.mouse.up();
    eq(await sent(m, 'MoveLayer'), {from: 2, to: 0});
    await idle(L);
    eq(await layerRows.locator('button').allTextContents(), ['<img src=x onerror=alert(1)>', 'Drums', 'Vocals']);
    const l = host.mark();
    host.send('layer');
    eq(await host.waitLine(/^layer /, 5000, l), 'layer 1', 'Drums moved up from 0 to 1');
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
