// The page meter program in Chromium against HttpShell, on the page's clock: scripted frames
// into the real program; its ballistics, load colours, reports, readouts, spectra, cursors and
// histories; idle frames write nothing; a page at rest asks for no frame; a screen not
// displayed gets no writes and its canvases no drawing; a throwing message is logged and the
// next works; a reload gives a fresh program; a bank at rest shows its still parts in place of
// its canvas; the canvases draw the pixels the transforms draw without them. Writes PNGs of the populated page and of both drawings.
// Usage: node meter_program.mjs <ui_levels_test_host> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);

const {host, url, browser, page} = await openHost(pw, process.argv[2], ['meters'], {viewport: {width: 900, height: 420}});
const consoleLines = [];
page.on('console', (m) => consoleLines.push(m.text()));
await page.clock.install({time: 1000000});
await page.goto(url);
await page.waitForSelector('.cv-meter-bar');
// From here the page's time moves only when a test moves it.
const pause = async () => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
await pause();

// Hands one message to the program and waits until the page has handled it (the marker
// script comes behind it on the same socket).
let sent = 0;
async function frame(message) {
  host.send('frame ' + (typeof message === 'string' ? message : JSON.stringify(message)));
  host.send('eval window.__cvSeen = (window.__cvSeen || 0) + 1');
  const want = ++sent;
  for (let i = 0; i < 500; ++i) {
    if ((await page.evaluate(() => window.__cvSeen || 0)) >= want) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('the page never handled the frame');
}
const f = (bases, spectra = []) => [bases, spectra];
const tick = (ms) => page.clock.runFor(ms);
// --level and --peak of a bar's first part, as numbers (null when never written); a bar of
// one bank keeps its parts in a box of their own.
const bar = (key) => page.evaluate((key) => {
  const el = document.querySelector(`[data-meter="${key}"]`);
  const parts = [...(el.querySelector(':scope > .cv-meter-parts') || el).children];
  const read = (name) => {
    const v = parts[0].style.getPropertyValue(name);
    return v === '' ? null : Number(v);
  };
  return {level: read('--level'), peak: read('--peak'), own: el.style.getPropertyValue('--level'),
          hot: el.dataset.hot,
          same: parts.every((c) => c.style.getPropertyValue('--level') ===
                                   parts[0].style.getPropertyValue('--level'))};
}, key);
const textOf = (sel) => page.evaluate((sel) => document.querySelector(sel).textContent, sel);
const near = (a, b, tol, msg) => assert(Math.abs(a - b) <= tol, `${msg}: got ${a}, want ${b} ± ${tol}`);
// Ticks until `fn` holds, returning the page time it took (ms), at most `limit`.
async function timeUntil(fn, limit, step = 16) {
  for (let t = 0; t <= limit; t += step) {
    if (await fn()) return t;
    await tick(step);
  }
  throw new Error('never happened');
}
// Lets every state fall away.
const quiet = () => tick(20000);

const status = await run([
  ['the first report names the shown strips and connections, nothing else', async () => {
    await tick(16 * 15);
    const line = await host.waitLine(/^report /);
    // Bars of strip 3, its EQ band, the load of 4 and automix and compressor of 5; connection 9
    // twice ("c" and "m"); the input channel is not reported.
    eq(JSON.parse(line.slice(7)), [[3, 4, 5], [9]]);
  }],
  ['a level of 1.0 shows 1, 0.5 shows 0.9, 0.001 shows 0; written per child, never on the bar', async () => {
    await frame(f([['3', [1.0, 0.5]], ['ihw:0:0', [0.001, 0]]]));
    await tick(16);
    const left = await bar('3-0');
    eq(left.peak, 1);
    near(left.level, 1, 0.0065, 'less one frame of fall');
    assert(left.own === '' && left.same, 'the children carry it, the bar does not');
    near((await bar('3-1')).level, 0.9, 0.01, '0.5 is −6 dB');
    eq((await bar('ihw:0:0-0')).level, 0, '−60 dBFS is the bottom');
    await quiet();
  }],
  ['a level peak holds 1.5 s then falls 0.4 per second, never below the level', async () => {
    await frame(f([['c9', [1.0, 0]]]));
    await tick(16);
    await tick(1000);
    const at1 = await bar('c9-0');
    near(at1.level, 0.6, 0.02, 'the level falls from the start');
    eq(at1.peak, 1, 'the peak holds');
    await tick(1000);
    const at2 = await bar('c9-0');
    near(at2.peak, 0.8, 0.03, 'then falls 0.4/s');
    assert(at2.peak >= at2.level, 'peak not below level');
    await quiet();
    eq((await bar('c9-0')).level, 0, 'a removed state writes 0 once');
  }],
  ['a reduction rises with 0.12 s, goes stale after 1 s, then snaps to 0 and goes', async () => {
    await frame(f([['k5', [0.5, 0]]]));
    await tick(16);
    await tick(112);
    near((await bar('k5-0')).level, 0.5 * (1 - Math.exp(-128 / 120)), 0.02, 'one time constant');
    await tick(800);
    near((await bar('k5-0')).level, 0.5, 0.01, 'held while fresh');
    await tick(1500);
    assert((await bar('k5-0')).level < 0.01, 'stale: falls toward 0');
    await quiet();
    eq((await bar('k5-0')).level, 0, 'snapped to 0, then gone');
  }],
  ['a load renewed at 0.9 warns after about 2.2 s; at 0.97 it clips after about 3.9 s', async () => {
    for (const [value, want, at] of [[0.9, 'warn', 2197], [0.97, 'clip', 3880]]) {
      let t = 0;
      while (true) {
        await frame(f([['l4', [value, 0]]]));
        const hot = (await bar('l4-0')).hot;
        if (hot === want) break;
        await tick(48);
        t += 48;
        assert(t < 6000, `never ${want}`);
      }
      near(t, at, 120, `${want} time`);
      await quiet();
      eq((await bar('l4-0')).hot, '', 'cleared when the state goes');
    }
  }],
  ['an automix peak has no hold', async () => {
    for (let i = 0; i < 20; ++i) {
      await frame(f([['a5', [1, 0]]]));
      await tick(48);
    }
    const before = await bar('a5-0');
    await frame(f([['a5', [0.2, 0]]]));
    await tick(160);
    const after = await bar('a5-0');
    assert(after.peak < before.peak - 0.15, `the peak falls at once: ${before.peak} → ${after.peak}`);
    await quiet();
  }],
  ['idle reduction and input values make no state; idle frames write nothing', async () => {
    await quiet();
    await page.evaluate(() => {
      window.__cvWrites = 0;
      // The bars and readouts (a history slides every frame by design).
      const watch = new MutationObserver((list) => { window.__cvWrites += list.length; });
      for (const el of document.querySelectorAll('[data-meter], [data-reduction], [data-input-level], [data-rta]'))
        watch.observe(el, {subtree: true, attributes: true, childList: true, characterData: true});
    });
    for (let i = 0; i < 10; ++i) {
      await frame(f([['k5', [0, 0]], ['n5', [0, 0]], ['e3_2', [0, 0]]]));
      await tick(16);
    }
    await tick(500);
    eq(await page.evaluate(() => window.__cvWrites), 0);
  }],
  ['a page at rest asks for no animation frame; a frame wakes it until it has fallen', async () => {
    await tick(31000);  // the history's last reduction has scrolled out
    await page.evaluate(() => {
      window.__cvFrames = 0;
      const ask = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (fn) => { window.__cvFrames += 1; return ask(fn); };
    });
    const asked = () => page.evaluate(() => window.__cvFrames);
    await tick(3000);
    eq(await asked(), 0, 'no frame at rest');
    await frame(f([['3', [0.5, 0.5]]]));
    await tick(160);
    assert((await asked()) >= 5, 'a level moves frame by frame');
    await quiet();
    await page.evaluate(() => { window.__cvFrames = 0; });
    await tick(3000);
    eq(await asked(), 0, 'at rest again once the level has fallen');
  }],
  ['a screen that is not displayed gets no meter writes, and catches up when shown', async () => {
    await page.evaluate(() => {
      const screen = document.querySelector('[data-meter="3-0"]').closest('.cv-meter');
      screen.style.display = 'none';
      window.__cvHiddenWrites = 0;
      new MutationObserver((list) => { window.__cvHiddenWrites += list.length; })
          .observe(screen, {subtree: true, attributes: true, childList: true, characterData: true});
      // The banks of the other kinds behind it too; drawing on their canvases is no mutation,
      // so the drawings are counted per canvas.
      const others = document.querySelector('.cv-bank-gallery');
      window.__cvOthersDisplay = others.style.display;
      others.style.display = 'none';
      new MutationObserver((list) => { window.__cvHiddenWrites += list.length; })
          .observe(others, {subtree: true, attributes: true, childList: true, characterData: true});
      window.__cvDraws = new Map();
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...a) {
        window.__cvDraws.set(this.canvas, (window.__cvDraws.get(this.canvas) || 0) + 1);
        return clear.apply(this, a);
      };
    });
    const otherDraws = () => page.evaluate(() => [...document.querySelectorAll('.cv-bank-gallery [data-meter]')]
        .map((el) => [el.dataset.meter, window.__cvDraws.get(el.querySelector('canvas')) || 0]));
    // The viewport's observer answers on the page's next rendering, in real time.
    await new Promise((r) => setTimeout(r, 300));
    const others = [['k5', [0.9, 0]], ['n5', [0.9, 0]], ['e3_2', [0.9, 0]], ['g5', [0.9, 0]], ['p0', [0.9, 0]]];
    for (let i = 0; i < 10; ++i) {
      await frame(f([['3', [0.9, 0.9]], ['c9', [0.9, 0]], ...others]));
      await tick(16);
    }
    eq(await page.evaluate(() => window.__cvHiddenWrites), 0, 'nothing written behind');
    eq((await otherDraws()).filter(([, n]) => n > 0), [], 'nothing drawn behind');
    assert((await bar('c9-0')).level > 0.95, 'the shown bar moved');
    await page.evaluate(() => {
      document.querySelector('[data-meter="3-0"]').closest('.cv-meter').style.display = '';
      // Back to its own display (a flex row), so the banks come back where they were.
      document.querySelector('.cv-bank-gallery').style.display = window.__cvOthersDisplay;
    });
    await new Promise((r) => setTimeout(r, 300));
    await tick(16);
    const back = await bar('3-0');
    assert(back.level > 0.95 && back.peak > 0.95, `shown again with its level: ${JSON.stringify(back)}`);
    const drawn = await otherDraws();
    eq(drawn.filter(([, n]) => n === 0), [], 'every other bank drawn once shown');
    for (const [key] of others)
      assert(await page.evaluate((k) => {
        // A bar of one bank keeps its parts in a box of their own.
        const el = document.querySelector(`.cv-bank-gallery [data-meter="${k}"]`);
        const part = (el.querySelector(':scope > .cv-meter-parts') || el).children[0];
        return Number(part.style.getPropertyValue('--level')) > 0.5;
      }, key + '-0'), `${key} caught up`);
    await quiet();
  }],
  ['readouts: reduction in half decibels with its sign, input from the peak', async () => {
    await tick(16 * 15);  // a report collects the readouts
    eq(await textOf('.cv-reduction'), '\u2014');
    eq(await textOf('.cv-input-readout'), 'In \u2014');
    for (let i = 0; i < 30; ++i) {
      await frame(f([['k5', [0.25, 0]], ['n5', [0.5, 0]]]));
      await tick(32);
    }
    eq(await textOf('.cv-reduction'), '\u22126.0 dB');
    eq(await textOf('.cv-reduction-plus'), '+6.0 dB');
    eq(await textOf('.cv-input-readout'), 'In \u221230.0 dB');
    await quiet();
    eq(await textOf('.cv-reduction'), '\u2014');
  }],
  ['a spectrum is drawn, falls away when its frames stop and its paths are emptied', async () => {
    const bins = (b) => Array.from({length: 64}, (_, i) => (i === 20 ? 0 : b));
    for (let i = 0; i < 10; ++i) {
      await frame(f([], [['3:Eq', bins(60), bins(40)]]));
      await tick(32);
    }
    const d = () => page.evaluate(() => [...document.querySelector('[data-rta]').children].map((p) => p.getAttribute('d') || ''));
    const drawn = await d();
    assert(drawn.every((p) => p.startsWith('M0 ')), 'four paths');
    assert(drawn[0].endsWith('L1000 1000L0 1000Z'), 'the fill closes along the bottom');
    // A new bin count under the key starts afresh (no NaN in the paths).
    await frame(f([], [['3:Eq', [0, 0, 0, 0], [0, 0, 0, 0]]]));
    await tick(32);
    assert((await d()).every((p) => !p.includes('NaN')), 'no NaN after a bin count change');
    await tick(2000);
    assert((await d())[1] !== '', 'still falling');
    // The held line falls 6 dB a second from full scale.
    await tick(20000);
    eq(await d(), ['', '', '', ''], 'emptied once fallen');
  }],
  ['a take cursor sits at 25 % 30 s into 120 s, and stops past the end', async () => {
    await page.evaluate(() => {
      const w = document.querySelector('.cv-wave');
      w.dataset.startedAt = String(Date.now() - 30000);
      w.dataset.duration = '120000';
    });
    await tick(16 * 16);
    const played = () => page.evaluate(() => document.querySelector('.cv-wave-played').style.width);
    const head = () => page.evaluate(() => document.querySelector('.cv-wave-head').style.left);
    near(parseFloat(await played()), 25.2, 0.3, 'played part');
    eq(await head(), await played());
    await tick(100000);
    const last = await played();
    await tick(1000);
    eq(await played(), last, 'nothing written past the duration');
  }],
  ['_cvHistory seeds a history that approaches 1 along the reduction smoothing', async () => {
    await page.evaluate(() => window._cvHistory('k5-0', Array(30).fill(1.0)));
    await tick(16);
    const line = await page.evaluate(() => document.querySelector('[data-history]').children[1].getAttribute('d'));
    const ys = line.slice(1).split('L').map((p) => Number(p.split(' ')[1]));
    const newest = (ys[0] - 30) / 940;
    near(newest, 1 - Math.exp(-30 / 3.6), 0.01, 'the newest sample');
    assert(ys.length === 904, 'every sample a point');
    const t = await page.evaluate(() => document.querySelector('[data-history]').style.transform);
    assert(t.startsWith('translate3d(-'), t);
  }],
  ['a throwing message is logged and the next one works', async () => {
    await frame('5');
    assert(consoleLines.some((l) => l.startsWith('meter frame')), consoleLines.join('\n'));
    await frame(f([['3', [1, 1]]]));
    await tick(16);
    eq((await bar('3-0')).peak, 1);
  }],
  ['the page populated (PNG)', async () => {
    const spectrum = (tilt) => Array.from({length: 96}, (_, i) => Math.min(240, 20 + Math.round(i * tilt + 30 * Math.abs(Math.sin(i / 5)))));
    for (let i = 0; i < 40; ++i) {
      const wobble = 0.05 * Math.sin(i / 3);
      await frame(f([['3', [0.5 + wobble, 0.35]], ['c9', [0.2, 0.1]], ['m9', [0.2, 0]], ['e3_2', [0.3, 0]],
                     ['ihw:0:0', [0.6, 0]], ['k5', [0.3 + wobble, 0]], ['n5', [0.7, 0]], ['l4', [0.9, 0]],
                     ['a5', [0.6, 0]]],
                    [['3:Eq', spectrum(1.2), spectrum(1.5)]]));
      await tick(48);
    }
    await page.screenshot({path: path.join(shots, 'meter_program.png')});
  }],
  ['a reload gives a fresh program, which reports afresh', async () => {
    const m = host.mark();
    await page.reload();
    await page.waitForSelector('.cv-meter-bar');
    await pause();
    sent = 0;
    await tick(16 * 15);
    const line = await host.waitLine(/^report /, 5000, m);
    eq(JSON.parse(line.slice(7)), [[3, 4, 5], [9]]);
    await frame(f([['3', [0.5, 0]]]));
    await tick(16);
    near((await bar('3-0')).level, 0.9, 0.01, 'the new program moves the bars');
  }],
  ['a bank whose bars rest at zero shows its still parts, not its canvas, until a level comes', async () => {
    // Every bank shown, as [key of its first bar, canvas displayed, every part shown] (a bar
    // of one bank has the parts of its parts box, which must not skip them at rest).
    const banks = () => page.evaluate(() => [...document.querySelectorAll('[data-cv-drawn]')]
        .filter((el) => el.checkVisibility() && el.getBoundingClientRect().width > 0)
        .map((el) => {
          const canvas = el.querySelector(':scope > .cv-meter-canvas');
          const bars = el.classList.contains('cv-meter') ? [...el.children].filter((c) => c !== canvas) : [el];
          const parts = bars.flatMap((b) => [...b.children].filter((c) => c !== canvas)
              .flatMap((c) => (c.classList.contains('cv-meter-parts') ? [...c.children] : [c])));
          return [(bars[0].dataset.meter || ''), getComputedStyle(canvas).display !== 'none',
                  parts.length > 0 && parts.every((c) => c.checkVisibility())];
        }));
    await quiet();
    await tick(16);
    const resting = await banks();
    assert(resting.length >= 10, `banks shown: ${resting.length}`);
    for (const [key, canvas, parts] of resting) assert(!canvas && parts, `${key} at rest: canvas ${canvas}, parts ${parts}`);
    await frame(f([['3', [0.5, 0]]]));
    await tick(16);
    const moving = await banks();
    for (const [key, canvas, parts] of moving) {
      const drawn = key === '3-0';
      assert(canvas === drawn && parts === !drawn, `${key} with strip 3 moving: canvas ${canvas}, parts ${parts}`);
    }
    await quiet();
    await tick(16);
    eq(JSON.stringify(await banks()), JSON.stringify(resting), 'all at rest again');
  }],
  ['a drawn bank of every kind keeps the parts written each frame in a box whose content is skipped', async () => {
    await frame(f([['3', [0.5, 0.5]], ['c9', [0.5, 0]], ['m9', [0.5, 0]], ['e3_2', [0.5, 0]], ['ihw:0:0', [0.5, 0]],
                   ['k5', [0.5, 0]], ['n5', [0.5, 0]], ['l4', [0.5, 0]], ['a5', [0.5, 0]], ['g5', [0.5, 0]],
                   ['p0', [0.5, 0]]]));
    await tick(160);
    // The banks shown on their canvases, each as its kind and the parts holding a level whose
    // style the engine still works out (no box between them and the bank skips its content).
    const moving = await page.evaluate(() => [...document.querySelectorAll('[data-cv-drawn]')]
        .filter((el) => el.checkVisibility() && el.querySelector(':scope > .cv-meter-canvas').checkVisibility())
        .map((bank) => {
          const skipped = (part) => {
            for (let p = part.parentElement; p && p !== bank; p = p.parentElement)
              if (getComputedStyle(p).contentVisibility === 'hidden') return true;
            return false;
          };
          return [bank.classList[0], [...bank.querySelectorAll('*')]
              .filter((c) => c.style.getPropertyValue('--level') !== '' && !skipped(c)).map((c) => c.className)];
        }));
    eq([...new Set(moving.map(([kind]) => kind))].sort(),
       ['cv-automix', 'cv-gr-track', 'cv-insert-gr', 'cv-level', 'cv-load', 'cv-meter', 'cv-rec-track-meter']);
    eq(moving.filter(([, open]) => open.length), [], 'no part styled while drawn');
    await quiet();
  }],
  ['the canvases draw the pixels the stylesheet\'s transforms draw, at pixel ratios 1 and 2 (PNGs)', async () => {
    // The same frames on the same clock into a page drawing on canvases, then into one without
    // a 2D context, where the bars keep the transforms; every bar kind, peaks standing out of
    // the bars that do not clip them. The page is taken in device pixels; the reduction
    // history, an SVG and no bank, is left out. Every pixel is the same but for the corners of
    // a rounded clip around a bank, where the clip's shading may differ by a few levels.
    const cdp = await browser.context.newCDPSession(page);
    const shoot = async (ratio) => {
      await cdp.send('Emulation.setDeviceMetricsOverride', {width: 900, height: 420, deviceScaleFactor: ratio, mobile: false});
      await page.reload();
      await page.waitForSelector('.cv-meter-bar');
      await page.evaluate(() => {
        document.body.className = 'dark ';
        for (const h of document.querySelectorAll('[data-history]')) h.parentElement.style.visibility = 'hidden';
      });
      await pause();
      sent = 0;
      await tick(32);
      for (let i = 0; i < 60; ++i) {
        const w = 0.05 * Math.sin(i / 3);
        await frame(f([['3', [0.5 + w, 0.35]], ['c9', [0.2, 0.1]], ['m9', [0.3 + w, 0]], ['e3_2', [1, 0]],
                       ['ihw:0:0', [0.6, 0]], ['k5', [0.37 + w, 0]], ['n5', [1, 0]], ['l4', [1, 0]],
                       ['a5', [0.61 + w, 0]], ['g5', [0.43 + w, 0]], ['p0', [0.27 + w, 0]]]));
        await tick(48);
      }
      await tick(16);
      eq(await page.evaluate(() => devicePixelRatio), ratio, 'the pixel ratio');
      // The rounded corners of every box that clips a bar (by overflow or clip-path), in CSS
      // pixels from the gallery's corner, a pixel wider on each side.
      const corners = await page.evaluate(() => {
        const gallery = document.querySelector('.cv-meter-gallery'), g = gallery.getBoundingClientRect();
        const out = [];
        for (const bar of gallery.querySelectorAll('[data-meter]'))
          for (let el = bar; el && el !== gallery; el = el.parentElement) {
            const st = getComputedStyle(el);
            if (st.overflowX === 'visible' && st.overflowY === 'visible' && st.clipPath === 'none') continue;
            const r = el.getBoundingClientRect();
            const x0 = r.left + el.clientLeft - g.left, y0 = r.top + el.clientTop - g.top;
            const x1 = x0 + el.clientWidth, y1 = y0 + el.clientHeight;
            const bl = parseFloat(st.borderLeftWidth), bt = parseFloat(st.borderTopWidth);
            for (const [name, x, y, sx, sy] of [['TopLeft', x0, y0, 1, 1], ['TopRight', x1, y0, -1, 1],
                                                ['BottomLeft', x0, y1, 1, -1], ['BottomRight', x1, y1, -1, -1]]) {
              const radius = Math.max(...st[`border${name}Radius`].split(' ').map(parseFloat)) - Math.min(bl, bt);
              if (!(radius > 0)) continue;
              const xs = [x, x + sx * radius].sort((a, b) => a - b), ys = [y, y + sy * radius].sort((a, b) => a - b);
              out.push([xs[0] - 1, ys[0] - 1, xs[1] + 1, ys[1] + 1]);
            }
          }
        return out;
      });
      const box = await page.locator('.cv-meter-gallery').boundingBox();
      const shot = await cdp.send('Page.captureScreenshot', {format: 'png', clip: {...box, scale: 1}});
      return {png: shot.data, corners};
    };
    const drawn = {1: await shoot(1), 2: await shoot(2)};
    assert(await page.evaluate(() => document.querySelectorAll('[data-cv-drawn]').length) >= 12, 'every bank drawn');
    await page.addInitScript(() => { HTMLCanvasElement.prototype.getContext = () => null; });
    const moved = {1: await shoot(1), 2: await shoot(2)};
    eq(await page.evaluate(() => document.querySelectorAll('[data-cv-drawn]').length), 0, 'no canvas');
    await cdp.send('Emulation.clearDeviceMetricsOverride');
    const found = [];
    for (const ratio of [1, 2]) {
      fs.writeFileSync(path.join(shots, `meter_banks_canvas_${ratio}x.png`), Buffer.from(drawn[ratio].png, 'base64'));
      fs.writeFileSync(path.join(shots, `meter_banks_transforms_${ratio}x.png`), Buffer.from(moved[ratio].png, 'base64'));
      const d = await page.evaluate(async ([a, b, corners, ratio]) => {
        const pixels = async (b64) => {
          const img = new Image();
          img.src = 'data:image/png;base64,' + b64;
          await img.decode();
          const c = new OffscreenCanvas(img.width, img.height);
          const g = c.getContext('2d');
          g.drawImage(img, 0, 0);
          return g.getImageData(0, 0, img.width, img.height);
        };
        const [x, y] = [await pixels(a), await pixels(b)];
        if (x.width !== y.width || x.height !== y.height) return {size: [x.width, x.height, y.width, y.height]};
        const inCorner = (px, py) => corners.some(([x0, y0, x1, y1]) =>
          (px + 0.5) / ratio >= x0 && (px + 0.5) / ratio <= x1 && (py + 0.5) / ratio >= y0 && (py + 0.5) / ratio <= y1);
        let differ = 0, most = 0, cornerMost = 0, corner = 0;
        const at = [];
        for (let i = 0; i < x.data.length; i += 4) {
          let m = 0;
          for (let k = 0; k < 4; ++k) m = Math.max(m, Math.abs(x.data[i + k] - y.data[i + k]));
          if (!m) continue;
          const px = (i / 4) % x.width, py = Math.floor(i / 4 / x.width);
          if (inCorner(px, py)) { cornerMost = Math.max(cornerMost, m); ++corner; continue; }
          if (at.length < 8) at.push([px, py, m]);
          ++differ;
          most = Math.max(most, m);
        }
        return {differ, most, at, corner, cornerMost, of: [x.width, x.height]};
      }, [drawn[ratio].png, moved[ratio].png, drawn[ratio].corners, ratio]);
      console.log(`ratio ${ratio}: ${JSON.stringify(d)}`);
      eq(d.of, [900 * ratio, 351 * ratio], 'taken in device pixels');
      found.push(d);
    }
    // The corners: Chromium cuts a canvas, a layer of its own, with the compositor's rounded
    // corners and a painted box with the painter's clip (seen: about 30 pixels, by up to 8 of
    // 255 at ratio 1 and 18 at ratio 2).
    for (const d of found)
      assert(d.differ === 0 && d.cornerMost <= 24, `pixels that differ: ${JSON.stringify(d)}`);
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
