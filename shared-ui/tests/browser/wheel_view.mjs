// A wheel gesture belongs to where it started, in a real browser on the Stock EQ page of Kick
// in a short window: scrolling the view past a knob leaves the knob alone and sends nothing; a
// gesture started over the knob turns it.
// Usage: node wheel_view.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';
import {stagePages} from './stage_pages.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1024, height: 500}});
await page.goto(url);
const {until, sentStrips, stageRow, openKick} = stagePages(page, host);
const cdp = await browser.context.newCDPSession(page);

const status = await run([
  ['a scroll that starts on the view passes over a knob; a wheel started on the knob turns it', async () => {
    await openKick();
    await stageRow('E').click();
    await until(() => document.querySelector('.cv-rotary'));
    await sentStrips();
    await until(() => !document.querySelector('.notification-toast'), null, 10000);
    // The view that scrolls, a knob in it, and a point above the knob on the view itself, not
    // on a control. A knob below the view's foot is first scrolled up to it, so it shows with
    // the rest of the scroll still to go.
    const probe = await page.evaluate(() => {
      const scrolls = (e) => e.scrollHeight > e.clientHeight + 40 && /auto|scroll/.test(getComputedStyle(e).overflowY);
      for (const k of document.querySelectorAll('.cv-rotary')) {
        let v = k.parentElement;
        while (v && !scrolls(v)) v = v.parentElement;
        if (!v) continue;
        const below = k.getBoundingClientRect().bottom - Math.min(v.getBoundingClientRect().bottom, innerHeight);
        if (below > 0) v.scrollTop += Math.ceil(below);
        const kb = k.getBoundingClientRect(), vb = v.getBoundingClientRect();
        const mid = document.elementFromPoint(kb.left + kb.width / 2, kb.top + kb.height / 2);
        if (!mid || !k.contains(mid)) continue;  // covered
        const room = v.scrollHeight - v.clientHeight - v.scrollTop;
        const x = kb.left + kb.width / 2;
        for (let y = kb.top - 8; y > Math.max(vb.top, kb.top - room) + 8; y -= 4) {
          const at = document.elementFromPoint(x, y);
          if (at && v.contains(at) && !at.closest('.cv-rotary, button, input, svg, [class*="graph"], .cv-fader')) {
            v.classList.add('cv-test-view');
            k.classList.add('cv-test-knob');
            return {x, y, caption: k.innerText};
          }
        }
      }
      return null;
    });
    assert(probe, 'a scrolling view with a knob below a point on the view');
    const knobText = () => page.evaluate(() => document.querySelector('.cv-test-knob').innerText);
    const overKnob = () => page.evaluate(([x, y]) =>
      !!document.elementFromPoint(x, y)?.closest('.cv-test-knob'), [probe.x, probe.y]);
    const before = await knobText();
    // Scrolled by 10 px a notch until the knob's centre reaches the pointer.
    const notches = await page.evaluate((y) => {
      const b = document.querySelector('.cv-test-knob .cv-rotary-dial, .cv-test-knob svg, .cv-test-knob')
          .getBoundingClientRect();
      return Math.ceil((b.top + b.height / 2 - y) / 10);
    }, probe.y);
    await page.mouse.move(probe.x, probe.y);
    assert(!(await overKnob()), 'the scroll starts on the view');
    const top = await page.evaluate(() => document.querySelector('.cv-test-view').scrollTop);
    // Stamped 10 ms apart, however late they arrive: one gesture.
    const t0 = Date.now() / 1000;
    for (let i = 0; i < notches; ++i)
      await cdp.send('Input.dispatchMouseEvent', {type: 'mouseWheel', x: probe.x, y: probe.y, deltaX: 0,
                                                  deltaY: 10, timestamp: t0 + i * 0.01});
    await until((t) => document.querySelector('.cv-test-view').scrollTop > t, top);
    await host.sync();
    assert(await overKnob(), 'the scroll brought the knob under the pointer');
    await page.screenshot({path: path.join(shots, 'wheel_view_scrolled.png')});
    eq(await sentStrips(), []);
    eq(await knobText(), before);
    // The pointer moves onto the knob: a new gesture, the knob's own.
    await page.mouse.move(probe.x + 1, probe.y + 4);
    await page.mouse.wheel(0, -10);
    // The page sends a wheel on its next frame, so its command may reach the host after the
    // first question: asked until it comes.
    const sent = [];
    for (const end = Date.now() + 5000; !sent.length && Date.now() < end;) sent.push(...(await sentStrips()));
    assert(sent.length > 0, 'a wheel started over the knob turns it');
  }],
]);
await browser.close();
await host.stop();
process.exit(status);

