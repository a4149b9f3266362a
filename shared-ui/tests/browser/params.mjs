// The parameter list in a real browser over a console a fake engine fills: a plug-in without
// an editor of its own listed in groups, a title written as markup shown as text, a slider
// drag sent quantised to its steps and shown until the hold ends, a menu pressed low opening
// upward, and a PNG of the list populated. Then the hand-drawn hover's page program, on the
// console's page and on a page of its own: rule twins, the events a pointer fires, the mark
// kept over a re-render.
// Usage: node params.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const markup = '<img src=x onerror=alert(1)>';
const sent = async () => {
  const mark = host.mark();
  host.send('sent?');
  await host.waitLine(/^sent done$/, 5000, mark);
  return host.lines.slice(mark).filter((l) => l.startsWith('sent {')).map((l) => JSON.parse(l.slice(5)));
};
// Asks until the drag's last command has reached the host: a loaded machine may take rounds.
const setsUntil = async (last) => {
  const found = [];
  for (const end = Date.now() + 15000; Date.now() < end;) {
    found.push(...(await sent()).filter((c) => c.SetParam).map((c) => c.SetParam));
    if (found.length && found.at(-1).value.Normalized === last) break;
  }
  return found;
};

let own = null;
const status = await run([
  ['a person opens the plug-in\'s slot from the Edit tab: its parameters under their groups', async () => {
    await host.waitLine(/^reveal$/);
    host.send('params');
    await until(() => document.body.innerText.includes('Connected to engine pid 4242'), null, 15000);
    // The host opened the slot in the Edit view already: the console first, seen to be shown,
    // so that what comes after is the Edit tab's doing and not the page before the clicks.
    await page.locator('.cv-view-console').click();
    await until(() => !document.querySelector('.cv-edit-view'));
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelectorAll('.cv-flat-pane .cv-pane-sec').length === 9, null, 10000);
    const captions = await page.locator('.cv-flat-pane .cv-device-caption').allTextContents();
    eq(captions.slice(0, 3).join('|'), 'Band 1|Band 2|Band 3', 'the unnamed group first, without a caption');
    const first = await page.locator('.cv-flat-pane .cv-pane-sec').first().locator('.cv-tile-caption').allTextContents();
    eq(first.join('|'), `Bypass|Mix|${markup}|Output`, 'the markup title as text');
    const band = await page.locator('.cv-flat-pane .cv-pane-sec').nth(1).locator('.cv-typed-field .cv-tile-caption').allTextContents();
    eq(band.join('|'), 'Gain|Freq|Q', 'the group key left out of the titles');
    eq(await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => i.getAttribute('src') === 'x').length), 0,
       'markup stayed text');
    await page.screenshot({path: path.join(shots, 'params_list.png')});
  }],

  ['a slider drag sends its position rounded to the parameter\'s steps and shows it until the hold ends', async () => {
    // The Edit view takes the pointer 300 ms after it opens.
    await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    await sent();
    const slider = page.locator('.cv-flat-pane .cv-typed-field:has(.cv-tile-caption:text-is("Mix")) + .cv-slide');
    await slider.scrollIntoViewIfNeeded();
    const box = await slider.boundingBox();
    const travel = box.width - 62;
    const x0 = box.x + 30 + travel * 0.5;
    const y = box.y + box.height / 2;
    // Every position the cap shows, in order (the mirror holds 0.5 all along).
    await page.evaluate(() => {
      window._cvCaps = [];
      const slide = [...document.querySelectorAll('.cv-flat-pane .cv-typed-field')]
        .find((f) => f.querySelector('.cv-tile-caption')?.textContent === 'Mix').nextElementSibling;
      const at = () => (slide.querySelector('.cv-slide-cap')?.getAttribute('style') || '').match(/\* ([0-9.]+)\)/)?.[1];
      window._cvCaps.push(at());
      new MutationObserver(() => {
        const v = at();
        if (v !== window._cvCaps.at(-1)) window._cvCaps.push(v);
      }).observe(slide, {subtree: true, childList: true, attributes: true});
    });
    await page.mouse.move(x0, y);
    await page.mouse.down();
    await until(() => document.querySelector('.cv-drag-overlay'));
    await page.mouse.move(x0 + travel * 0.23, y, {steps: 4});
    await page.mouse.up();
    const sets = await setsUntil(0.7);
    assert(sets.length > 0, 'the drag sent SetParam');
    for (const s of sets) {
      eq(s.id, 1);
      const v = s.value.Normalized;
      assert(Math.abs(v * 10 - Math.round(v * 10)) < 1e-9, `quantised to tenths: ${v}`);
    }
    eq(sets.at(-1).value.Normalized, 0.7);
    // The sent 0.7 shows over the mirror's 0.5 until the hold ends, then the mirror's again.
    await until(() => window._cvCaps.at(-1) === '0.5' && window._cvCaps.length > 1, null, 10000);
    const caps = await page.evaluate(() => window._cvCaps);
    eq(caps.at(-2), '0.7', `the held position before the mirror's: ${caps.join(' ')}`);
  }],

  ['a menu pressed in the lower half of the page opens upward, one higher up downward', async () => {
    // A Shape menu (five choices) placed first high, then low with more than the popup's own
    // 320 px of room below, where only the row's flag turns it upward.
    await until(() => document.querySelectorAll('.cv-flat-pane .cv-pick').length >= 8);
    const place = (want) => page.evaluate(([want]) => {
      const picks = [...document.querySelectorAll('.cv-flat-pane .cv-pick')];
      const pick = picks[4];
      let scroller = pick.parentElement;
      while (scroller && !(scroller.scrollHeight > scroller.clientHeight && getComputedStyle(scroller).overflowY !== 'visible'))
        scroller = scroller.parentElement;
      const r0 = pick.getBoundingClientRect();
      if (scroller) scroller.scrollTop += (r0.top + r0.height / 2) - want;
      const r = pick.getBoundingClientRect();
      return {y: r.top + r.height / 2, x: r.left + r.width / 2, bottom: r.bottom, inner: innerHeight};
    }, [want]);
    const opens = async (want) => {
      const at = await place(want);
      await page.mouse.click(at.x, at.y);
      // Placed once it is measured: shown then.
      await until(() => document.querySelector('.cv-flat-pane .popup-button-content')?.style.visibility === 'visible');
      const up = await page.evaluate(() => document.querySelector('.cv-flat-pane .popup-button-content').classList.contains('open-up'));
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 5);
      await until(() => !document.querySelector('.cv-flat-pane .popup-button-content'));
      return {up, at};
    };
    const high = await opens(200);
    assert(high.at.y < high.at.inner / 2, `pressed high: ${JSON.stringify(high.at)}`);
    eq(high.up, false, 'pressed high, it opens downward');
    const low = await opens(440);
    assert(low.at.y > low.at.inner / 2 && low.at.inner - low.at.bottom > 320, `pressed low with room below: ${JSON.stringify(low.at)}`);
    eq(low.up, true, `pressed low, it opens upward: ${JSON.stringify(low.at)}`);
  }],

  ['the console\'s page has the hover program, and its :hover rules their twins', async () => {
    eq(await page.evaluate(() => typeof window._cvHoverAt), 'function');
    const twins = await page.evaluate(() => {
      let n = 0;
      const walk = (list) => {
        let rules;
        try { rules = list.cssRules; } catch (e) { return; }
        for (let i = 0; i < rules.length; ++i) {
          const r = rules[i];
          if (r.selectorText === undefined) { if (r.cssRules) walk(r); continue; }
          if (r.selectorText.includes(':hover'))
            n += rules[i + 1]?.selectorText === r.selectorText.split(':hover').join('.cv-hover') ? 0 : 1000;
          if (r.selectorText.includes('.cv-hover')) n += 1;
        }
      };
      for (const s of document.styleSheets) walk(s);
      return n;
    });
    assert(twins > 0 && twins < 1000, `every :hover rule followed by its twin: ${twins}`);
  }],

  ['the hover program on a page of its own: twins once, inside @media, none for a later sheet', async () => {
    const mark = host.mark();
    host.send('hover-js');
    const program = JSON.parse((await host.waitLine(/^hover-js /, 5000, mark)).slice(9));
    own = await browser.context.newPage();
    await own.setContent(`<style>
      .a:hover { color: rgb(255, 0, 0); }
      .b:hover .c:hover { color: blue; }
      @media (min-width: 1px) { .d:hover { color: green; } .e { color: black; } }
      </style>
      <div class="a" id="a" style="position:fixed;left:0;top:0;width:100px;height:100px">
        <div id="inner" style="width:50px;height:50px"></div></div>`);
    const rules = () => own.evaluate(() => {
      const out = [];
      const walk = (l, pre) => {
        for (const r of l.cssRules)
          if (r.selectorText !== undefined) out.push(pre + r.selectorText);
          else if (r.cssRules) walk(r, pre + '@ ');
      };
      walk(document.styleSheets[0], '');
      return out.join('|');
    });
    await own.evaluate(program);
    const twinned = '.a:hover|.a.cv-hover|.b:hover .c:hover|.b.cv-hover .c.cv-hover|@ .d:hover|@ .d.cv-hover|@ .e';
    eq(await rules(), twinned, 'twins right after their rules, both parts, inside the media rule');
    await own.evaluate(program);
    eq(await rules(), twinned, 'installed again: no second twins');
    await own.evaluate(() => {
      const s = document.createElement('style');
      s.textContent = '.f:hover { color: red; }';
      document.head.appendChild(s);
    });
    await own.evaluate(program);
    eq(await own.evaluate(() => [...document.styleSheets[1].cssRules].map((r) => r.selectorText).join('|')), '.f:hover',
       'a sheet added later gets none');
  }],

  ['the hover program fires a pointer\'s events in order and keeps its mark over a re-render', async () => {
    await own.evaluate(() => {
      window.log = [];
      for (const t of ['pointerover', 'pointerenter', 'pointerout', 'pointerleave', 'mouseover', 'mouseenter', 'mouseout', 'mouseleave'])
        document.addEventListener(t, (e) => {
          const kind = e instanceof PointerEvent ? `${e.pointerType}${e.pointerId}${e.isPrimary ? 'p' : ''}` : 'm';
          window.log.push(`${e.type}:${e.target.id || e.target.tagName}:${kind}:${e.bubbles ? 'b' : '-'}:${e.clientX},${e.clientY}`);
        }, true);
    });
    const take = () => own.evaluate(() => window.log.splice(0).join(' '));
    await own.evaluate(() => window._cvHoverAt(10, 10));
    eq(await take(), ['pointerover:inner:mouse1p:b:10,10', 'mouseover:inner:m:b:10,10',
                      'pointerenter:HTML:mouse1p:-:10,10', 'mouseenter:HTML:m:-:10,10',
                      'pointerenter:BODY:mouse1p:-:10,10', 'mouseenter:BODY:m:-:10,10',
                      'pointerenter:a:mouse1p:-:10,10', 'mouseenter:a:m:-:10,10',
                      'pointerenter:inner:mouse1p:-:10,10', 'mouseenter:inner:m:-:10,10'].join(' '));
    eq(await own.evaluate(() => getComputedStyle(document.getElementById('a')).color), 'rgb(255, 0, 0)', 'the twin applies');
    await own.evaluate(() => window._cvHoverAt(70, 70));
    eq(await take(), ['pointerout:inner:mouse1p:b:70,70', 'mouseout:inner:m:b:70,70',
                      'pointerleave:inner:mouse1p:-:70,70', 'mouseleave:inner:m:-:70,70',
                      'pointerover:a:mouse1p:b:70,70', 'mouseover:a:m:b:70,70'].join(' '));
    eq(await own.evaluate(() => document.getElementById('inner').className), '', 'left: unmarked');
    // A re-render writes the class afresh: the mark comes back.
    await own.evaluate(() => { document.getElementById('a').className = 'a'; });
    await own.waitForFunction(() => document.getElementById('a').classList.contains('cv-hover'), null, {timeout: 5000});
    await own.evaluate(() => window._cvHoverAt());
    eq(await take(), ['pointerout:a:mouse1p:b:0,0', 'mouseout:a:m:b:0,0',
                      'pointerleave:a:mouse1p:-:0,0', 'mouseleave:a:m:-:0,0',
                      'pointerleave:BODY:mouse1p:-:0,0', 'mouseleave:BODY:m:-:0,0',
                      'pointerleave:HTML:mouse1p:-:0,0', 'mouseleave:HTML:m:-:0,0'].join(' '),
       'switched off: out of the innermost, leaving each, innermost first');
    eq(await own.evaluate(() => document.querySelectorAll('.cv-hover').length), 0);
    await own.close();
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
