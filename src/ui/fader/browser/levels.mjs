// The level widgets in Chromium against HttpShell: mouse, Shift-fine, touch and pen drags,
// wheels (a fast spin in one frame loses no step), a release the page never saw, the knob's
// drag and typed entry, the readout's entry; then the stand-in Console page sending its
// levels to a stand-in engine. Writes PNGs of both.
// Usage: node levels.mjs <ui_levels_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);

async function open(args = [], viewport = {width: 1000, height: 600}) {
  const {host, url, browser, page} = await openHost(pw, process.argv[2], args, {hasTouch: true, viewport});
  await page.goto(url);
  const cdp = await browser.context.newCDPSession(page);
  return {host, browser, page, cdp};
}

const {host, browser, page, cdp} = await open();
const until = (fn, arg) => page.waitForFunction(fn, arg, {timeout: 5000});
await page.waitForSelector('.cv-fader-cap');
await until(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));

const box = async (sel) => {
  const b = await page.locator(sel).first().boundingBox();
  return {x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width, h: b.height, top: b.y, left: b.x};
};
// The newest value the program printed for a control, once a line after `mark` shows it.
async function reported(name, mark, ms = 5000) {
  await host.waitLine(new RegExp('^' + name + ' '), ms, mark);
  await host.sync();
  const lines = host.since(mark).filter((l) => l.startsWith(name + ' '));
  return Number(lines[lines.length - 1].slice(name.length + 1));
}
// The last value reported under `name` once it is `want`, or after `ms` whatever it is then.
async function reportedAs(name, mark, want, ms = 5000) {
  const last = () => {
    const lines = host.since(mark).filter((l) => l.startsWith(name + ' '));
    return lines.length ? Number(lines[lines.length - 1].slice(name.length + 1)) : undefined;
  };
  const end = Date.now() + ms;
  while (last() !== want && Date.now() < end) await host.sync();
  return last();
}
// A touch or pen drag starts once the program has read the rectangles; moves before that are
// ignored. Repeats a move (each measured from the press) until the program reports it.
async function moveUntilReported(move, name, mark) {
  for (let i = 0; i < 100; ++i) {
    await move();
    await host.sync();
    if (host.since(mark).some((l) => l.startsWith(name + ' '))) return;
  }
  throw new Error('the drag never reported');
}
const travel = async () => (await box('.cv-fader')).h - (await box('.cv-fader-cap')).h;
const fader = () => page.evaluate(() => document.querySelector('.cv-fader-readout').textContent);

async function mouseDrag(sel, dx, dy, {shift = false} = {}) {
  const c = await box(sel);
  await page.mouse.move(c.x, c.y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  if (shift) await page.keyboard.up('Shift');
  // A mouse drag's moves go to the overlay, which the program puts up once the press is in.
  await page.waitForSelector('.cv-drag-overlay');
  await page.mouse.move(c.x + dx / 2, c.y + dy / 2, {steps: 2});
  await page.mouse.move(c.x + dx, c.y + dy, {steps: 2});
  await page.mouse.up();
}

const status = await run([
  ['a mouse drag a quarter of the travel up from 0 dB reaches +10 and ends once', async () => {
    eq(await fader(), '0.0');
    const m = host.mark();
    await mouseDrag('.cv-fader-cap', 0, -(await travel()) / 4 - 2);
    eq(await reported('fader', m), 10);
    await host.waitLine(/^end$/, 5000, m);
    eq(host.since(m).filter((l) => l === 'end').length, 1);
    await until(() => document.querySelector('.cv-fader-readout')?.textContent === '+10.0');
    await until(() => !document.querySelector('.cv-drag-overlay'));
  }],

  ['Shift at the press makes the whole travel move a tenth', async () => {
    const m = host.mark();
    await mouseDrag('.cv-fader-cap', 0, await travel(), {shift: true});
    // From +10 (position 1) down a tenth: position 0.9 is +6 dB.
    const v = await reported('fader', m);
    assert(Math.abs(v - 6) < 0.1, `fine drag reached ${v}`);
  }],

  ['a touch drag follows the finger and the page does not scroll', async () => {
    const c = await box('.cv-fader-cap');
    const m = host.mark();
    const t = await travel();
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x: c.x, y: c.y, id: 1}]});
    let step = 0;
    await moveUntilReported(() => cdp.send('Input.dispatchTouchEvent', {
      type: 'touchMove', touchPoints: [{x: c.x, y: c.y + (t * Math.min(++step, 4)) / 8, id: 1}]}), 'fader', m);
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    await host.waitLine(/^end$/, 5000, m);
    const before = Number(host.lines.slice(0, m).filter((l) => l.startsWith('fader ')).pop().slice(6));
    const v = await reported('fader', m);
    assert(v < before, `the touch lowered the fader from ${before} to ${v}`);
    eq(await page.evaluate(() => [window.scrollX, window.scrollY]), [0, 0]);
  }],

  ['a pen drag follows the pen', async () => {
    const c = await box('.cv-fader-cap');
    const m = host.mark();
    const pen = (type, y, buttons) => cdp.send('Input.dispatchMouseEvent', {
      type, x: c.x, y, button: 'left', buttons, clickCount: 1, pointerType: 'pen'});
    await pen('mousePressed', c.y, 1);
    let step = 0;
    await moveUntilReported(() => pen('mouseMoved', c.y - 20 * Math.min(++step, 2), 1), 'fader', m);
    await pen('mouseMoved', c.y - 40, 1);
    await pen('mouseReleased', c.y - 40, 0);
    await host.waitLine(/^end$/, 5000, m);
    const before = Number(host.lines.slice(0, m).filter((l) => l.startsWith('fader ')).pop().slice(6));
    const v = await reported('fader', m);
    assert(v > before, `the pen raised the fader from ${before} to ${v}`);
  }],

  ['a wheel in lines steps the fader and keeps the page still', async () => {
    const m = host.mark();
    const was = Number(host.lines.filter((l) => l.startsWith('fader ')).pop().slice(6));
    const prevented = await page.evaluate(() => !document.querySelector('.cv-fader').dispatchEvent(
        new WheelEvent('wheel', {deltaY: 3, deltaMode: 1, bubbles: true, cancelable: true})));
    assert(prevented, 'the wheel\'s default was prevented');
    const v = await reported('fader', m);
    assert(Math.abs(v - (was - 0.5)) < 1e-4, `one step down from ${was}: ${v}`);
  }],

  ['a fast spin in one frame ends where its events one by one do (10, 50 and 200 events)', async () => {
    const wheel = (n, dy) => page.evaluate(([n, dy]) => {
      const f = document.querySelector('.cv-fader');
      for (let i = 0; i < n; ++i)
        f.dispatchEvent(new WheelEvent('wheel', {deltaY: dy, bubbles: true, cancelable: true}));
    }, [n, dy]);
    const count = (m) => host.since(m).filter((l) => l.startsWith('fader ')).length;
    const last = (m) => Number(host.since(m).filter((l) => l.startsWith('fader ')).pop().slice(6));
    const fromZero = async () => {
      await page.click('.cv-fader-readout', {button: 'right'});
      await until(() => document.activeElement && document.activeElement.closest('.cv-fader-entry'));
      const m = host.mark();
      await page.keyboard.type('0');
      await page.keyboard.press('Enter');
      eq(await reported('fader', m), 0);
      await until(() => document.querySelector('.cv-fader-readout')?.textContent === '0.0');
      // A person spins the wheel with the pointer over the fader: the gesture is the fader's.
      const c = await box('.cv-fader');
      await page.mouse.move(c.x, c.y);
    };
    for (const [n, dy] of [[10, 100], [50, -100], [200, 100]]) {
      await fromZero();
      let m = host.mark();
      for (let i = 0; i < n; ++i) {
        await wheel(1, dy);
        while (count(m) < i + 1) await host.sync();
      }
      const oneByOne = last(m);
      await fromZero();
      m = host.mark();
      await wheel(n, dy);
      const spun = await reported('fader', m);
      await host.waitLine(/^end$/, 5000, m);
      eq(count(m), 1, `${n} events in one frame come as one`);
      eq(spun, oneByOne, `${n} events of ${dy}`);
    }
  }],

  ['a sideways wheel over the fader scrolls the row instead', async () => {
    const c = await box('.cv-fader');
    const m = host.mark();
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(120, 0);
    await until(() => document.querySelector('.cv-levels-scroller').scrollLeft > 0);
    await host.sync();
    eq(host.since(m).filter((l) => l.startsWith('fader ')).length, 0);
    await page.evaluate(() => { document.querySelector('.cv-levels-scroller').scrollLeft = 0; });
  }],

  ['a release outside the window is ended by the next move', async () => {
    const c = await box('.cv-fader-cap');
    const m = host.mark();
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 10);
    await page.waitForSelector('.cv-drag-overlay');
    // The button came up over another window: the next move arrives with no button held.
    await cdp.send('Input.dispatchMouseEvent', {type: 'mouseMoved', x: c.x, y: c.y - 20, buttons: 0});
    await host.waitLine(/^end$/, 5000, m);
    await until(() => !document.querySelector('.cv-drag-overlay'));
    await page.mouse.up();
  }],

  ['the readout opens an entry that is focused with its text selected', async () => {
    await page.click('.cv-fader-readout', {button: 'right'});
    await until(() => document.activeElement && document.activeElement.closest('.cv-fader-entry'));
    eq(await page.evaluate(() => {
      const el = document.activeElement;
      return [el.selectionStart, el.selectionEnd === el.value.length, el.value.length > 0];
    }), [0, true, true]);
    const m = host.mark();
    await page.keyboard.type('6');
    await page.keyboard.press('Enter');
    eq(await reported('fader', m), -6);
    await until(() => document.querySelector('.cv-fader-readout')?.textContent === '\u22126.0');
  }],

  ['a 32 px drag on a 0…100 knob moves it by 10', async () => {
    const m = host.mark();
    await mouseDrag('.cv-rotary .cv-rotary-caption', 32, 0);
    eq(await reported('knob', m), 10);
  }],

  ['1,5 typed into the detailed knob sends 1.5', async () => {
    await page.click('.cv-rotary div.cv-rotary-value');
    await until(() => document.activeElement && document.activeElement.closest('.cv-rotary-value'));
    const m = host.mark();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('1,5');
    // Each key's value comes over the page's own channel, after the first: wait for the last.
    eq(await reportedAs('knob', m, 1.5), 1.5);
    await page.keyboard.press('Enter');
    await until(() => !document.querySelector('.cv-rotary-value input'));
  }],

  ['the slide fader catches its centre mark', async () => {
    const groove = await box('.cv-slide');
    const m = host.mark();
    const cap = await box('.cv-slide-cap');
    await page.mouse.move(cap.x, cap.y);
    await page.mouse.down();
    await page.waitForSelector('.cv-drag-overlay');
    const target = groove.left + 30 + (groove.w - 60) * 0.5 + 3;
    await page.mouse.move(target, cap.y, {steps: 4});
    await page.mouse.up();
    eq(await reported('slide', m), 0.5);
    await page.screenshot({path: path.join(shots, 'level-controls.png')});
  }],
]);
await browser.close();
await host.stop();

// The Console page, against a stand-in engine that carries out SetLevels.
// A desk-sized window: the console page's columns fill its height, faders at the bottom.
const c = await open(['console'], {width: 1400, height: 900});
const consoleStatus = await run([
  ['the Console page shows every strip and a drag leaves the strip at the shown level', async () => {
    const p = c.page;
    await p.waitForSelector('.cv-strip .cv-fader-cap');
    await p.waitForFunction(() => document.querySelectorAll('.cv-strip:not(.empty)').length === 8, null, {timeout: 5000});
    eq(await p.evaluate(() => [...document.querySelectorAll('.cv-strip:not(.empty) .cv-name-text')].map((n) => n.textContent)),
       ['Kick In', 'Snare', 'Hi Hat', 'Bass DI', 'Gtr 2', 'Keys', 'Lead Vox', 'Choir']);
    const cap = await p.locator('.cv-strip >> nth=3 >> .cv-fader-cap').boundingBox();
    const m = c.host.mark();
    await p.mouse.move(cap.x + cap.width / 2, cap.y + cap.height / 2);
    await p.mouse.down();
    await p.waitForSelector('.cv-drag-overlay');
    await p.mouse.move(cap.x + cap.width / 2, cap.y + cap.height / 2 - 30, {steps: 3});
    await p.mouse.up();
    await c.host.waitLine(/^levels 4 fader /, 5000, m);
    await c.host.sync();
    const last = c.host.since(m).filter((l) => l.startsWith('levels 4 fader ')).pop();
    const level = Number(last.split(' ')[3]);
    assert(level > 0, `raised from 0 dB: ${level}`);
    // The readout follows the mirror, which the engine's deltas bring to the last level sent.
    const want = '+' + (Math.round(level * 10) / 10).toFixed(1);
    await p.waitForFunction((w) => document.querySelectorAll('.cv-fader-readout')[3].textContent === w,
                            want, {timeout: 5000});
    eq(c.host.since(m).filter((l) => / pan /.test(l)).length, 0, 'a fader sends only its level');
    await p.screenshot({path: path.join(shots, 'stand-in-console.png')});
  }],
]);
await c.browser.close();
await c.host.stop();
process.exit(status || consoleStatus);
