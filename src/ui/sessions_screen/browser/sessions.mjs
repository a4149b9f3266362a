// The Sessions screen in Chromium against HttpShell, reached from the top bar's tab: a picked
// file's info block once its answer arrives, a session named with markup shown as text, a
// partial Load of three picked strips, the backdrop kept by a touch tap and closed by a mouse
// click, the hints of Save and Load gone under their questions, Edit scope and Save partial over
// 40 strips with every choice in reach and every name whole at three window sizes, Save kept in
// its place with a pick and without, PNGs of the screen, of the questions and of the dialog.
// Usage: node sessions.mjs <ui_sessions_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} =
    await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1280, height: 800}});
const dialogs = [];
page.on('dialog', (d) => {
  dialogs.push(d.message());
  d.dismiss();
});
await page.goto(url);
await page.waitForSelector('.cv-view-sessions');
await page.click('.cv-view-sessions');
await page.waitForSelector('.cv-screen[data-cv-view=Sessions] .cv-strip-inline');

const sentOf = (mark, kind) =>
    host.since(mark).filter((l) => l.startsWith('sent ')).map((l) => JSON.parse(l.slice(5)))
        .filter((c) => c[kind] !== undefined).map((c) => c[kind]);
const tile = (name) => page.locator('.cv-strip-inline .cv-strip-tile', {hasText: name}).first();
const modal = '.cv-strip-modal.cv-partial';
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
// What keeps a person from the dialog's choices, as lines: the panel past the window or on the
// bottom bar; a button off the panel, or not the one pressed at its middle, once the pane it
// scrolls in (if any) is scrolled to it; a tile's name or sub line cut.
const outOfReach = () => page.evaluate((sel) => {
  const faults = [];
  const panel = document.querySelector(`${sel} .cv-strip-browser`);
  const bar = document.querySelector('.cv-bottom').getBoundingClientRect();
  const p = panel.getBoundingClientRect();
  if (p.top < 0 || p.left < 0 || p.right > innerWidth || p.bottom > bar.top)
    faults.push(`the panel at ${Math.round(p.top)}..${Math.round(p.bottom)} px, the bottom bar at ${Math.round(bar.top)}`);
  for (const b of panel.querySelectorAll('button')) {
    b.scrollIntoView({block: 'nearest', inline: 'nearest'});
    const r = b.getBoundingClientRect();
    const what = `"${b.textContent.trim() || b.getAttribute('title') || b.className}" at ${Math.round(r.top)} px`;
    if (r.top < p.top - 0.5 || r.bottom > p.bottom + 0.5 || r.left < p.left - 0.5 || r.right > p.right + 0.5) {
      faults.push(`off the panel: ${what}`);
      continue;
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === b || b.contains(hit))) faults.push(`covered: ${what} under ${hit?.className}`);
  }
  for (const t of panel.querySelectorAll('.cv-strip-tile-name, .cv-strip-tile-sub'))
    if (t.scrollWidth > t.clientWidth + 1) faults.push(`cut: "${t.textContent}" in ${t.clientWidth} px`);
  return faults;
}, modal);

const status = await run([
  ['a session named with markup reads as text', async () => {
    const names = await page.locator('.cv-strip-inline .cv-strip-tile-name').allTextContents();
    eq(names.includes('<img src=x onerror=alert(1)>'), true, names.join('|'));
    eq(await page.locator('.cv-strip-inline .cv-strip-tiles img[src=x]').count(), 0);
    eq(dialogs.length, 0);
  }],
  ['a picked file shows its block once the answer arrives, and keeps it', async () => {
    // Every file of the fixture reads as the desk does, so the open session's block (Sunday's,
    // shown before the click) has the same first line as Monday's: only Monday's verdict line
    // tells them apart. Between the two there is no block while Monday is read.
    const want = ['4 channels \u00b7 recalls everything that matches here',
                  'Load: Switches seamlessly: 1 channel change'];
    // Every state of the block from the click on, in the page's own order.
    await page.evaluate(() => {
      const now = () => JSON.stringify({
        pick: [...document.querySelectorAll('.cv-strip-inline .cv-strip-tile.selected')].map((n) => n.textContent),
        lines: [...document.querySelectorAll('.cv-session-info .cv-session-status')].map((n) => n.textContent),
      });
      window.cvBlocks = [now()];
      new MutationObserver(() => {
        const b = now();
        if (b !== window.cvBlocks.at(-1)) window.cvBlocks.push(b);
      }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
    });
    const m = host.mark();
    await tile('Monday').click();
    await host.waitLine(/^sent .*PeekSession.*Shows\/Monday/, 5000, m);
    const monday = JSON.stringify({pick: ['Monday'], lines: want});
    await page.waitForFunction((b) => window.cvBlocks.includes(b), monday);
    // The file list is asked for again every 3 s; the block stays through the answer. The
    // next ask after it comes once that answer has been carried out and drawn.
    await host.waitLine(/^sent .*ListFiles/, 10000, host.mark());
    await host.waitLine(/^sent .*ListFiles/, 10000, host.mark());
    const blocks = await page.evaluate(() => window.cvBlocks);
    eq(JSON.stringify(blocks.slice(blocks.indexOf(monday))), JSON.stringify([monday]), blocks.join('\n'));
    eq(sentOf(m, 'PeekSession').length, 1, 'Monday is read once');
    await page.screenshot({path: path.join(shots, 'sessions-screen.png')});
  }],
  ['the question Save or Load asks has no hint of theirs under it', async () => {
    for (const [label, title] of [['Save', 'Replace Monday?'], ['Load', 'Load Monday?']]) {
      const b = page.locator('.cv-session-actions button', {hasText: new RegExp(`^${label}$`)});
      await page.mouse.move(640, 780);
      await b.hover();
      await page.waitForFunction(() => document.querySelector('.tooltip')?.style.opacity === '1');
      await b.click();
      await page.waitForFunction((t) => document.querySelector('.alert-card .alert-title')?.textContent === t, title);
      const tip = await page.evaluate(() => {
        const t = document.querySelector('.tooltip');
        return [getComputedStyle(t).opacity, t.getAnimations().length];
      });
      await page.screenshot({path: path.join(shots, `sessions-${label.toLowerCase()}-question.png`)});
      await page.keyboard.press('Escape');
      await page.waitForSelector('.alert-card', {state: 'detached'});
      // Gone at once, not fading out under the question.
      eq(tip, ['0', 0], label);
    }
  }],
  ['a partial Load of three picked strips sends exactly that scope', async () => {
    await page.click('.cv-session-actions button:has-text("Load partial")');
    await page.waitForSelector(`${modal} .cv-strip-tile.selected`);
    await page.click(`${modal} .cv-strip-pick-row button:has-text("None")`);
    for (const name of ['1  Vox', '3  Gtr', '4  Keys'])
      await page.click(`${modal} .cv-strip-tile:has-text("${name}")`);
    // Each click's render comes back from the UI process: wait for the third.
    await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 3,
                               `${modal} .cv-strip-tile.selected`, {timeout: 5000});
    await page.screenshot({path: path.join(shots, 'sessions-partial.png')});
    const m = host.mark();
    await page.click(`${modal} .cv-strip-go`);
    await host.waitLine(/^sent .*LoadPartial/, 5000, m);
    const load = sentOf(m, 'LoadPartial')[0];
    eq(load.path, 'Shows/Monday');
    eq(JSON.stringify(load.scope.strips.map((s) => s[0])), JSON.stringify([1, 3, 4]));
    await page.waitForSelector(modal, {state: 'detached'});
  }],
  ['a touch tap on the backdrop keeps the dialog; a mouse click closes it', async () => {
    await page.click('.cv-session-actions button:has-text("Load partial")');
    await page.waitForSelector(`${modal} .cv-strip-browser`);
    await page.touchscreen.tap(4, 796);
    await page.waitForTimeout(150);
    eq(await page.locator(modal).count(), 1);
    // The dimmed page takes a press once the dialog has been up 300 ms.
    await page.waitForSelector(`${modal}[data-cv-armed]`);
    await page.mouse.click(4, 796);
    await page.waitForSelector(modal, {state: 'detached'});
  }],
  ['Edit scope and Save partial over 40 strips: every choice in reach, every name whole', async () => {
    host.send('band');
    await tile('Tuesday').waitFor();
    await tile('Tuesday').click();
    await until(() => document.querySelector('.cv-session-info .cv-session-status')?.textContent.startsWith('40 channels'));
    const tiles = (sub) => until(([sel, sub]) => {
      const t = [...document.querySelectorAll(`${sel} .cv-strip-tile`)];
      return t.length === 40 && t.every((e) => e.querySelector('.cv-strip-tile-sub')?.textContent === sub);
    }, [modal, sub]);
    const faults = [];
    for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
      await page.setViewportSize({width: w, height: h});
      for (const [button, sub, shot] of [['Edit scope', 'same strip', 'edit-scope'], ['Save partial', 'in Tuesday', 'save-partial']]) {
        await page.locator('.cv-strip-inline button', {hasText: new RegExp(`^${button}$`)}).click();
        await tiles(sub);
        // In reach once the card takes presses, 300 ms after it showed.
        await page.waitForSelector(`${modal}[data-cv-armed]`);
        await page.screenshot({path: path.join(shots, `sessions-${shot}_${w}x${h}.png`)});
        faults.push(...(await outOfReach()).map((f) => `${button} at ${w}×${h}: ${f}`));
        await page.keyboard.press('Escape');
        await page.waitForSelector(modal, {state: 'detached'});
      }
    }
    eq(faults.join('\n'), '');
    await page.setViewportSize({width: 1280, height: 800});
  }],
  ['Save keeps its place with a pick and its status line, and without them', async () => {
    const save = page.locator('.cv-session-actions button', {hasText: /^Save$/});
    const status = '.cv-strip-inline .cv-strip-side > .cv-session-status';
    await page.waitForSelector(status);
    const picked = await save.boundingBox();
    await page.click('.cv-strip-inline .cv-strip-path button:has-text("The top folder")');
    await page.waitForSelector(status, {state: 'detached'});
    eq(await save.isEnabled(), true, 'the name still there');
    eq((await save.boundingBox()).y, picked.y);
  }],
]);
await browser.close();
process.exit(status);
