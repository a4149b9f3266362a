// What a screen shows in little room, read as a person at the desk reads it, at 1024×768 and
// 1280×800 over the populated console of 64 channels: the Members popup's columns share its
// width; Layout › Strips holds every port name whole, a stereo pair's too; Settings' and
// Control Strips' side lists hold their summaries whole; the Air Temperature list opens at the
// value in force, and it and the Pan Law and Run Late lists light that value; Run Late's long
// hint wraps at a readable width and reads whole; the empty Inputs card and the Web Remote with
// no network read their lines inside their edges; a lone template's
// "No other templates" lines up with its fields; the Levels page keeps "Ch 17" on one line and
// scrolls a long row under it; Strip › Save lists every part it saves in sight; the Patch
// Strips popup tells two names apart that differ at
// their end and reads a solo bus's sentence whole; the Input page's scales keep their numbers apart; the name cells hold "Ch 17" to
// "Ch 32" whole at 1280; Settings › Performance draws a section's bars at one length; the top bar
// holds a long session name in its one row, whole where it has the room; a shift-click in Layout
// › Strips picks a range and selects no text.
// Text is measured to the fraction of a pixel, where a cut of less than one is still an
// ellipsis. A PNG of each at each size. With --desktop the same runs in the desktop window.
// --size WxH runs that size's looks alone, so that the sizes run side by side as tests of their
// own, within their time in a sanitizer build too; the build names every size it runs
// (--sizes a,b,…), and a size it leaves out, or one it names that is not here, fails the run.
// Usage: node screens_fit.mjs <layout host executable> [--desktop] [--size WxH --sizes …]
//        <screenshot folder>
import {execFileSync} from 'node:child_process';
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder, scaled} from './harness.mjs';
import {openDesktop} from './desktop_page.mjs';

const desktop = process.argv.includes('--desktop');
const option = (flag) => {
  const at = process.argv.indexOf(flag);
  return at < 0 ? undefined : process.argv[at + 1];
};
const WITH_VALUE = ['--size', '--sizes'];
const [exe, folder] = process.argv.slice(2).filter((a, i, all) => a !== '--desktop' && !WITH_VALUE.includes(a) && !WITH_VALUE.includes(all[i - 1]));
const SIZES = [[1024, 768], [1280, 800]];
const size = option('--size');
if (size !== undefined) {
  const ours = SIZES.map((s) => s.join('x'));
  const named = option('--sizes')?.split(',');
  if (!named || ours.join(',') !== named.join(',') || !ours.includes(size)) {
    console.log(`the run's sizes are ${ours.join(', ')}; the build runs ${named?.join(', ') ?? 'none named'} and asked for "${size}"`);
    process.exit(1);
  }
}
const sizes = SIZES.filter((s) => size === undefined || s.join('x') === size);
const takes = (w, h) => sizes.some(([a, b]) => a === w && b === h);
const shots = shotFolder(folder);
const {host, url, browser, page} = desktop ? openDesktop(exe)
    : await openHost(await loadPlaywright(), exe, [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
page.setDefaultTimeout(10000);
const until = (fn, arg, timeout = 10000) => page.waitForFunction(fn, arg, {timeout});
const ESCAPE = 'Escape';

const top = async (cls) => {
  await page.locator(`.cv-top button.cv-view-${cls}`).click();
  await until((c) => document.querySelector(`.cv-top button.cv-view-${c}`)?.classList.contains('toggled'), cls);
};
const tab = async (label) => {
  const words = new RegExp(`^${label.replace(/ /g, '\\s+')}$`);
  await page.locator('.cv-screen-head .cv-nav button').filter({hasText: words}).first().click();
  await until((l) => [...document.querySelectorAll('button.toggled')].some((e) => e.textContent.replace(/\s+/g, ' ') === l), label);
};
// Two frames with no change of the page's markup (a live meter or clock: 3 s at most).
const settled = () => page.evaluate(() => new Promise((resolve) => {
  let quiet = 0, left = 30;
  const o = new MutationObserver(() => { quiet = 0; });
  o.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  const tick = () => (++quiet >= 3 || --left <= 0 ? (o.disconnect(), resolve()) : setTimeout(tick, 100));
  setTimeout(tick, 100);
}));
const shot = async (name, [w, h]) => {
  await page.mouse.move(0, h - 1);
  await settled();
  await page.screenshot({path: path.join(shots, `${name}_${w}x${h}.png`)});
};

// In the page: the texts of `sel` that are not whole in their box: cut at its side (by an
// ellipsis or its box), or past its foot when they wrap.
function cut(sel) {
  const out = [];
  for (const e of document.querySelectorAll(sel)) {
    if (!e.textContent.trim()) continue;
    const cs = getComputedStyle(e);
    const b = e.getBoundingClientRect();
    const px = (v) => parseFloat(v) || 0;
    const room = {l: b.left + px(cs.borderLeftWidth) + px(cs.paddingLeft), r: b.right - px(cs.borderRightWidth) - px(cs.paddingRight),
      b: b.bottom - px(cs.borderBottomWidth)};
    const r = document.createRange();
    r.selectNodeContents(e);
    const lines = [...r.getClientRects()].filter((q) => q.width > 0);
    const past = lines.some((q) => q.left < room.l - 0.01 || q.right > room.r + 0.01 || q.bottom > room.b + 0.5);
    if (past || e.scrollHeight > e.clientHeight + 1) out.push(e.textContent);
  }
  return [...new Set(out)];
}
const cutIn = (sel) => page.evaluate(cut, sel);
// A question just asked, answered by Enter (its default), until `sel` shows. The desktop window
// asks it in its overlay window, which this page does not see come up: Enter again until then
// (one that comes before the question presses the focused button, which asks it).
const answer = async (sel) => {
  if (!desktop) {
    await page.waitForSelector('.alert-background');
    await page.keyboard.press('Enter');
    await page.waitForSelector(sel);
    return;
  }
  for (let i = 0; ; ++i) {
    execFileSync('xdotool', ['key', 'Return'], {timeout: 10000});
    try {
      await page.waitForSelector(sel, {timeout: scaled(2000)});
      return;
    } catch (e) {
      if (i === 4) throw e;
    }
  }
};

await host.waitLine(/^reveal$/, 60000);
host.send('populate 64');
await until(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip:not(.empty)').length === 16, null, 15000);
// The link's notice goes before the first look.
await until(() => !document.querySelector('.notification-toast'), null, 20000);

const tests = [];
// WebKitGTK's overlay scrollbar, as wide as it grows under the pointer (the theme's slider with
// its margins); it takes no room from the pane, so its strip is read here.
const OVERLAY_BAR = 10;
for (const size of sizes) {
  const [w, h] = size;
  const at = `at ${w}×${h}`;
  tests.push([`the Members popup's three columns share its width and every row reads whole ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Control Strips');
    await page.locator('.cv-device-head button', {hasText: 'Members'}).click();
    await page.waitForSelector('.cv-strip-browser .cv-device-grid .cv-device-box');
    try {
      await shot('fit_members', size);
      const widths = await page.evaluate(() => getComputedStyle(document.querySelector('.cv-strip-browser .cv-device-grid'))
          .gridTemplateColumns.split(' ').map(parseFloat));
      eq(widths.length, 3, 'columns');
      assert(Math.max(...widths) - Math.min(...widths) < 1, `columns of ${widths.join(', ')} px`);
      eq(await cutIn('.cv-strip-browser .cv-device-box > span'), [], 'names and places cut');
    } finally {
      await page.locator('.cv-strip-browser .cv-strip-path button').click();
      await until(() => !document.querySelector('.cv-strip-browser'));
    }
  }]);
  tests.push([`Layout › Strips holds every port name whole, a stereo pair's too ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Strips');
    await page.waitForSelector('#cv-strip-list .cv-channel-row');
    assert(await page.evaluate(() => {
      const pair = [...document.querySelectorAll('.cv-channel-row > .label')].find((l) => l.textContent === 'Stage Out 1\u20132');
      pair?.scrollIntoView({block: 'center'});
      return !!pair;
    }), 'a row feeds Stage Out 1–2');
    await shot('fit_layout_strips', size);
    eq(await cutIn('.cv-channel-row > .label'), [], 'port names cut');
  }]);
  tests.push([`Layout › Strips keeps its side bar and columns in place whatever is picked, a cut label in its hover text ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Strips');
    const row = (name) => page.locator('#cv-strip-list .cv-channel-row', {has: page.locator('.cv-name-text', {hasText: new RegExp(`^${name}$`)})});
    // The side bar's buttons and the first row's columns, by their places.
    const places = () => page.evaluate(() => [...document.querySelectorAll('.cv-strips-bar button, #cv-strip-list .cv-channel-row:first-of-type > *')]
        .map((e) => { const r = e.getBoundingClientRect(); return `${e.textContent.trim().slice(0, 12)} ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}`; }));
    await row('Kick').click();
    await until(() => document.querySelectorAll('#cv-strip-list .cv-channel-row.picked').length === 1);
    const one = await places();
    await page.locator('.cv-strips-bar button', {hasText: /^Range$/}).click();
    await row('Bass').click();
    await until(() => document.querySelectorAll('#cv-strip-list .cv-channel-row.picked').length === 8);
    eq(await places(), one, 'eight picked beside one');
    // The destinations take no less room in a wider window than in the narrowest, read there
    // with the same rows picked.
    const destinations = () => page.evaluate(() => document.querySelector('#cv-strip-list .cv-channel-row > .cv-channel-grip + .label + .label + .label').getBoundingClientRect().width);
    const [nw, nh] = SIZES[0];
    if (w > nw) {
      const wide = await destinations();
      await page.setViewportSize({width: nw, height: nh});
      const narrow = await destinations();
      await page.setViewportSize({width: w, height: h});
      assert(!(wide < narrow - 0.5), `the destinations ${wide} px wide at ${w} px, ${narrow} at ${nw}`);
    }
    // A control strip's members under a long name: cut, and whole in the label's hint.
    await row('Kick').click();
    await until(() => document.querySelector('.cv-strips-bar [data-cv-next] input')?.value === 'Kick');
    const rename = (n) => page.evaluate((n) => {
      const f = document.querySelector('.cv-strips-bar [data-cv-next] input');
      f.value = n;
      f.dispatchEvent(new Event('input', {bubbles: true}));
    }, n);
    const long = 'Kick In Backing Vocal 2 Stage Out 1–2';
    await rename(long);
    try {
      await until((n) => [...document.querySelectorAll('.cv-channel-row > .label')].some((e) => e.textContent.startsWith(n)), long);
      const labels = await page.evaluate(() => [...document.querySelectorAll('.cv-channel-row > .label:not(.cv-channel-no)')]
          .filter((e) => e.textContent).map((e) => [e.textContent, e.title, e.scrollWidth > e.clientWidth]));
      assert(w > SIZES[0][0] || labels.some(([, , cut]) => cut), 'no label cut under the long name');
      eq(labels.filter(([t, hint]) => t !== hint), [], 'labels without their whole text as hint');
    } finally {
      await rename('Kick');
      await until(() => [...document.querySelectorAll('#cv-strip-list .cv-name-text')].some((e) => e.textContent === 'Kick'));
    }
  }]);
  tests.push([`Settings › Performance scrolls its left pane with every value clear of the bar ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('settings');
    await tab('Performance');
    await page.waitForSelector('.cv-perf-columns .cv-perf-row .value');
    await shot('fit_performance', size);
    const panes = await page.evaluate((overlay) => [...document.querySelectorAll('.cv-perf-columns .cv-bar-in-margin')].map((e) => {
      const b = e.getBoundingClientRect();
      // A classic bar takes its strip out of the box; an overlay one is painted over its edge.
      const strip = Math.max(e.offsetWidth - e.clientWidth - e.clientLeft * 2, overlay);
      const edge = b.right - e.clientLeft - strip;
      return {scrolls: e.scrollHeight > e.clientHeight + 1,
        under: [...e.querySelectorAll('.value')].filter((v) => v.getBoundingClientRect().right > edge + 0.01).map((v) => v.textContent)};
    }), desktop ? OVERLAY_BAR : 0);
    assert(panes[0]?.scrolls, 'the left pane does not scroll');
    for (const [i, p] of panes.entries()) if (p.scrolls) eq(p.under, [], `pane ${i + 1}'s values under its bar`);
  }]);
  tests.push([`Settings › Performance draws a section's bars at one length, whatever their values ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('settings');
    await tab('Performance');
    await page.waitForSelector('.cv-perf-columns .cv-perf-row .value');
    const uneven = await page.evaluate(() => [...document.querySelectorAll('.cv-perf-section')].flatMap((sec) => {
      const bars = [...sec.querySelectorAll('.cv-latency-track')].map((t) => t.getBoundingClientRect());
      const lefts = bars.map((b) => b.left), rights = bars.map((b) => b.right);
      const spread = (v) => Math.max(...v) - Math.min(...v);
      return bars.length > 1 && (spread(lefts) > 0.5 || spread(rights) > 0.5)
        ? [`${sec.firstElementChild.textContent}: ${bars.map((b) => `${b.left.toFixed(1)}–${b.right.toFixed(1)}`).join(', ')}`] : [];
    }));
    eq(uneven, [], 'sections whose bars differ');
  }]);
  tests.push([`Settings' side lists hold every summary whole ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('settings');
    for (const t of ['General', 'Devices', 'Controllers', 'Delay Groups']) {
      await tab(t);
      await page.waitForSelector('.cv-device-list');
      await shot(`fit_settings_${t.toLowerCase().replace(' ', '_')}`, size);
      eq(await cutIn('.cv-device-list .cv-device-box > span'), [], `${t}: summaries cut`);
    }
  }]);
  tests.push([`Settings' tabs read on one line each, and its side lists break a summary between its pieces ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('settings');
    const faults = [];
    for (const t of ['General', 'Devices', 'Controllers', 'Delay Groups']) {
      await tab(t);
      await page.waitForSelector('.cv-device-list');
      if (t === 'Devices') await shot('fit_settings_device_tile', size);
      // Each text's lines, as the page lays its characters out.
      const lines = await page.evaluate(() => {
        const linesOf = (e) => {
          const at = new Map();
          const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode())
            for (let i = 0; i < n.length; ++i) {
              const r = document.createRange();
              r.setStart(n, i);
              r.setEnd(n, i + 1);
              const b = [...r.getClientRects()].find((q) => q.width > 0);
              if (b) at.set(Math.round(b.top), (at.get(Math.round(b.top)) ?? '') + n.data[i]);
            }
          return [...at.values()].map((l) => l.trim());
        };
        return {
          tabs: [...document.querySelectorAll('.cv-screen-head .cv-nav button')].map((b) => linesOf(b)),
          // A summary's parts, each to stand whole on a line: its pieces' texts (a piece
          // breaks only where an address parts, between two of its texts).
          summaries: [...document.querySelectorAll('.cv-device-list .cv-device-box > .cv-device-sub, .cv-device-list .cv-device-status')]
              .map((s) => [s.textContent, linesOf(s),
                [...s.querySelectorAll('.cv-piece')].flatMap((p) => [...p.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data.trim()))]),
        };
      });
      if (t === 'General')
        faults.push(...lines.tabs.filter((l) => l.length !== 1).map((l) => `a tab on ${l.length} lines: ${l.join(' / ')}`));
      for (const [text, ls, parts] of lines.summaries) {
        const pieces = parts.length ? parts : text.split(' \u00b7 ');
        if (ls.some((l) => l.startsWith('\u00b7')) || pieces.some((p) => !ls.some((l) => l.includes(p))))
          faults.push(`${t}: a summary broken inside a piece or before a dot: ${ls.join(' / ')}`);
      }
    }
    eq(faults, [], 'faults');
  }]);
  tests.push([`Settings › General › Web Remote with no network reads its line under the pane's head ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('settings');
    await tab('General');
    await page.locator('.cv-device-list .cv-device-box', {hasText: /^Web Remote/}).click();
    await page.waitForSelector('.cv-device-pane .cv-remote');
    host.send('network off');
    try {
      await until(() => [...document.querySelectorAll('.cv-device-pane .cv-pane-scroll span')].some((e) => e.textContent.startsWith('No network')));
      await shot('fit_web_remote_none', size);
      const place = await page.evaluate(() => {
        const pane = document.querySelector('.cv-device-pane');
        const head = pane.querySelector('.cv-device-head');
        const name = head.querySelector('.cv-device-name');
        const line = [...pane.querySelectorAll('.cv-pane-scroll span')].find((e) => e.textContent.startsWith('No network'));
        const r = document.createRange();
        r.selectNodeContents(line);
        const t = r.getBoundingClientRect();
        const n = document.createRange();
        n.selectNodeContents(name);
        return {left: t.left - n.getBoundingClientRect().left, below: t.top - head.getBoundingClientRect().bottom};
      });
      assert(Math.abs(place.left) <= 0.5, `the line starts ${-place.left} px left of the head's name`);
      assert(place.below >= 8, `the line stands ${place.below} px under the head's line`);
    } finally {
      host.send('network on');
      await page.waitForSelector('.cv-device-pane .cv-remote');
    }
  }]);
  tests.push([`Strip › Save lists every part it saves in sight ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('console');
    await page.locator('.cv-console-main .cv-strip .cv-name', {hasText: 'Kick'}).first().click();
    await page.locator('.cv-top .cv-strip-group button', {hasText: /^Save$/}).click();
    await page.waitForSelector('.cv-strip-modal .cv-strip-preview-row');
    try {
      await shot('fit_strip_save', size);
      // A row cut by any box round it that clips, as a person sees it without scrolling.
      const unseen = await page.evaluate(() => [...document.querySelectorAll('.cv-strip-preview-row')].filter((e) => {
        const r = e.getBoundingClientRect();
        let top = r.top, bottom = r.bottom;
        for (let a = e.parentElement; a; a = a.parentElement) {
          if (getComputedStyle(a).overflowY === 'visible') continue;
          const b = a.getBoundingClientRect();
          top = Math.max(top, b.top + a.clientTop);
          bottom = Math.min(bottom, b.top + a.clientTop + a.clientHeight);
        }
        return bottom - top < r.height - 0.5;
      }).map((e) => e.textContent));
      eq(unseen, [], 'parts out of sight');
    } finally {
      await page.locator('.cv-strip-modal .cv-strip-path > button:last-child').click();
      await until(() => !document.querySelector('.cv-strip-modal'));
    }
  }]);
  tests.push([`Layout › Control Strips' side list holds its summary whole ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Control Strips');
    await page.waitForSelector('.cv-device-list .cv-device-box');
    await shot('fit_control_strips', size);
    eq(await cutIn('.cv-device-list .cv-device-box > span'), [], 'summaries cut');
  }]);
  tests.push([`the Air Temperature list opens with the value in force in view ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('settings');
    await tab('General');
    await page.locator('.cv-device-list .cv-device-box', {hasText: /^Mix/}).click();
    await page.locator('.cv-pick .popup-button-container > button', {hasText: /°C$/}).click();
    await page.waitForSelector('.popup-button-content[style*="visible"] .popup-button-scroll.scrollable');
    try {
      // Where the list scrolls it is set before its next frame.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await shot('fit_air_temperature', size);
      const seen = await page.evaluate(() => {
        const s = document.querySelector('.popup-button-scroll');
        const t = s.querySelector('button.toggled');
        const a = s.getBoundingClientRect(), b = t.getBoundingClientRect();
        return {text: t.textContent, inside: b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5,
          first: s.querySelector('button').textContent};
      });
      eq(seen.text, '20 °C', 'the value in force');
      assert(seen.inside, 'the value in force is out of the list\'s view');
      eq(seen.first, '\u221210 °C', 'the first choice');
    } finally {
      await page.keyboard.press(ESCAPE);
      await until(() => !document.querySelector('.popup-button-content'));
    }
  }]);
  // The choice in force is lit among the flat choices of its open list: its text alone in
  // another colour told nobody where they were in a list of 57.
  tests.push([`the Air Temperature, Pan Law and Run Late lists light the value in force ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    const lists = [['Air Temperature', '20 °C'], ['Pan Law', null], ['Run Late', null]];
    const seen = [];
    for (const [caption, value] of lists) {
      if (caption === 'Run Late') {
        await top('edit');
        await page.locator('.cv-edit-view .cv-name-row .cv-name', {hasText: 'Kick'}).first().click();
        await page.locator('.cv-edit .cv-strip.expanded .cv-tile-caption', {hasText: 'Input'}).first().click();
        await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick \u00b7 Input');
      } else {
        await top('settings');
        await tab('General');
        await page.locator('.cv-device-list .cv-device-box', {hasText: /^Mix/}).click();
      }
      await page.locator(`.cv-pick[style*="'${caption}'"] .popup-button-container > button`).click();
      await page.waitForSelector('.popup-button-content[style*="visible"]');
      try {
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await shot(`fit_pick_${caption.toLowerCase().replace(' ', '_')}`, size);
        seen.push(await page.evaluate(([caption, value]) => {
          const list = document.querySelector('.popup-button-content .cv-session-menu');
          const lit = [...list.querySelectorAll('button.toggled')];
          const other = list.querySelector('button:not(.toggled)');
          const bg = (e) => getComputedStyle(e).backgroundColor;
          const clear = (c) => c === 'transparent' || /rgba\(.*,\s*0\)$/.test(c);
          if (lit.length !== 1) return `${caption}: ${lit.length} choices lit`;
          if (value && lit[0].textContent.trim() !== value) return `${caption}: "${lit[0].textContent.trim()}" lit, not ${value}`;
          if (clear(bg(lit[0])) || (other && bg(lit[0]) === bg(other))) return `${caption}: "${lit[0].textContent.trim()}" has the others' ground (${bg(lit[0])})`;
          return '';
        }, [caption, value]));
      } finally {
        await page.keyboard.press(ESCAPE);
        await until(() => !document.querySelector('.popup-button-content'));
      }
    }
    eq(seen.filter((x) => x), [], 'the value in force not lit');
  }]);
  // A hint longer than a line wraps at a readable width and reads whole: Run Late's ran as one
  // line as wide as the window, cut after "A time: it plays exactly that l…".
  tests.push([`the Run Late hint reads whole, wrapped at a readable width ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('edit');
    await page.locator('.cv-edit-view .cv-name-row .cv-name', {hasText: 'Kick'}).first().click();
    await page.locator('.cv-edit .cv-strip.expanded .cv-tile-caption', {hasText: 'Input'}).first().click();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick \u00b7 Input');
    const [x, y] = await page.evaluate(() => {
      const b = document.querySelector(`.cv-pick[style*="'Run Late'"] .popup-button-container > button`).getBoundingClientRect();
      return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
    });
    await page.mouse.move(x, y);
    try {
      await until(() => {
        const t = document.querySelector('.tooltip');
        return t?.style.opacity === '1' && t.textContent.startsWith('Off: what it feeds') && t.style.left.includes('clamp');
      });
      await settled();
      await page.screenshot({path: path.join(shots, `fit_hint_run_late_${w}x${h}.png`)});
      const tip = await page.evaluate(() => {
        const t = document.querySelector('.tooltip');
        const b = t.getBoundingClientRect();
        const r = document.createRange();
        r.selectNodeContents(t);
        const lines = new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size;
        return {b: {l: b.left, t: b.top, r: b.right, btm: b.bottom}, lines, em: parseFloat(getComputedStyle(t).fontSize),
          ends: t.textContent.endsWith('route it through a mix.')};
      });
      eq(await cutIn('.tooltip'), [], 'the hint cut');
      assert(tip.ends, 'the hint is not its whole text');
      assert(tip.lines > 1, 'the hint on one line');
      assert(tip.b.r - tip.b.l <= 36 * tip.em + 16 + 1, `the hint ${Math.round(tip.b.r - tip.b.l)} px wide`);
      assert(tip.b.l >= 0 && tip.b.t >= 0 && tip.b.r <= w && tip.b.btm <= h, `the hint at ${JSON.stringify(tip.b)} in the window`);
    } finally {
      await page.mouse.move(0, h - 1);
    }
  }]);
  tests.push([`Edit › Input › Inputs with none reads its line inside the card ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('edit');
    await page.locator('.cv-edit-view .cv-name-row .cv-name', {hasText: /Click$/}).first().click();
    await page.locator('.cv-edit .cv-strip.expanded .cv-tile-caption', {hasText: 'Input'}).first().click();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Click \u00b7 Input');
    await page.locator('.cv-edit .cv-pick-field.cv-opens', {hasText: /^Inputs/}).click();
    await page.waitForSelector('.cv-strip-modal[data-cv-armed] .cv-send-popup');
    try {
      // Its one device input taken off, as a person does in the card.
      if (!await page.evaluate(() => !!document.querySelector('.cv-send-popup .cv-strip-empty'))) {
        await page.locator('.cv-send-popup button', {hasText: /^Remove$/}).click();
        await answer('.cv-send-popup .cv-strip-empty');
      }
      await shot('fit_inputs_none', size);
      const place = await page.evaluate(() => {
        const card = document.querySelector('.cv-send-popup').getBoundingClientRect();
        const title = document.querySelector('.cv-send-popup .cv-strip-title').getBoundingClientRect();
        const r = document.createRange();
        r.selectNodeContents(document.querySelector('.cv-send-popup .cv-strip-empty'));
        const line = r.getBoundingClientRect();
        return {left: line.left - title.left, foot: card.bottom - line.bottom};
      });
      assert(place.left >= -0.5, `the line starts ${-place.left} px left of the title`);
      assert(place.foot >= 8, `the line ends ${place.foot} px from the card's foot`);
    } finally {
      await page.locator('.cv-send-popup .cv-strip-path > button').click();
      await until(() => !document.querySelector('.cv-send-popup'));
    }
  }]);
  tests.push([`Layout › Templates with one template lines "No other templates" up with the fields ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Templates');
    await page.waitForSelector('.cv-device-list .cv-device-box');
    if (await page.evaluate(() => document.querySelectorAll('.cv-device-list .cv-device-box').length > 1)) {
      await page.locator('.cv-device-list .cv-device-box', {hasText: /^Vocals/}).click();
      await until(() => document.querySelector('.cv-device-box.selected')?.textContent.startsWith('Vocals'));
      await page.locator('.cv-device-pane button', {hasText: /^Delete$/}).click();
      await answer('.cv-pane-sec .placeholder');
    }
    await shot('fit_template_alone', size);
    const lefts = await page.evaluate(() => {
      const left = (e) => {
        const r = document.createRange();
        r.selectNodeContents(e);
        return Math.round(r.getClientRects()[0].left);
      };
      const field = document.querySelector('.cv-device-pane > .cv-pane-scroll > .cv-device-grid > *');
      const sec = document.querySelector('.cv-pane-sec .placeholder').parentElement;
      return [Math.round(field.getBoundingClientRect().left), left(sec.querySelector('.cv-device-caption')),
        left(sec.querySelector('.placeholder'))];
    });
    eq(lefts.slice(1), [lefts[0], lefts[0]], `"Auto-route to" and "No other templates" under the fields at ${lefts[0]} px`);
  }]);
  // The console has no oscillator: its tiles take the solo bus's room by the same rule.
  tests.push([`the Patch Strips popup reads its solo bus's sentence whole ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Strips');
    await page.locator('#cv-strip-list .cv-channel-row', {has: page.locator('.cv-name-text', {hasText: /^Kick$/})}).click();
    await page.locator('.cv-strips-bar button', {hasText: 'Input Patch'}).click();
    await page.waitForSelector('.cv-strip-modal .cv-cell.strip');
    try {
      await page.evaluate(() => document.querySelector('.cv-strip-modal .cv-cell.strip[title^="A solo bus"]')?.scrollIntoView({block: 'center'}));
      await shot('fit_patch_sources', size);
      const tags = await page.evaluate(() => [...document.querySelectorAll('.cv-strip-modal .cv-cell.strip > .tag')]
          .map((e) => e.textContent).filter((t) => t.startsWith('A ')));
      assert(tags.some((t) => t.startsWith('A solo bus')), `the sentences: ${tags.join(', ')}`);
      eq((await cutIn('.cv-strip-modal .cv-cell.strip > .tag')).filter((t) => t.startsWith('A ')), [], 'sentences cut');
    } finally {
      await page.keyboard.press(ESCAPE);
      await until(() => !document.querySelector('.cv-strip-modal'));
    }
  }]);
  tests.push([`Layout › Levels › Inputs keeps a short name on one line and a long row's bar under it ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('layout');
    await tab('Levels');
    await page.locator('.cv-levels-page button', {hasText: /^Inputs$/}).click();
    await page.waitForSelector('.cv-levels-page .cv-bridge-col');
    await shot('fit_levels_inputs', size);
    const seen = await page.evaluate(() => {
      const broken = [];
      for (const n of document.querySelectorAll('.cv-levels-page .cv-bridge-name')) {
        const words = [...n.children];
        const whole = words.reduce((sum, e) => sum + e.getBoundingClientRect().width, 0) + 4 * (words.length - 1);
        if (words.length > 1 && whole <= n.getBoundingClientRect().width
            && new Set(words.map((e) => Math.round(e.getBoundingClientRect().top))).size > 1) broken.push(n.textContent);
      }
      const pane = document.querySelector('.cv-levels-page');
      const rows = [...document.querySelectorAll('.cv-levels-page .cv-bridge-cols')];
      return {broken: [...new Set(broken)], pageWide: pane.scrollWidth > pane.clientWidth + 1,
        rowScrolls: rows.some((r) => r.scrollWidth > r.clientWidth + 1)};
    });
    eq(seen.broken, [], 'names broken over lines with room for one');
    assert(!seen.pageWide, 'the whole page scrolls sideways, its bar under every block');
    assert(seen.rowScrolls, 'no row of 60 columns scrolls');
  }]);
  tests.push([`the Input page's scales keep their numbers apart ${at}`, async () => {
    await page.setViewportSize({width: w, height: h});
    await top('edit');
    await page.locator('.cv-edit-view .cv-name-row .cv-name', {hasText: 'Kick'}).first().click();
    await page.locator('.cv-edit .cv-strip.expanded .cv-tile-caption', {hasText: 'Input'}).first().click();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick \u00b7 Input');
    await shot('fit_input_scales', size);
    const close = await page.evaluate(() => {
      const out = [];
      for (const s of document.querySelectorAll('.cv-edit .cv-slide')) {
        const labels = [...s.querySelectorAll('.cv-slide-mark span')].map((e) => [e.textContent, e.getBoundingClientRect()]);
        for (let i = 1; i < labels.length; ++i) {
          const gap = labels[i][1].left - labels[i - 1][1].right;
          if (gap < 6) out.push(`${labels[i - 1][0]} and ${labels[i][0]} ${gap.toFixed(1)} px apart`);
        }
      }
      return out;
    });
    eq(close, [], 'scale numbers closer than 6 px');
  }]);
}
if (takes(1024, 768)) tests.push(['the Patch Strips popup tells apart two names that differ at their end', async () => {
  const size = [1024, 768];
  await page.setViewportSize({width: size[0], height: size[1]});
  await top('layout');
  await tab('Strips');
  // Each renamed in the name box, as it is typed.
  for (const [was, name] of [['Overhead L', 'Overhead Left'], ['Overhead R', 'Overhead Right']]) {
    await page.locator('#cv-strip-list .cv-channel-row', {has: page.locator('.cv-name-text', {hasText: new RegExp(`^${was}$`)})}).click();
    await until((n) => document.querySelector('.cv-strips-bar [data-cv-next] input')?.value === n, was);
    await page.evaluate((n) => {
      const f = document.querySelector('.cv-strips-bar [data-cv-next] input');
      f.value = n;
      f.dispatchEvent(new Event('input', {bubbles: true}));
    }, name);
    await until((n) => [...document.querySelectorAll('#cv-strip-list .cv-name-text')].some((e) => e.textContent === n), name);
  }
  await page.locator('#cv-strip-list .cv-channel-row', {has: page.locator('.cv-name-text', {hasText: /^Kick$/})}).click();
  await page.locator('.cv-strips-bar button', {hasText: 'Input Patch'}).click();
  await page.waitForSelector('.cv-strip-modal .cv-cell.strip');
  try {
    await shot('fit_patch_strips', size);
    const tags = await page.evaluate(() => [...document.querySelectorAll('.cv-strip-modal .cv-cell.strip > .tag')].map((e) => e.textContent));
    assert(tags.includes('Overhead Left') && tags.includes('Overhead Right'), `the cells: ${tags.join(', ')}`);
    const cells = (await cutIn('.cv-strip-modal .cv-cell.strip > .tag')).filter((t) => t.startsWith('Overhead'));
    eq(cells, [], 'names cut');
  } finally {
    await page.keyboard.press(ESCAPE);
    await until(() => !document.querySelector('.cv-strip-modal'));
  }
}]);
// A session's name longer than its room: the top bar keeps its one row at its height, and the
// name stands whole wherever the row has the room for it, the bell's word shown or not.
if (takes(1280, 800)) tests.push(['the top bar holds a long session name in its one row, whole where the row has room', async () => {
  await top('console');
  await page.locator('.cv-console-main .cv-strip .cv-name', {hasText: 'Kick'}).first().click();
  const measure = () => page.evaluate(() => {
    const bar = document.querySelector('.cv-top');
    const label = bar.querySelector('.cv-session-name .label');
    const end = bar.querySelector(':scope > .horizontal.end').getBoundingClientRect();
    const last = [...bar.querySelectorAll(':scope > .horizontal.start > *')]
        .filter((e) => e.getClientRects().length && getComputedStyle(e).position !== 'fixed')
        .map((e) => e.getBoundingClientRect().right);
    return {height: bar.getBoundingClientRect().height, cut: label.scrollWidth > label.clientWidth + 0.5, free: end.left - Math.max(...last), text: label.textContent};
  });
  const heights = {};
  for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
    await page.setViewportSize({width: w, height: h});
    await settled();
    heights[w] = (await measure()).height;
  }
  const long = 'Saturday late show at the Roxy';
  host.send(`session Shows/${long}`);
  try {
    await until((n) => document.querySelector('.cv-top .cv-session-name .label')?.textContent.endsWith(n), long);
    const faults = [];
    for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
      await page.setViewportSize({width: w, height: h});
      await settled();
      await shot('fit_session_name', [w, h]);
      const m = await measure();
      if (Math.abs(m.height - heights[w]) > 0.5)
        faults.push(`at ${w} px the bar takes ${Math.round(m.height)} px (${heights[w]} with a short name)`);
      // Cut only where the row holds no more: the gaps beside the middle group are all it leaves.
      if (m.cut && m.free > 24) faults.push(`at ${w} px "${m.text}" is cut with ${Math.round(m.free)} px free beside it`);
    }
    eq(faults, [], 'faults');
  } finally {
    host.send('session Shows/Friday late show');
    await until(() => document.querySelector('.cv-top .cv-session-name .label')?.textContent.endsWith('Friday late show'));
  }
}]);
if (takes(1280, 800)) tests.push(['the name cells hold Ch 17 to Ch 32 whole at 1280×800', async () => {
  const size = [1280, 800];
  await page.setViewportSize({width: size[0], height: size[1]});
  await top('console');
  await page.locator('.cv-layer-list button', {hasText: /^Layer 3$/}).click();
  await until(() => document.querySelector('.cv-console-main .cv-strip:not(.empty) .cv-name-text')?.textContent === 'Ch 17');
  await shot('fit_names', size);
  eq(await cutIn('.cv-console-main .cv-name-text'), [], 'names cut');
  await page.locator('.cv-layer-list button', {hasText: /^Band$/}).click();
}]);
if (takes(1280, 800)) tests.push(['a shift-click in Layout › Strips picks a range and selects no text', async () => {
  const size = [1280, 800];
  await page.setViewportSize({width: size[0], height: size[1]});
  await top('layout');
  await tab('Strips');
  const row = (name) => page.locator('#cv-strip-list .cv-channel-row', {has: page.locator('.cv-name-text', {hasText: new RegExp(`^${name}$`)})});
  await row('Snare').click();
  await until(() => document.querySelectorAll('#cv-strip-list .cv-channel-row.picked').length === 1);
  if (desktop) {
    execFileSync('xdotool', ['keydown', 'shift'], {timeout: 10000});
    try {
      await row('Tom 2').click();
    } finally {
      execFileSync('xdotool', ['keyup', 'shift'], {timeout: 10000});
    }
  } else {
    await page.keyboard.down('Shift');
    await row('Tom 2').click();
    await page.keyboard.up('Shift');
  }
  await until(() => document.querySelectorAll('#cv-strip-list .cv-channel-row.picked').length === 4);
  await shot('fit_shift_click', size);
  eq(await page.evaluate(() => String(getSelection())), '', 'the text selected');
}]);
const status = await run(tests);

await browser?.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
