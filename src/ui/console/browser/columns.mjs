// The strip columns' controls in Chromium against HttpShell: a mouse drag in all-faders mode
// sends one SetFaderLevels per move the fader reports, a second finger on another fader is
// held and sends nothing, a knob drag sends SetConnection, a level typed with U+2212; then the
// Console page over a populated console, where a compressor row draws the reduction the engine
// reports. Writes PNGs of both.
// Usage: node columns.mjs <ui_columns_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);

async function open(args = []) {
  const {host, url, browser, page} = await openHost(pw, process.argv[2], args, {hasTouch: true, viewport: {width: 1200, height: 800}});
  await page.goto(url);
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));
  const cdp = await browser.context.newCDPSession(page);
  return {host, browser, page, cdp};
}

// The commands the stand-in engine carried out since `mark`, as {kind, value}.
async function commands(host, mark) {
  await host.sync();
  return host.since(mark).filter((l) => l.startsWith('cmd ')).map((l) => {
    const o = JSON.parse(l.slice(4));
    const kind = Object.keys(o)[0];
    return {kind, value: o[kind]};
  });
}
const levelsOf = (c) => (Array.isArray(c.value) ? c.value : c.value.levels);

const c = await open();
const {page, host, cdp} = c;
const col = (id) => `[data-cv-strip="${id}"]`;
const centre = async (sel) => {
  const b = await page.locator(sel).first().boundingBox();
  return {x: b.x + b.width / 2, y: b.y + b.height / 2};
};
await page.waitForFunction(() => document.querySelectorAll('.cv-fader-block').length === 4, null, {timeout: 5000});

const status = await run([
  ['a mouse drag in all-faders mode moves every shown fader, one command per move', async () => {
    await page.click('.cv-all-faders');
    await page.waitForSelector('.cv-all-faders.toggled');
    const cap = await centre(`${col(1)} .cv-fader-cap`);
    const m = host.mark();
    await page.mouse.move(cap.x, cap.y);
    await page.mouse.down();
    await page.waitForSelector('.cv-drag-overlay');
    await page.mouse.move(cap.x, cap.y - 12, {steps: 3});
    await page.mouse.move(cap.x, cap.y - 24, {steps: 3});
    await page.mouse.up();
    await host.waitLine(/^cmd \{"SetFaderLevels"/, 5000, m);
    // The page's last lists may still be on their way when the host answers a ping (they come
    // by the socket, the ping by the host's input), so the leader's readout is compared with the
    // last list carried out each time it is read, until they agree.
    const readout = () => page.evaluate(() => document.querySelector('[data-cv-strip="1"] .cv-fader-readout')?.textContent);
    const deadline = Date.now() + 5000;
    for (;;) {
      const sent = await commands(host, m);
      assert(sent.length >= 2, `several moves: ${JSON.stringify(sent)}`);
      let last = null;
      for (const s of sent) {
        eq(s.kind, 'SetFaderLevels', 'only level lists');
        const l = levelsOf(s);
        eq(l.map((p) => p[0]), [1, 2, 3, 4], 'the leader, then the shown faders in page order');
        const d = l[0][1];
        assert(Math.abs(l[1][1] - (d - 10)) < 1e-4 && l[2][1] === -90 && Math.abs(l[3][1] - Math.min(10, d + 5)) < 1e-4,
               `followers offset from their start: ${JSON.stringify(l)}`);
        assert(last === null || d !== last, 'each command a new level');
        last = d;
      }
      const want = '+' + (Math.round(last * 10) / 10).toFixed(1);
      const shown = await readout();
      if (shown === want) break;
      assert(Date.now() < deadline, `the leader's readout ${shown} never showed the last list's ${want}`);
      await page.waitForTimeout(50);
    }
  }],
  ['a second finger on another fader during the drag is held and sends nothing', async () => {
    // The mouse drag before ends with its overlay, which takes every pointer while it is up: a
    // touch that came down on it would be the overlay's, not A's.
    await page.waitForSelector('.cv-drag-overlay', {state: 'detached'});
    const a = await centre(`${col(1)} .cv-fader-cap`);
    const b = await centre(`${col(2)} .cv-fader-cap`);
    const m = host.mark();
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x: a.x, y: a.y, id: 1}]});
    // A's drag begins once the program has measured the fader, and moves before that are not
    // its: A keeps moving, within 20 px, until its first list is out, so that A leads the
    // gesture before B's finger comes down.
    const lost = Date.now() + 60000;
    for (let i = 1; !host.since(m).some((l) => l.startsWith('cmd ')); ++i) {
      assert(Date.now() < lost, 'the first finger never moved A');
      await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [{x: a.x, y: a.y - 10 - (i % 11), id: 1}]});
      await host.sync();
    }
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x: a.x, y: a.y - 20, id: 1}, {x: b.x, y: b.y, id: 2}]});
    for (let i = 1; i <= 10; ++i)
      await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [{x: a.x, y: a.y - 20, id: 1}, {x: b.x, y: b.y - 4 * i, id: 2}]});
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: [{x: a.x, y: a.y - 20, id: 1}]});
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    const sent = await commands(host, m);
    assert(sent.length >= 1, 'the first finger moved A');
    for (const s of sent) eq(levelsOf(s)[0][0], 1, 'every list is led by A: B sent nothing');
    // B shows where A's lists left it, not where its finger went.
    const bLevel = levelsOf(sent[sent.length - 1])[1][1];
    const want = bLevel <= -90 ? '\u2212\u221e' : (bLevel > 0 ? '+' : bLevel < 0 ? '\u2212' : '') + Math.abs(Math.round(bLevel * 10) / 10).toFixed(1);
    await page.waitForFunction((w) => document.querySelector('[data-cv-strip="2"] .cv-fader-readout')?.textContent === w,
                               want, {timeout: 5000});
  }],
  ['a knob drag sends SetConnection', async () => {
    host.send('sends');
    await page.waitForFunction(() => document.querySelector('[data-cv-strip="1"] .cv-rotary-caption')?.textContent === '\u2192 Bus',
                               null, {timeout: 5000});
    const k = await centre(`${col(1)} .cv-rotary`);
    const m = host.mark();
    await page.mouse.move(k.x, k.y);
    await page.mouse.down();
    await page.mouse.move(k.x, k.y - 30, {steps: 4});
    await page.mouse.up();
    await host.waitLine(/^cmd \{"SetConnection"/, 5000, m);
    const sent = await commands(host, m);
    assert(sent.every((s) => s.kind === 'SetConnection'), JSON.stringify(sent));
  }],
  ['a level typed with a minus sign into a readout', async () => {
    await page.click(`${col(4)} .cv-fader-readout`, {button: 'right'});
    await page.waitForSelector('.cv-fader-entry input');
    // The knob drag's last moves reached the host before the click that drew the entry: their
    // commands, printed now, stay out of this test's lines.
    const f = host.mark();
    host.send('flush');
    await host.waitLine(/^flushed$/, 5000, f);
    const m = host.mark();
    await page.fill('.cv-fader-entry input', '\u22126');
    await page.press('.cv-fader-entry input', 'Enter');
    await host.waitLine(/^cmd \{"SetLevels"/, 5000, m);
    const sent = await commands(host, m);
    eq(sent.map((s) => [s.kind, s.value.strip, s.value.fader_db]), [['SetLevels', 4, -6]]);
    await page.waitForFunction(() => document.querySelector('[data-cv-strip="4"] .cv-fader-readout')?.textContent === '\u22126.0',
                               null, {timeout: 5000});
    await page.screenshot({path: path.join(shots, 'column-controls.png')});
  }],
]);
await c.browser.close();
await host.stop();

const s = await open(['console']);
const consoleStatus = await run([
  ['the Console page shows each strip with its knob and fader block', async () => {
    const p = s.page;
    await p.waitForFunction(() => document.querySelectorAll('.cv-strips .cv-fader-block').length === 10, null, {timeout: 5000});
    // A person reaches the page from the top bar's Home tab.
    await p.click('.cv-view-settings');
    await p.waitForFunction(() => document.querySelectorAll('.cv-fader-block').length === 0, null, {timeout: 5000});
    await p.click('.cv-view-console');
    await p.waitForFunction(() => document.querySelectorAll('.cv-strips .cv-fader-block').length === 10, null, {timeout: 5000});
    eq(await p.evaluate(() => [...document.querySelectorAll('.cv-strips .cv-name-text')].map((n) => n.textContent)).then((n) => n.slice(0, 8)),
       ['Kick In', 'Snare', 'Hi Hat', 'Bass DI', 'Gtr 2', 'Keys', 'Lead Vox', '<img src=x onerror=alert(1)>']);
    eq(await p.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, 'a name stays text');
    eq(await p.locator('[data-cv-strip="4"] .cv-width-badge').textContent(), 'ST\u00d8LATE0.5ms');
    eq(await p.locator('[data-cv-strip="2"] .cv-mute').getAttribute('class'), 'cv-mute mode-off');
    eq(await p.locator('[data-cv-strip="1"] .cv-mute').getAttribute('class'), 'cv-mute held group-color-4');
    await p.screenshot({path: path.join(shots, 'stand-in-console-columns.png'), fullPage: true});
  }],
  ['a compressor row draws its reduction, and nothing once the engine reports none', async () => {
    const p = s.page;
    // The height drawn, in CSS pixels: the rows the program painted on the row's canvas, or
    // without one the fill's transformed box.
    const drawn = () => p.evaluate(() => {
      const gr = document.querySelector('[data-cv-strip="1"] .cv-insert-gr');
      const canvas = gr.querySelector('canvas');
      if (!canvas) return gr.querySelector('.cv-gr-fill').getBoundingClientRect().height;
      const {data, width, height} = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let rows = 0;
      for (let y = 0; y < height; ++y) {
        let alpha = 0;
        for (let x = 0; x < width; ++x) alpha = Math.max(alpha, data[(y * width + x) * 4 + 3]);
        rows += alpha / 255;
      }
      return rows * gr.getBoundingClientRect().height / height;
    });
    eq(await drawn(), 0, 'no reduction before the engine reports one');
    s.host.send('comp 12');
    await p.waitForFunction(() => document.querySelector('[data-cv-strip="1"] .cv-insert-gr .cv-gr-fill').style.getPropertyValue('--level') > 0.4, null, {timeout: 5000});
    // 12 of the 24 dB: close to half of the row once the level has settled.
    const bar = await p.evaluate(() => document.querySelector('[data-cv-strip="1"] .cv-insert-gr').getBoundingClientRect().height);
    assert(await drawn() > bar * 0.4, `12 dB draws ${await drawn()} of ${bar} px`);
    await p.locator('[data-cv-strip="1"]').screenshot({path: path.join(shots, 'console-insert-reduction.png')});
    s.host.send('comp 0');
    await p.waitForFunction(() => Number(document.querySelector('[data-cv-strip="1"] .cv-insert-gr .cv-gr-fill').style.getPropertyValue('--level')) === 0, null, {timeout: 5000});
    eq(await drawn(), 0, 'no reduction drawn once the engine reports none');
  }],
]);
await s.browser.close();
await s.host.stop();
process.exit(status || consoleStatus);
