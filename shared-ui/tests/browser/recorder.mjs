// The Recorder screen in a real browser over a console a fake engine fills: a take recording
// and another playing, names in markup shown as text, mouse and touch drags on the waveform
// seeking on release, the played part moving on the page's clock alone, Stop's hint gone under
// its question, the transport row staying put as takes are picked, an input feeding 49 of 64
// channels in a box of two names and a count, its row of the grid as high as two names make it,
// and PNGs of the Record tab, Stop's question, the player, the Takes tab with a picked take and
// its tracks popup, the stage box's inputs, and Takes › Remap… over them.
// Usage: node recorder.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1280, height: 900}});
// The page's clock starts at the host's own wall clock, so the take's start stamp holds.
await page.clock.install({time: Date.now()});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const markup = '<img src=x onerror=alert(1)>';
const len = 48000 * 600;
// The commands the page sent since the last look.
const sent = async () => {
  const mark = host.mark();
  host.send('sent?');
  await host.waitLine(/^sent done$/, 5000, mark);
  return host.lines.slice(mark).filter((l) => l.startsWith('sent {') || l.startsWith('sent "'));
};
// Asks until the page's seek has reached the host: a loaded machine may take many rounds.
const seeks = async () => {
  let found = [];
  for (const end = Date.now() + 15000; !found.length && Date.now() < end;)
    found = (await sent()).filter((l) => l.includes('Seek'));
  return found.map((l) => Number(/(\d+)/.exec(l.slice(l.indexOf('Seek')))[1]));
};
const box = async (sel) => page.locator(sel).first().boundingBox();
// Counts the page's pointer captures from here on.
const countCaptures = () => page.evaluate(() => {
  window._cvCaptures = 0;
  if (!window._cvCountCapture) {
    window._cvCountCapture = true;
    const capture = Element.prototype.setPointerCapture;
    Element.prototype.setPointerCapture = function (id) { window._cvCaptures++; return capture.call(this, id); };
  }
});
const captures = () => page.evaluate(() => window._cvCaptures);

const status = await run([
  ['the Record tab shows the take recording, the head the one playing', async () => {
    await host.waitLine(/^reveal$/);
    host.send('recorder');
    await until(() => document.querySelector('.cv-screen .cv-rec-clock.on')?.textContent === '00:01:15',
                null, 10000);
    eq(await page.locator('.cv-screen-head .cv-rec-time').textContent(), '\u25b6 2:30 Soundcheck');
    eq(await page.locator('.cv-rec-marker > .label.fill').first().textContent(), markup);
    eq(await page.locator('img[src="x"]').count(), 0);
    await page.screenshot({path: path.join(shots, 'recorder_record_tab.png')});
  }],

  ['Stop asks first, with its hint gone at once, not fading out under the question', async () => {
    const stop = page.locator('.cv-rec-big');
    await stop.hover();
    await until(() => document.querySelector('.tooltip')?.style.opacity === '1' &&
                      document.querySelector('.tooltip').textContent === 'Stop recording (asks first)');
    await stop.click();
    await until(() => document.querySelector('.alert-card .alert-title')?.textContent === 'Stop recording?');
    const tip = await page.evaluate(() => {
      const t = document.querySelector('.tooltip');
      return [getComputedStyle(t).opacity, t.getAnimations().length];
    });
    await page.screenshot({path: path.join(shots, 'recorder_stop_question.png')});
    await page.keyboard.press('Escape');
    await until(() => !document.querySelector('.alert-card'));
    eq(tip, ['0', 0]);
  }],

  ['the Takes tab: its list, names in markup as text, the player of the take that plays', async () => {
    await page.getByRole('button', {name: 'Takes', exact: true}).click();
    await until(() => document.querySelector('.cv-screen-head .cv-rec-time')?.textContent === '\u25cf 00:01:15 recording');
    eq(await page.locator('.cv-strip-tile-name').allTextContents(), ['Live', 'Soundcheck', 'Rehearsal']);
    await page.locator('.cv-strip-tile', {hasText: 'Live'}).locator('.cv-strip-enter').click();
    await until((m) => document.querySelector('.cv-strip-tile-name')?.textContent === m, markup);
    eq(await page.locator('.cv-strip-tile-sub').first().textContent(), 'recording');
    await page.getByRole('button', {name: 'The top folder'}).click();
    await until(() => document.querySelectorAll('.cv-strip-tile').length === 3);
    eq(await page.locator('.cv-rec-player-what .cv-device-name').textContent(), 'Soundcheck');
    eq(await page.locator('.cv-rec-player-what .cv-device-sub').textContent(), 'Verse \u00b7 1:30 in');
    eq(await page.locator('.cv-wave-flag').nth(1).textContent(), markup);
    eq(await page.locator('img[src="x"]').count(), 0);
    await page.locator('.cv-rec-player').screenshot({path: path.join(shots, 'recorder_player.png')});
  }],

  ['a mouse drag from 10 % to beyond the right edge seeks the whole length, once, on release', async () => {
    await sent();
    await countCaptures();
    const b = await box('.cv-wave');
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + b.width * 0.1, y);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width * 0.6, y, {steps: 4});
    await page.mouse.move(b.x + b.width + 80, y, {steps: 4});
    // Whatever else the page asks meanwhile (peaks, meters), a move sends no seek.
    eq((await sent()).filter((l) => l.includes('Seek')).length, 0, 'moves only draw');
    eq(await captures(), 1, 'the press captured the pointer');
    await page.mouse.up();
    eq(await seeks(), [len]);
  }],

  ['a touch drag seeks where it ends, uncaptured', async () => {
    await countCaptures();
    const b = await box('.cv-wave');
    const y = Math.round(b.y + b.height / 2);
    const cdp = await page.context().newCDPSession(page);
    const at = (f) => [{x: Math.round(b.x + b.width * f), y}];
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: at(0.2)});
    for (const f of [0.3, 0.4, 0.5]) await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: at(f)});
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    const [frame] = await seeks();
    assert(Math.abs(frame - 0.5 * len) <= len / b.width + 1, `seek to ${frame}, not about ${0.5 * len}`);
    eq(await captures(), 0);
  }],

  ['while it plays, the played part moves on the page clock with nothing sent to the page', async () => {
    // The engine reports the player at 2:00; once the seeks' hold is over, the start stamp
    // follows it.
    host.send('play 120');
    await until(() => Math.abs(Date.now() - 120000 - Number(document.querySelector('.cv-wave').dataset.startedAt)) < 2000);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const width = () => page.evaluate(() => parseFloat(document.querySelector('.cv-wave-played').style.width));
    await page.clock.runFor(100);
    const before = await width();
    await page.evaluate(() => {
      window._cvPatched = 0;
      const wave = document.querySelector('.cv-rec-player');
      new MutationObserver((list) => {
        for (const m of list)
          if (!(m.type === 'attributes' && m.attributeName === 'style')) window._cvPatched++;
      }).observe(wave, {subtree: true, childList: true, attributes: true, characterData: true});
    });
    await page.clock.runFor(60000);
    const after = await width();
    assert(Math.abs(after - before - 10) < 0.1, `played ${before}% then ${after}%`);
    assert(before > 19 && before < 22, `played ${before}% at about 2:00 of 10:00`);
    eq(await page.evaluate(() => window._cvPatched), 0, 'no patch reached the waveform');
    await page.clock.resume();
  }],

  ['at 1280×800 a pick leaves the transport row where it was, the pane scrolling in the browser', async () => {
    await page.setViewportSize({width: 1280, height: 800});
    await until(() => !document.querySelector('.cv-strip-tile.selected'));
    const row = async () => (await box('.cv-rec-player .cv-device-grid')).y;
    const before = await row();
    await page.locator('.cv-strip-tile', {hasText: 'Rehearsal'}).click();
    await until(() => document.querySelector('.cv-strip-tile.selected')?.textContent.includes('Rehearsal') &&
                      !!document.querySelector('.cv-strip-side .cv-rec-markers'));
    eq(await row(), before, 'a take without markers');
    await page.screenshot({path: path.join(shots, 'recorder_takes_picked_1280x800.png')});
    await page.locator('.cv-strip-tile', {hasText: 'Soundcheck'}).click();
    await until(() => document.querySelectorAll('.cv-rec-marker-rows .cv-rec-marker').length === 2);
    eq(await row(), before, 'a take with two markers');
    // Whatever the pane holds stays within the browser, above the transport.
    const side = await box('.cv-strip-side');
    assert(side.y + side.height <= (await box('.cv-rec-player')).y, 'the pane ends above the player');
    await page.locator('.cv-strip-tile', {hasText: 'Live'}).click();
    await until(() => !document.querySelector('.cv-strip-side .cv-rec-markers'));
    eq(await row(), before, 'a folder');
    await page.locator('.cv-strip-tile', {hasText: 'Rehearsal'}).click();
    await until(() => !!document.querySelector('.cv-strip-side .cv-rec-markers'));
  }],

  ['a picked take with its markers and tracks popup', async () => {
    await page.locator('.cv-strip-tile', {hasText: 'Soundcheck'}).click();
    await until(() => document.querySelectorAll('.cv-rec-marker-rows .cv-rec-marker').length === 2);
    eq(await page.locator('.cv-rec-marker-rows .cv-rec-marker .cv-rec-time').allTextContents(), ['00:01:00', '00:04:00']);
    eq(await page.locator('.cv-rec-marker-rows .cv-rec-marker > .label.fill').nth(1).textContent(), markup);
    eq(await page.locator('img[src="x"]').count(), 0);
    await page.screenshot({path: path.join(shots, 'recorder_takes_tab.png')});
    await page.getByRole('button', {name: 'Tracks \u00b7 1 of 2'}).click();
    await until(() => document.querySelectorAll('.cv-rec-track').length === 3);
    eq(await page.locator('.cv-strip-browser .cv-strip-title').last().textContent(), 'Tracks \u00b7 1 of 2 play');
    await page.screenshot({path: path.join(shots, 'recorder_tracks_popup.png')});
    await page.keyboard.press('Escape');
    await until(() => !document.querySelector('.cv-rec-track'));
  }],

  ['an input that feeds 49 of 64 channels names two of them and counts the rest, its row in the page\'s', async () => {
    host.send('recorder stage');
    await page.locator('.cv-screen-head .cv-nav button', {hasText: /^Record$/}).click();
    await until(() => document.querySelectorAll('.cv-device-grid .cv-device-box').length === 16);
    for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
      await page.setViewportSize({width: w, height: h});
      const [boxes, pane] = await page.evaluate(() => [
        [...document.querySelectorAll('.cv-device-grid .cv-device-box')].map((b) => {
          const r = b.getBoundingClientRect();
          const n = b.querySelector('.cv-device-name');
          return {name: n.textContent, lines: n.getBoundingClientRect().height, hint: b.title, bottom: r.bottom};
        }),
        document.querySelector('.cv-device-box').closest('.cv-pane-scroll').getBoundingClientRect().bottom]);
      await page.screenshot({path: path.join(shots, `recorder_record_stage_${w}x${h}.png`)});
      eq(boxes[0].name, 'Ch 1, Ch 17 and\u00a047\u00a0more', `${w}×${h}`);
      assert(boxes[0].hint.startsWith('Ch 1, Ch 17, Ch 18, ') && boxes[0].hint.endsWith(', Ch 64'), boxes[0].hint);
      eq(boxes[4].name, 'Ch 5');
      // As high as a box of two names: two lines at most where the boxes are narrow.
      assert(boxes[0].lines <= 2 * boxes[4].lines + 0.5, `the names ${boxes[0].lines} px high, one line ${boxes[4].lines} px, at ${w}×${h}`);
      assert(boxes[7].bottom <= pane, `Ch 8 in view at ${w}×${h}: ${boxes[7].bottom} in ${pane}`);
    }
  }],

  ['Takes › Remap… over that input: its box names two and counts the rest, the track list takes the card\'s height', async () => {
    await page.locator('.cv-screen-head .cv-nav button', {hasText: /^Takes$/}).click();
    await page.locator('.cv-strip-tile', {hasText: 'Stage check'}).click();
    await page.locator('.cv-screen button', {hasText: /^Remap/}).click();
    await until(() => document.querySelectorAll('.cv-rec-remap .cv-rec-track').length === 16);
    try {
      for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
        await page.setViewportSize({width: w, height: h});
        const [first, list, body] = await page.evaluate(() => {
          const b = document.querySelector('.cv-rec-remap .cv-device-grid .cv-device-box');
          const l = document.querySelector('.cv-rec-remap .cv-rec-marker-rows');
          return [{name: b.querySelector('.cv-device-name').textContent, hint: b.title},
            {bottom: l.getBoundingClientRect().bottom, cut: l.scrollHeight > l.clientHeight + 1},
            document.querySelector('.cv-rec-remap').getBoundingClientRect().bottom];
        });
        const card = await box('.cv-strip-browser:has(> .cv-rec-remap)');
        assert(card.y >= 0 && card.y + card.height <= h, `the card at ${card.y} to ${card.y + card.height} px in ${h} at ${w}×${h}`);
        await page.screenshot({path: path.join(shots, `recorder_remap_stage_${w}x${h}.png`)});
        eq(first.name, 'Ch 1, Ch 17 and\u00a047\u00a0more', `${w}×${h}`);
        assert(first.hint.endsWith(', Ch 64'), first.hint);
        // Every track in view, or the list scrolls in the whole height the card gives it.
        assert(!list.cut || list.bottom >= body - 1, `the tracks cut at ${list.bottom} px in a card body to ${body} at ${w}×${h}`);
      }
    } finally {
      await page.keyboard.press('Escape');
      await until(() => !document.querySelector('.cv-rec-remap'));
    }
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
