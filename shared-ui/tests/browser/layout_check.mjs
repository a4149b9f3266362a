// Every screen and tab, every top-bar mode, the popups, cards, prompts and questions each
// screen's own buttons open, and the lock, reached through the console's own navigation over a
// populated console (16 named strips with inserts and outputs, soft controls mapped, takes, a
// saved session), at the window sizes people use, and the Edit screen's pages in a short window
// too: fails, naming the element, where text runs past its box or is cut or covered or lies on a
// graph's spectrum without a patch of its own, a control (a knob, a mode's tap target too) is
// covered at its middle, cut or out of reach without a scroll container or in one that leaves
// the room under it empty, or under a scroll bar drawn over its pane, or runs under the bottom bar, a card runs to the window's edge (its
// margin gone, the page dimmed round it no more), a bar is out of its place or height
// (the top bar takes a second row or grows, the bottom bar is not whole at the window's foot or
// a panel covers it), the page tabs step aside for a mode's panel the top bar holds them
// beside, a graph's curve is drawn in its plot's colour, or a page scrolls sideways. A PNG of
// each screen at each size into the folder given (the review set). A new screen joins by one
// line in SCREENS. With --desktop the same walk runs in the desktop window (WebKitGTK under the
// X server of the test, its menu bar included in the window's size) over the desktop's host
// program.
// Usage: node layout_check.mjs <layout host executable> [--desktop] <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, openHost, shotFolder, scaled} from './harness.mjs';
import {openDesktop} from './desktop_page.mjs';

const SIZES = [[1024, 768], [1280, 800], [1600, 1000]];
// A short window (a laptop's browser with its bars, a tablet on its side): the screens whose
// pages scroll in place of shrinking below what reads still fit it.
const SHORT = {size: [1024, 500], screens: /^edit_/};

// Where text may end in an ellipsis, and why.
const ELLIPSIS_OK = [
  ['.cv-name-text, .cv-session-name .label, .cv-strip-tile-name, .cv-strip-group-head:not(.none) .cv-strip-group-name', 'a name a person gives, of any length (the Strip tile\'s "None selected" is the console\'s own and stands whole)'],
  ['.cv-level-row > .label', 'a port row: device, port and strip names of any length'],
  ['.cv-insert > .label, .cv-automix-cell > .label', 'a stage row, named also by its letter; plug-in names of any length'],
  ['.cv-device-sub', 'a tile\'s one-line summary of what its page shows in full'],
].map(([sel]) => sel);
// Where text may end in an ellipsis after the lines its holder's line clamp gives it, and why
// (a cut on an earlier line, the holder not filled, is a fault still).
const CLAMP_OK = [
  ['.cv-soft > button > .label', 'a soft control\'s caption: under its action a strip\'s name of any length ("Sel · Overhead R" in a tablet\'s 60 px column)'],
  ['.cv-cell.strip > .tag', 'a picker cell\'s small text: a strip\'s name of any length, or the Solo and Oscillator cells\' hints, each whole in the cell\'s tooltip'],
].map(([sel]) => sel);
// A strip's name as the console makes it ("Ch 10") or as short stands whole in its name cells
// from this width up, 16 strips across.
const NAME_WHOLE = {sel: '.cv-name-text', chars: 5, from: 1280};
// A session's name of a few words ("• Friday late show") stands whole in the top bar at every
// size walked, whichever strip the Strip tile names.
const SESSION_WHOLE = {sel: '.cv-top .cv-session-name .label', chars: 20};
// Where a word may break inside, up to which window width, and why.
const BROKEN_OK = [
  ['.cv-soft-column .cv-soft', 1024, 'the mapping band\'s 16 columns at a tablet\'s width leave a caption 41 px: a longer word breaks, as a smaller type would not read'],
].map(([sel, upTo]) => [sel, upTo]);

// The walk in groups of screens, each a test of its own (--group NAME) so that they run side by
// side, within their time in a sanitizer build too, and a failure names its group: a screen
// belongs to the first group whose pattern takes it. The build names every group it runs
// (--groups a,b,…): a group it leaves out, or one it names that is not here, fails the walk, so
// no screen drops out of it unseen.
const GROUPS = [
  // Every card's checks of its first moments and its release (card_<look>, below), in two
  // halves.
  ['cards', /^card_(add_strips|benchmark_popup|patch_popup|inputs_popup|save_as|strip_.*|copy_scope|edit_.*)$/],
  // ... the questions of the Edit and Layout pages, then the rest and the name prompts ...
  ['cards_asked', /^card_ask_(edit|layout|control|soft|template)_.*$/],
  ['cards_asked_more', /^card_(ask_.*|session_rename|session_new_folder|recorder_takes_(new_folder|go_to))$/],
  ['cards_more', /^card_/],
  ['console', /^(console.*|mode_.*|session_menu|save_as|strip_.*|copy_scope|clock_menu|notifications|lock)$/],
  ['edit_opens', /^(edit_input_(source|tap|inputs|add|patch_strips)|edit_outputs_(patch|tap)|edit_automix_group|ask_edit_.*|patch_popup)$/],
  ['edit', /^edit_.*$/],
  ['layout', /^(layout_.*|add_strips|ask_layout_.*)$/],
  ['layout_pages', /^(control_.*|ask_control_.*|ask_soft_.*|template_.*|ask_template_.*)$/],
  ['sessions', /^(sessions|session_.*|ask_session_.*)$/],
  ['settings', /^(recorder_.*|ask_recorder_.*|settings_.*|benchmark_popup|inputs_popup|ask_settings_.*|delay_group_.*|ask_perf_.*)$/],
];
const groupOf = (name) => GROUPS.find(([, re]) => re.test(name))?.[0];

const desktop = process.argv.includes('--desktop');
// --channels 64: the console of 64 channels, its third layer shown ("Ch 17" on), over the
// screens whose look the channels' count changes; PNGs named with the count.
const option = (flag) => {
  const at = process.argv.indexOf(flag);
  return at < 0 ? undefined : process.argv[at + 1];
};
const channels = Number(option('--channels') ?? 16);
const group = option('--group');
const named = option('--groups')?.split(',');
const WITH_VALUE = ['--channels', '--group', '--groups'];
const [exe, folder] = process.argv.slice(2).filter((a, i, all) => a !== '--desktop' && !WITH_VALUE.includes(a) && !WITH_VALUE.includes(all[i - 1]));
if (group !== undefined) {
  const ours = GROUPS.map(([g]) => g);
  if (!named || ours.join(',') !== [...named].join(',') || !ours.includes(group)) {
    console.log(`the walk's groups are ${ours.join(', ')}; the build runs ${named?.join(', ') ?? 'none named'} and asked for "${group}"`);
    process.exit(1);
  }
}
const MANY_SCREENS = /^(console|console_faders|console_outputs|console_stock|layout_strips|layout_patch_input|layout_patch_output|recorder_record|settings_performance|notifications)$/;
const shots = shotFolder(folder);
const {host, url, browser, page} = desktop ? openDesktop(exe)
    : await openHost(await loadPlaywright(), exe, [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
// The page's waits, scaled by the build's slowdown (a sanitizer's). After a step failed, the
// steps that close what it opened wait 3 s at most each, that too scaled (30 s under
// ThreadSanitizer, whose host answers that much slower): where the page no longer answers as
// the walk expects, each would wait its whole bound, and a group outlived its test's time
// without naming the screen that failed.
let closing = false;
const bound = (ms) => scaled(closing ? Math.min(ms, 3000) : ms);
const until = (fn, arg, timeout = 10000) => page.waitForFunction(fn, arg, {timeout: bound(timeout)});
page.setDefaultTimeout(bound(10000));

// The navigation steps.
const top = (cls) => async () => {
  await page.locator(`.cv-top button.cv-view-${cls}`).click();
  await until((c) => document.querySelector(`.cv-top button.cv-view-${c}`)?.classList.contains('toggled'), cls);
};
const tab = (label) => async () => {
  const words = new RegExp(`^${label.replace(/ /g, '\\s+')}$`);
  await page.locator('.cv-screen-head .cv-nav button, .cv-seg button').filter({hasText: words}).first().click();
  await until((l) => [...document.querySelectorAll('button.toggled')].some((e) => e.textContent.replace(/\s+/g, ' ') === l), label);
};
const view = (title) => async () => {
  await page.locator(`.cv-layer-head button[title="${title}"]`).click();
};
// A row of the Edit screen's strip column, by its letter or number.
const row = (no) => async () => {
  await page.locator('.cv-edit .cv-strip.expanded .cv-insert', {has: page.locator('.cv-insert-no', {hasText: new RegExp(`^${no}$`)})}).click();
};
// The Edit screen's strip, by a tap on its name in the name row.
const pick = (name) => async () => {
  await page.locator('.cv-edit-view .cv-name-row .cv-name', {hasText: name}).first().click();
  await until((n) => document.querySelector('.cv-edit .cv-strip.expanded .cv-name')?.textContent.includes(n), name);
};
// The Edit screen's strip column, its level column's Mute and the page beside them stand where
// they stood for the first of these strips, whatever each one's outputs and tags hold: a click
// aimed at Mute on one strip meets Mute on the next.
const sameColumn = (...names) => async () => {
  const at = [];
  for (const n of names) {
    await pick(n)();
    at.push([n, await page.evaluate(() => {
      const span = (sel) => {
        const r = document.querySelector(sel)?.getBoundingClientRect();
        return r ? `${Math.round(r.left)}–${Math.round(r.right)}` : 'none';
      };
      return `column ${span('.cv-edit > .cv-strip.expanded')}, Mute ${span('.cv-edit > .cv-strip-level .cv-solo-mute > :last-child')}, page from ${span('.cv-edit > .cv-editor').split('–')[0]}`;
    })]);
  }
  const moved = at.filter(([, a]) => a !== at[0][1]);
  if (moved.length) throw new Error(`the strip column moves between strips: ${at.map(([n, a]) => `${n}: ${a}`).join('; ')}`);
};
// A click on the first element of a selector holding a text; the step names its target, so a
// card's checks can find its opener.
const click = (sel, text) => Object.assign(async () => {
  const l = text ? page.locator(sel, {hasText: text}) : page.locator(sel);
  await l.first().click();
}, {target: {sel, text}});
// The click that opens a card, marked for the card's checks (below); `stays`: a card closed only
// by its own controls and Escape, which a click beside it leaves up.
// `tap`: a prompt, opened by a finger too (below).
const opens = (step, {stays = false, tap = false} = {}) => Object.assign(step, {opens: {stays, tap}});
const key = (k) => async () => {
  await page.keyboard.press(k);
};
// The theme, by the top bar's button.
const theme = (want) => async () => {
  if (await page.evaluate((w) => document.body.classList.contains(w), want)) return;
  await page.locator('.cv-top .cv-theme button').click();
  await until((w) => document.body.classList.contains(w), want);
};
const gone = (sel) => Object.assign(async () => {
  await until((s) => !document.querySelector(s), sel);
}, {gone: sel});
const appear = (sel) => async () => {
  await until((s) => !!document.querySelector(s), sel);
};
// The strip files menu's tile in the top bar, by a button's label.
const tile = (label) => click('.cv-top .cv-strip-group button', new RegExp(`^${label}$`));
// A row of Layout › Strips, by the strip's name.
const listRow = (name) => click('.cv-channel-row', name);
// A top-bar mode: its panel shown, and ended by Escape.
const panel = '.cv-top .cv-copy-panel';
const endMode = [key('Escape'), gone(panel)];
// A button of a scope by its whole label.
const press = (scope, label) => click(`${scope} button`, label instanceof RegExp ? label : new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`));
// Closing what a step opened: a popup or a card by Escape, a card by its Close (the last button
// of its head row) or by a click beside it (below), a question by Escape (its Cancel).
const closePopup = [key('Escape'), gone('.popup-button-content')];
const closeCard = [key('Escape'), gone('.cv-strip-modal')];
const closeByClose = [click('.cv-strip-modal .cv-strip-path > button:last-child'), gone('.cv-strip-modal')];
const closePrompt = [key('Escape'), gone('.cv-strip-prompt:not(.hidden)')];
const noAnswer = [key('Escape'), gone('.alert-background')];
const asked = appear('.alert-background');
const popupUp = appear('.popup-button-content');
const cardUp = appear('.cv-strip-modal');
// A mouse click on the dimmed page beside a card (on the first of its sides with room): it
// closes the cards that close so, and leaves the others up (`stays`).
const clickBeside = async (armed) => {
  // A card that closes so takes a press beside it once it has been up 300 ms.
  if (armed) await appear('.cv-strip-modal[data-cv-armed]')();
  const at = await page.evaluate(() => {
    const scrim = document.querySelector('.cv-strip-modal');
    let card = scrim?.firstElementChild;
    // (past a wrapper that takes no box of its own)
    while (card && getComputedStyle(card).display === 'contents') card = card.firstElementChild;
    if (!card) return null;
    const s = scrim.getBoundingClientRect(), c = card.getBoundingClientRect();
    const midX = (c.left + c.right) / 2, midY = (c.top + c.bottom) / 2;
    const tries = [[(s.left + c.left) / 2, midY], [(c.right + s.right) / 2, midY], [midX, (c.bottom + s.bottom) / 2], [midX, (s.top + c.top) / 2]];
    return tries.map(([x, y]) => [Math.round(x), Math.round(y)]).find(([x, y]) => document.elementFromPoint(x, y) === scrim) ?? null;
  });
  if (!at) throw new Error('no room beside the card for a click');
  await (desktop ? page.pointerAt(at[0], at[1], true) : page.mouse.click(at[0], at[1]));
  return at;
};
const besideCard = async () => {
  const at = await clickBeside(true);
  await until(() => !document.querySelector('.cv-strip-modal'), null, 3000).catch(() => {
    throw new Error(`the card stays up after a click beside it at ${at.join(', ')}`);
  });
};
const closeBeside = [besideCard];
const CARD_STEPS = new Set([...closeCard, ...closeByClose, ...closeBeside]);
// ... and a card closed only by its own controls and Escape, up still after it.
const stays = async () => {
  const at = await clickBeside(false);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  if (!await page.evaluate(() => !!document.querySelector('.cv-strip-modal'))) throw new Error(`a click beside the card at ${at.join(', ')} closed it`);
};
// Settled: three ticks of 100 ms with no change of the page's markup, which the top bar's clock
// leaves between its seconds; where a live meter never rests, `most` ticks at most. With `meters`
// a meter's own changes do not count (a card's checks wait for what a press did in it).
const settle = (most, meters = true, at = page) => at.evaluate(([most, meters]) => new Promise((resolve) => {
  let quiet = 0, left = most;
  const live = (n) => !meters && (n.nodeType === 1 ? n : n.parentElement)?.closest('[class*="meter"], [class*="cv-level"]');
  const o = new MutationObserver((records) => { if (records.some((r) => !live(r.target))) quiet = 0; });
  o.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  const tick = () => (++quiet >= 3 || --left <= 0 ? (o.disconnect(), resolve()) : setTimeout(tick, 100));
  setTimeout(tick, 100);
}), [most, meters]);

// Every card the walk opens, in each window at each size, takes no press, beside it or in it,
// until it has been shown 300 ms, and closes only on a press and its release both beside it:
// a double click on its opener, its second press on the card just shown (or beside it), leaves
// it open and unchanged from a single click's; a click beside it 150 ms after it showed does
// nothing, one 400 ms after closes it (or leaves up a card that does not close so); a press
// beside it let go on it leaves it open. The page notes when the card's dimmed page came into
// the document and, at each press, how long before: a press the machine held back past the
// card's first 300 ms (the second half of a double click, the click at 150 ms) says nothing of
// the rule, and that try is made again.
const NOTE_CARDS = () => {
  window.__cvCards ??= (() => {
    const r = {shown: null, presses: []};
    let last = null;
    new MutationObserver(() => {
      const s = [...document.querySelectorAll('.cv-strip-modal[data-cv-card], .alert-background[data-cv-card], .cv-strip-prompt[data-cv-card]')].pop() ?? null;
      if (s !== last) {
        last = s;
        r.shown = s ? performance.now() : null;
      }
    }).observe(document.body, {childList: true, subtree: true});
    addEventListener('pointerdown', () => {
      const now = performance.now();
      r.presses.push({at: now, since: r.shown === null ? null : now - r.shown});
    }, true);
    return r;
  })();
  window.__cvCards.presses = [];
};
const noted = () => page.evaluate(() => window.__cvCards);
// The card's state as a person reads it: the topmost card's elements, their classes (a pick's
// "selected", a tick), fields' values and texts, a meter's own left out; in the page `at` (the
// desktop window's overlay, for a question).
const cardState = (at = page) => at.evaluate(() => {
  const scrim = [...document.querySelectorAll('.cv-strip-modal[data-cv-card], .alert-background[data-cv-card], .cv-strip-prompt[data-cv-card]')].pop();
  if (!scrim) return null;
  const out = [];
  const walk = (n, depth) => {
    if (n.nodeType === 3) {
      const t = n.textContent.replace(/\s+/g, ' ').trim();
      if (t) out.push(`${' '.repeat(depth)}"${t}"`);
      return;
    }
    if (n.nodeType !== 1 || /meter|cv-level/.test(n.getAttribute('class') || '') || n.closest('.tooltip')) return;
    const field = ['INPUT', 'TEXTAREA', 'SELECT'].includes(n.tagName) ? ` value=${JSON.stringify(n.value)}${n.checked ? ' checked' : ''}` : '';
    out.push(`${' '.repeat(depth)}<${n.tagName.toLowerCase()} ${n.getAttribute('class') || ''}${n.disabled ? ' disabled' : ''}${field}>`);
    for (const c of n.childNodes) walk(c, depth + 1);
  };
  walk(scrim, 0);
  return out;
});
// In the page: the middle of the first element of a step's target (scrolled into view), once it
// takes the pointer there.
const targetMiddle = ({sel, text}) => {
  const normal = (s) => s.replace(/\s+/g, ' ').trim();
  const holds = (e) => !text || (text.re !== undefined ? new RegExp(text.re, text.flags).test(normal(e.textContent || ''))
      : normal(e.textContent || '').toLowerCase().includes(normal(text.s).toLowerCase()));
  const e = [...document.querySelectorAll(sel)].find(holds);
  if (!e) return null;
  e.scrollIntoView({block: 'nearest', inline: 'nearest'});
  const r = e.getBoundingClientRect();
  const [x, y] = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  const hit = document.elementFromPoint(x, y);
  return r.width && hit && (hit === e || e.contains(hit)) ? [x, y] : null;
};
const middleOf = async ({sel, text}) => {
  const t = !text ? null : text instanceof RegExp ? {re: text.source, flags: text.flags} : {s: String(text)};
  const v = await until(targetMiddle, {sel, text: t});
  return desktop ? v : v.jsonValue();
};
// Where beside the topmost card a pointer meets its dimmed page, where on the card (its title,
// else a corner inside it) it meets the card and no control, and the middle of the card's pick
// nearest the opener's point `o` (a control below its head row, where a double click's second
// half lands a little off).
const cardPlaces = (o, at = page) => at.evaluate((o) => {
  const scrim = [...document.querySelectorAll('.cv-strip-modal[data-cv-card], .alert-background[data-cv-card], .cv-strip-prompt[data-cv-card]')].pop();
  let card = scrim?.firstElementChild;
  while (card && getComputedStyle(card).display === 'contents') card = card.firstElementChild;
  if (!card) return null;
  const s = scrim.getBoundingClientRect(), c = card.getBoundingClientRect();
  const midX = (c.left + c.right) / 2, midY = (c.top + c.bottom) / 2;
  const round = ([x, y]) => [Math.round(x), Math.round(y)];
  const beside = [[(s.left + c.left) / 2, midY], [(c.right + s.right) / 2, midY], [midX, (c.bottom + s.bottom) / 2], [midX, (s.top + c.top) / 2]]
      .map(round).find(([x, y]) => document.elementFromPoint(x, y) === scrim);
  const title = card.querySelector('.cv-strip-title, .alert-title')?.getBoundingClientRect();
  const tried = [title && [title.left + Math.min(8, title.width / 2), (title.top + title.bottom) / 2], [c.left + 4, c.top + 4]]
      .filter(Boolean).map(round);
  const on = tried.find(([x, y]) => {
    const hit = document.elementFromPoint(x, y);
    return hit && card.contains(hit) && !hit.closest('button, input, select, textarea, [data-press], [role=button]');
  });
  // What stood at each place tried, where none would do.
  const what = (e) => e ? `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : ''}` : 'nothing';
  const hits = on ? null : tried.map(([x, y]) => `${x},${y}: ${what(document.elementFromPoint(x, y))}`).join('; ');
  const controls = [...card.querySelectorAll('button, input, select, textarea, [data-press], [role=button]')].filter((e) => !e.closest('.cv-strip-path')).map((e) => {
    const r = e.getBoundingClientRect();
    const at = round([(r.left + r.right) / 2, (r.top + r.bottom) / 2]);
    const hit = document.elementFromPoint(...at);
    const off = Math.hypot(Math.max(r.left - o[0], 0, o[0] - r.right), Math.max(r.top - o[1], 0, o[1] - r.bottom));
    return {at, off, ok: r.width > 0 && hit && (hit === e || e.contains(hit))};
  }).filter((c) => c.ok).sort((a, b) => a.off - b.off);
  return {beside, on, hits, control: controls[0]?.at};
}, o);
// What the card checks look at: a card, a question or a prompt (the topmost, the last of them).
const CARDS = '.cv-strip-modal[data-cv-card], .alert-background[data-cv-card], .cv-strip-prompt[data-cv-card]';
const cardIsUp = () => page.evaluate((c) => !!document.querySelector(c), CARDS);
const cardArmed = () => until((c) => [...document.querySelectorAll(c)].pop()?.hasAttribute('data-cv-armed'), CARDS);
// The page's text selected outside a field (a field's own is none of the page's).
// (Chromium reports a focused field's own selection as the page's: a prompt's field selects its
// text as it shows.)
const selected = () => page.evaluate(() => ['INPUT', 'TEXTAREA'].includes(document.activeElement?.tagName) ? ''
    : getSelection().toString().replace(/\s+/g, ' ').trim().slice(0, 40));
// Select All outside a field selects none of the console's texts.
const selectsNothing = async () => {
  await page.keyboard.press(desktop ? 'ctrl+a' : 'Control+a');
  const t = await selected();
  if (t) throw new Error(`Select All selected the page's text ("${t}…")`);
};
// A double click on the Web Remote's address picks it whole, to copy and send; Select All
// then picks nothing.
const picksAddress = async () => {
  const [x, y, want] = await page.evaluate(() => {
    const e = document.querySelector('.cv-remote-address');
    const r = e.getBoundingClientRect();
    return [Math.round(r.left + Math.min(30, r.width / 2)), Math.round(r.top + r.height / 2), e.textContent];
  });
  if (desktop) await page.clicksAt([x, y], [x, y], 60);
  else await page.mouse.dblclick(x, y);
  const t = await selected();
  if (t !== want) throw new Error(`a double click on the address picked "${t}", not "${want}"`);
  await selectsNothing();
};
// A click on the opener at `first`, then one at `then` (where they meet, a double click) `gap` ms
// after the card showed. The browser's clicks reach the page at once: the second waits for the
// card, then for the rest of its gap. The desktop window's are one run of X input, `lag` (how
// long the card takes to show) and the gap apart, so no round trip through the page stands
// between them.
const clicksAt = async (first, then, gap, lag) => {
  if (desktop) return page.clicksAt(first, then, Math.max(0, lag) + gap);
  await page.mouse.click(first[0], first[1]);
  await until(() => window.__cvCards.shown !== null);
  await page.evaluate((gap) => new Promise((r) => setTimeout(r, Math.max(0, window.__cvCards.shown + gap - performance.now()))), gap);
  await page.mouse.click(then[0], then[1], {clickCount: first === then ? 2 : 1});
};
const pressAcross = async (from, to) => {
  if (desktop) return page.pressAcross(from, to);
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(to[0], to[1], {steps: 4});
  await page.mouse.up();
};
// In the page: a finger's tap at a point, on what the page has under it there (its press, its
// release and its click, as a touch screen gives them); with `sel`, a second tap (at `then`, else
// there) `gap` ms after what the first opened (`sel`) came into the page. Says how long after
// that the second tap came; -1 where nothing opened. With `frame`, the frame that first shows
// `sel` takes that many ms before its paint, as a heavy patch's layout does.
const TAPS = async ({at, then, sel, gap, frame}) => {
  const tap = ([x, y]) => {
    const e = document.elementFromPoint(x, y);
    const o = {bubbles: true, cancelable: true, composed: true, pointerType: 'touch', isPrimary: true, clientX: x, clientY: y, button: 0};
    for (const t of ['pointerdown', 'pointerup', 'click']) e?.dispatchEvent(new PointerEvent(t, t === 'pointerup' ? {...o, buttons: 0} : {...o, buttons: t === 'click' ? 0 : 1}));
  };
  if (frame)
    new MutationObserver((_, o) => {
      if (!document.querySelector(sel)) return;
      o.disconnect();
      requestAnimationFrame(() => {
        for (const t = performance.now(); performance.now() - t < frame;);
      });
    }).observe(document.body, {childList: true, subtree: true, attributes: true});
  tap(at);
  if (!sel) return null;
  const from = performance.now();
  while (!document.querySelector(sel)) {
    if (performance.now() - from > 5000) return -1;
    await new Promise((r) => setTimeout(r, 4));
  }
  const shown = performance.now();
  await new Promise((r) => setTimeout(r, gap));
  const since = performance.now() - shown;
  tap(then ?? at);
  return since;
};
// In the page: a finger's tap at `then`, `gap` ms after the card NOTE_CARDS noted came into the
// page; how long after it the tap came (-1: no card within 5 s).
const TAP_AFTER_CARD = async ({then, gap}) => {
  const from = performance.now();
  while (window.__cvCards.shown === null) {
    if (performance.now() - from > 5000) return -1;
    await new Promise((r) => setTimeout(r, 4));
  }
  const shown = window.__cvCards.shown;
  await new Promise((r) => setTimeout(r, Math.max(0, shown + gap - performance.now())));
  const since = performance.now() - shown;
  const [x, y] = then, e = document.elementFromPoint(x, y);
  const o = {bubbles: true, cancelable: true, composed: true, pointerType: 'touch', isPrimary: true, clientX: x, clientY: y, button: 0};
  for (const t of ['pointerdown', 'pointerup', 'click']) e?.dispatchEvent(new PointerEvent(t, t === 'pointerup' ? {...o, buttons: 0} : {...o, buttons: t === 'click' ? 0 : 1}));
  return since;
};
// In the page: the program's lines held from the moment a card, a question or a prompt comes
// into the page, as a busy machine's page takes them late; RELEASE applies them, in order.
const HOLD_AFTER_CARD = (cards) => {
  const h = window.__cvHeld = {on: false, lines: [], real: window._cvReceive};
  window._cvReceive = (line) => (h.on ? void h.lines.push(line) : h.real(line));
  new MutationObserver((_, o) => {
    if (document.querySelector(cards)) {
      h.on = true;
      o.disconnect();
    }
  }).observe(document.body, {childList: true, subtree: true});
};
const RELEASE = () => {
  const h = window.__cvHeld;
  if (!h) return;
  window._cvReceive = h.real;
  h.on = false;
  for (const l of h.lines.splice(0)) h.real(l);
  delete window.__cvHeld;
};
// A row's closing steps after a card's check: those that close the card itself only while it
// is up (a click beside it may have closed it), the rest (a mode's end) always.
const shutWith = (closers) => async () => {
  const up = await cardIsUp();
  for (const s of closers)
    if (up || !(CARD_STEPS.has(s) || ['.cv-strip-modal', '.alert-background', '.cv-strip-prompt:not(.hidden)'].includes(s.gone) || s.target?.sel.includes('.cv-strip-modal'))) await s();
  if (await cardIsUp()) await closeCard[0]();
  await until((c) => !document.querySelector(c), CARDS);
};
const cardChecks = (name, size, steps, after) => async () => {
  // A check that fails leaves the card closed, as far as its closing steps reach.
  try {
    await cardCheck(name, size, steps, after);
  } catch (e) {
    closing = true;
    page.setDefaultTimeout(bound(10000));
    // (a press it took may have opened a pick list or a question over it; a card Escape does
    // not close goes by the row's own closing steps)
    const open = () => page.evaluate(() => !!document.querySelector('.cv-strip-modal, .alert-background, .popup-button-content, .cv-strip-prompt:not(.hidden)')).catch(() => false);
    for (let i = 0; i < 5 && await open(); ++i) {
      await key('Escape')().catch(() => {});
      await settle(10);
    }
    await shutWith(after.filter((s) => s !== stays))().catch(() => {});
    closing = false;
    page.setDefaultTimeout(bound(10000));
    throw e;
  }
};
const cardCheck = async (name, [w, h], steps, after) => {
  const at = steps.findIndex((s) => s.opens);
  const [before, opener, rest] = [steps.slice(0, at), steps[at], steps.slice(at + 1)];
  const {stays} = opener.opens;
  const closers = after.filter((s) => s !== stays);
  await page.setViewportSize({width: w, height: h});
  await page.evaluate(NOTE_CARDS);
  const shut = shutWith(closers);
  const open = async () => {
    for (const s of before) await s();
    await page.evaluate(NOTE_CARDS);
    return middleOf(opener.target);
  };
  const shot = (what) => page.screenshot({path: path.join(shots, `${name}_${what}_${w}x${h}.png`)});
  // A try whose press the machine held back past the card's first 300 ms: made again.
  const TRIES = 5;
  const judged = (since) => since !== null && since !== undefined && since < 300;
  // One click: the card as it reads once it takes presses, its places (a card not yet armed lets
  // the page find only its dimmed page under its title), and how long it takes to show after the
  // press.
  let o = await open();
  await page.mouse.click(o[0], o[1]);
  for (const s of rest) await s();
  await cardArmed();
  await settle(scaled(3000) / 100, false);
  const want = await cardState();
  const places = await cardPlaces(o);
  if (!places?.beside) throw new Error('no room beside the card for a click');
  if (!places.on) throw new Error(`no place on the card clear of its controls (${places.hits})`);
  const n0 = await noted();
  let lag = n0.shown - n0.presses[0].at;
  await shut();
  // A press `gap` ms after the card showed (the opener's first click opens it): it closes nothing
  // and changes nothing in the card.
  const early = async (what, second, gap, png) => {
    for (let t = 1; ; ++t) {
      o = await open();
      await clicksAt(o, second ?? o, gap, lag);
      await settle(scaled(3000) / 100, false);
      const since = (await noted()).presses[1]?.since;
      if (!judged(since)) {
        if (t === TRIES) throw new Error(`${what}: its press never came in the card's first 300 ms (${TRIES} tries; the last ${since === null || since === undefined ? 'before it showed' : `${Math.round(since)} ms after`})`);
        if (since !== null && since !== undefined) lag -= since - gap;
        else lag += 150;
        await shut();
        continue;
      }
      const got = await cardState();
      await shot(png);
      const when = `its press ${Math.round(since)} ms after the card showed`;
      if (!got) throw new Error(`${what} closed the card (${when})`);
      const picked = await selected();
      if (picked) throw new Error(`${what} left "${picked}" selected (${when})`);
      const changed = got.filter((l, i) => l !== want[i]).slice(0, 4);
      if (changed.length || got.length !== want.length)
        throw new Error(`${what} changed the card (${when}): ${changed.map((l) => l.trim()).join('; ')}`);
      return;
    }
  };
  await early('a double click on its opener', null, 100, 'double');
  await shut();
  // ... its second half a little off, on the card's pick nearest the opener.
  if (places.control) {
    await early('a double click on its opener, its second half on the card\'s pick nearest it', places.control, 100, 'double_off');
    await shut();
  }
  // A click beside it 150 ms after it showed, then one past 400 ms.
  await early('a click beside the card', places.beside, 150, 'beside150');
  await cardArmed();
  await page.evaluate(() => new Promise((r) => setTimeout(r, Math.max(0, window.__cvCards.shown + 400 - performance.now()))));
  await page.mouse.click(places.beside[0], places.beside[1]);
  if (stays) {
    await settle(scaled(3000) / 100, false);
    if (!await cardIsUp()) throw new Error('a click beside the card past its first 400 ms closed it, which closes only by its own controls');
  } else {
    await until((c) => !document.querySelector(c), CARDS, 3000).catch(() => {
      throw new Error('the card stays up after a click beside it past its first 400 ms');
    });
  }
  await shut();
  // A press beside it let go on it.
  o = await open();
  await page.mouse.click(o[0], o[1]);
  for (const s of rest) await s();
  await cardArmed();
  await pressAcross(places.beside, places.on);
  await settle(scaled(3000) / 100, false);
  if (!await cardIsUp()) throw new Error('a press beside the card let go on it closed it');
  const dragged = await selected();
  if (dragged) throw new Error(`a press beside the card dragged onto it selected "${dragged}"`);
  // ... and a finger's tap beside it (a stray tap on a desk's screen loses no pick being made).
  await page.evaluate(TAPS, {at: places.beside});
  await settle(scaled(3000) / 100, false);
  if (!await cardIsUp()) throw new Error(`a tap beside the card at ${places.beside.join(', ')} closed it`);
  // ... and a press on it let go beside it.
  await pressAcross(places.on, places.beside);
  await settle(scaled(3000) / 100, false);
  if (!await cardIsUp()) throw new Error('a press on the card let go beside it closed it');
  await shut();
  // With the machine busy: the page takes none of the program's lines from the card's showing
  // until its arming has come (past its 300 ms); a click on its title in its first 300 ms leaves
  // it open and, once the page has caught up, as it was.
  for (let t = 1; ; ++t) {
    o = await open();
    let armed = false;
    await page.evaluate(HOLD_AFTER_CARD, CARDS);
    try {
      await page.mouse.click(o[0], o[1]);
      await until(() => window.__cvHeld.on);
      await page.mouse.click(places.on[0], places.on[1]);
      armed = await until(() => window.__cvHeld.lines.some((l) => l.includes('data-cv-armed')), null, 3000).then(() => true, () => false);
    } finally {
      await page.evaluate(RELEASE);
    }
    await settle(scaled(3000) / 100, false);
    if (!armed && await cardIsUp()) throw new Error('the card never armed while the page was busy');
    const since = (await noted()).presses[1]?.since;
    if (!judged(since) && t < TRIES) {
      await shut();
      continue;
    }
    const when = judged(since) ? `its press ${Math.round(since)} ms after the card showed` : `its press never in the card's first 300 ms (${TRIES} tries)`;
    const got = await cardState();
    await shot('busy');
    if (!got) throw new Error(`a click on the card's title with the page busy closed it (${when})`);
    const changed = got.filter((l, i) => l !== want[i]).slice(0, 4);
    if (changed.length || got.length !== want.length)
      throw new Error(`a click on the card's title with the page busy changed it (${when}): ${changed.map((l) => l.trim()).join('; ')}`);
    if (!judged(since)) throw new Error(when);
    break;
  }
  await shut();
  // A question opened by a finger: a second tap 100 ms after it showed, a little off on its
  // button nearest the opener, leaves it open and as one tap does; once it takes presses, a tap
  // beside it leaves it open too (a stray tap on a desk's screen loses no question).
  if (name.startsWith('card_ask_')) {
    for (let t = 1; ; ++t) {
      o = await open();
      const since = await page.evaluate(TAPS, {at: o, then: places.control, sel: CARDS, gap: 100});
      await settle(scaled(3000) / 100, false);
      if (since < 0) throw new Error('a tap on its opener opened no question');
      if (since >= 300 && t < TRIES) {
        await shut();
        continue;
      }
      const got = await cardState();
      await shot('double_tap');
      const when = `its second tap ${Math.round(since)} ms after it showed`;
      if (!got) throw new Error(`a double tap on its opener closed the question (${when})`);
      const changed = got.filter((l, i) => l !== want[i]).slice(0, 4);
      if (changed.length || got.length !== want.length) throw new Error(`a double tap on its opener changed the question (${when}): ${changed.map((l) => l.trim()).join('; ')}`);
      if (since >= 300) throw new Error(`a double tap's second half never came in the question's first 300 ms (${TRIES} tries)`);
      break;
    }
    await cardArmed();
    await page.evaluate(TAPS, {at: places.beside});
    await settle(scaled(3000) / 100, false);
    if (!await cardIsUp()) throw new Error(`a tap beside the question at ${places.beside.join(', ')} closed it`);
    await shut();
  }
  // A prompt opened by a finger shows, its field focused, as one a mouse opened (the page hears
  // a touch's press, then its click).
  if (opener.opens.tap) {
    await open();
    const t = opener.target, text = !t.text ? null : t.text instanceof RegExp ? {re: t.text.source, flags: t.text.flags} : {s: String(t.text)};
    await page.evaluate(({sel, text}) => {
      const normal = (s) => s.replace(/\s+/g, ' ').trim();
      const e = [...document.querySelectorAll(sel)].find((e) => !text || (text.re !== undefined ? new RegExp(text.re, text.flags).test(normal(e.textContent || ''))
          : normal(e.textContent || '').toLowerCase().includes(normal(text.s).toLowerCase())));
      const r = e.getBoundingClientRect();
      const at = {bubbles: true, cancelable: true, composed: true, pointerType: 'touch', isPrimary: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2};
      e.dispatchEvent(new PointerEvent('pointerdown', at));
      e.dispatchEvent(new PointerEvent('pointerup', at));
      e.click();
    }, {sel: t.sel, text});
    await until(() => {
      const p = [...document.querySelectorAll('.cv-strip-prompt')].pop();
      const f = document.activeElement;
      return p && getComputedStyle(p).display !== 'none' && f?.tagName === 'INPUT' && p.contains(f) && f.getBoundingClientRect().width > 0;
    }, null, 3000).catch(async () => {
      const why = await page.evaluate(() => {
        const p = [...document.querySelectorAll('.cv-strip-prompt')].pop();
        return p ? `class "${p.className}", display ${getComputedStyle(p).display}, the focus on ${document.activeElement?.tagName.toLowerCase()}` : 'no prompt';
      });
      throw new Error(`a tap on its opener shows no prompt to type in (${why})`);
    });
    await settle(scaled(3000) / 100, false);
    await shot('tap');
    await shut();
  }
};

// The swap panel through each count its picker offers, Clone off and then on: its buttons, the
// picker's and its field stay where they stood at the first, so a click aimed at one never meets
// another.
const swapCounts = async () => {
  const places = () => page.evaluate((p) => [...document.querySelectorAll(`${p} button, ${p} input`)].map((e) => {
    const r = e.getBoundingClientRect();
    return `${e.textContent.trim() || e.placeholder} at ${Math.round(r.left)}, ${Math.round(r.top)} (${Math.round(r.width)}×${Math.round(r.height)})`;
  }), panel);
  const first = await places();
  const moved = [];
  for (const clone of [false, true]) {
    if (clone) {
      await click(`${panel} button`, /^Clone$/)();
      await until((p) => [...document.querySelectorAll(`${p} button.toggled`)].some((b) => b.textContent.trim() === 'Clone'), panel);
    }
    for (const n of ['1', '2', '3', '4', '8', '16']) {
      await click(`${panel} .cv-copy-count button`, new RegExp(`^${n}$`))();
      await until(([p, n]) => [...document.querySelectorAll(`${p} .cv-copy-count button.toggled`)].some((b) => b.textContent.trim() === n), [panel, n]);
      const now = await places();
      const off = now.filter((x, i) => x !== first[i]);
      if (off.length || now.length !== first.length) moved.push(`${clone ? 'Clone, ' : ''}${n}: ${off.join('; ')}`);
    }
  }
  if (moved.length) throw new Error(`the swap panel's controls moved from ${first.join('; ')}:\n  ${moved.join('\n  ')}`);
};
const promptUp = appear('.cv-strip-prompt:not(.hidden)');
// [name, steps from wherever the last screen left the console, steps after its look]
const SCREENS = [
  ['console', [top('console'), view('Standard')]],
  ['console_faders', [top('console'), view('Long faders')]],
  ['console_outputs', [top('console'), view('Outputs')]],
  ['console_stock', [top('console'), view('Stock strip')]],
  ['console_light', [top('console'), view('Standard'), theme('light')], [theme('dark')]],
  // The Strip tile naming the longest of the walk's strips.
  ['console_long_name', [top('console'), view('Standard'), click('.cv-console-main .cv-strip .cv-name', 'Overhead R')], [click('.cv-console-main .cv-strip .cv-name', 'Kick')]],
  ['edit_strip', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-name')]],
  ['edit_input', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input')]],
  // A strip fed as a group, whose input row holds its feed's name and tag ("Lead Vox · group GRP").
  ['edit_input_group', [top('edit'), pick('Backing Vocal 2'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input')], [pick('Kick')]],
  ['edit_gate', [top('edit'), row('G')]],
  ['edit_eq', [top('edit'), row('E')]],
  ['edit_eq_snare', [top('edit'), pick('Snare'), row('E')], [pick('Kick')]],
  ['edit_eq_light', [top('edit'), pick('Snare'), row('E'), theme('light')], [theme('dark'), pick('Kick')]],
  ['edit_compressor', [top('edit'), row('C')]],
  // ... shared through the drums' control strip: the gang's tag in the head beside its boxes.
  ['edit_compressor_gang', [top('layout'), tab('Control Strips'), press('.cv-screen', 'Compressor'), click('.cv-strip-browser .cv-device-box', 'Kick'),
    gone('.cv-strip-browser'), top('edit'), row('C'), appear('.cv-edit .cv-insert-bar .cv-level-tag'), sameColumn('Kick', 'Click', 'Kick')],
  [top('layout'), tab('Control Strips'), press('.cv-screen', 'Compressor'), top('edit'), row('C'), gone('.cv-edit .cv-insert-bar .cv-level-tag')]],
  ['edit_deesser', [top('edit'), row('D')]],
  ['edit_saturation', [top('edit'), row('S')]],
  ['edit_insert', [top('edit'), row('1')]],
  ['edit_empty_insert', [top('edit'), row('2')]],
  ['edit_automix', [top('edit'), row('A')]],
  ['edit_outputs', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Outputs')]],
  // ... of a strip that feeds nothing and of one whose outputs' names are long, the column and
  // the page where they were.
  ['edit_outputs_column', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Outputs'), sameColumn('Kick', 'Click', 'Lead Vox')], [pick('Kick')]],
  ['layout_strips', [top('layout'), tab('Strips'), selectsNothing]],
  ['add_strips', [top('layout'), tab('Strips'), opens(click('.cv-strips-bar button', '+ Add')), cardUp], closeBeside],
  ['mode_swap', [top('console'), view('Standard'), tile('Move'), appear(panel)], endMode],
  // ... its longest words: a clone over two slots.
  ['mode_swap_clone', [top('console'), view('Standard'), tile('Move'), appear(panel), click(`${panel} button`, /^Clone$/), click(`${panel} .cv-copy-count button`, /^2$/)], endMode],
  // ... through every count, Clone off and on, its controls kept in place (the last, 16 cloned).
  ['mode_swap_counts', [top('console'), view('Standard'), tile('Move'), appear(panel), swapCounts], endMode],
  ['mode_copy', [top('console'), view('Standard'), tile('Copy'), appear(panel)], endMode],
  ['mode_range', [top('layout'), tab('Strips'), listRow('Kick'), click('.cv-strips-bar button', /^Range$/), appear(panel)], endMode],
  ['mode_list_move', [top('layout'), tab('Strips'), listRow('Kick'), tile('Move'), appear(panel)], endMode],
  // ... a copy from the list: the source's tag beside its name.
  ['mode_list_copy', [top('layout'), tab('Strips'), listRow('Kick'), tile('Copy'), appear(panel)], endMode],
  ['mode_reorder', [top('layout'), tab('Strips'), click('.cv-layer-box button', /^Reorder$/), appear(panel)], endMode],
  ['mode_lock', [top('layout'), tab('Strips'), click('.cv-layer-box button', /^Lock$/), appear(panel)], endMode],
  ['layout_automix', [top('layout'), tab('Automix')]],
  ['layout_control_strips', [top('layout'), tab('Control Strips')]],
  ['layout_soft_controls', [top('layout'), tab('Soft Controls')]],
  ['layout_templates', [top('layout'), tab('Templates')]],
  ['layout_levels_inputs', [top('layout'), tab('Levels'), tab('Inputs')]],
  ['layout_levels_outputs', [top('layout'), tab('Levels'), tab('Outputs')]],
  ['sessions', [top('sessions')]],
  ['recorder_record', [top('recorder'), tab('Record')]],
  ['recorder_takes', [top('recorder'), tab('Takes')]],
  ['settings_general', [top('settings'), tab('General')]],
  // ... its Web Remote section: the QR code of the console's address.
  ['settings_web_remote', [top('settings'), tab('General'), click('.cv-device-scroll .cv-device-box', 'Web Remote'), appear('.cv-remote-qr svg'), picksAddress],
    [click('.cv-device-scroll .cv-device-box', 'Engine'), gone('.cv-remote-qr')]],
  ['settings_devices', [top('settings'), tab('Devices')]],
  ['settings_controllers', [top('settings'), tab('Controllers')]],
  ['settings_delay_groups', [top('settings'), tab('Delay Groups')]],
  ['settings_performance', [top('settings'), tab('Performance')]],
  ['benchmark_popup', [top('settings'), tab('Performance'), opens(click('.cv-screen button', /^Benchmark$/), {stays: true}), cardUp], [stays, click('.cv-strip-modal button', 'Close'), gone('.cv-strip-modal')]],
  ['patch_popup', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input'), opens(click('.cv-edit .cv-input-slot', 'Primary')), cardUp], closeBeside],
  ['inputs_popup', [top('settings'), tab('Devices'), opens(click('.cv-alias-head button', /^Inputs$/)), cardUp], closeBeside],
  ['clock_menu', [click('.cv-clock button')], [key('Escape'), gone('.popup-button-content')]],
  ['notifications', [click('.cv-top .notification-bell button')], [key('Escape'), gone('.popup-button-content')]],
  ['lock', [click('.cv-clock button'), click('.cv-session-menu button', 'Lock')], [click('.cv-lock-hold'), gone('.cv-lock')]],
  // What each screen's own buttons open: popups, cards, prompts and questions (a question's
  // name starts "ask_"), each closed without an answer.
  ['session_menu', [top('console'), click('.cv-top .cv-session-name button'), popupUp], closePopup],
  ['save_as', [top('console'), click('.cv-top .cv-session-name button'), opens(press('.cv-session-menu', /^Save As/)), cardUp], closeByClose],
  ['strip_save', [top('console'), view('Standard'), opens(tile('Save')), cardUp], closeByClose],
  ['strip_load', [top('console'), view('Standard'), opens(tile('Load')), cardUp], closeBeside],
  ['strip_reset', [top('console'), view('Standard'), opens(tile('Reset')), cardUp], closeBeside],
  ['copy_scope', [top('console'), view('Standard'), tile('Copy'), appear(panel), opens(press(panel, 'Scope')), cardUp], [...closeByClose, ...endMode]],
  ['edit_input_source', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input'), press('.cv-edit', /^Follow/), popupUp], closePopup],
  ['edit_input_tap', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input'), press('.cv-edit', 'After insert 5'), popupUp], closePopup],
  ['edit_input_inputs', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input'), opens(click('.cv-edit .cv-pick-field.cv-opens', /^Inputs/)), cardUp], closeBeside],
  ['edit_input_add', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input'), opens(press('.cv-edit', '+ Add input')), cardUp], closeCard],
  ['edit_input_patch_strips', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input'), opens(press('.cv-edit', 'Patch Strips')), cardUp], closeBeside],
  ['edit_outputs_patch', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Outputs'), opens(click('.cv-edit .cv-input-slot', /^Output/)), cardUp], closeCard],
  ['edit_outputs_tap', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Outputs'), press('.cv-edit', 'Post'), popupUp], closePopup],
  ['ask_edit_outputs_remove', [top('edit'), click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Outputs'), opens(press('.cv-edit', 'Remove')), asked], noAnswer],
  ['edit_automix_group', [top('edit'), row('A'), press('.cv-edit', 'None'), popupUp], closePopup],
  ['layout_patch_primary', [top('layout'), tab('Strips'), listRow('Kick'), opens(press('.cv-strips-bar', 'Primary')), cardUp], closeBeside],
  ['layout_patch_secondary', [top('layout'), tab('Strips'), listRow('Kick'), opens(press('.cv-strips-bar', 'Secondary')), cardUp], closeCard],
  // ... of a strip with a long name: the card's title on one line beside its head's controls.
  ['layout_patch_secondary_long', [top('layout'), tab('Strips'), click('.cv-channel-row .cv-name', /^Backing Vocal 2$/), opens(press('.cv-strips-bar', 'Secondary')), cardUp], [...closeCard, listRow('Kick')]],
  ['layout_patch_input', [top('layout'), tab('Strips'), listRow('Kick'), opens(press('.cv-strips-bar', 'Input Patch')), cardUp], closeCard],
  ['layout_patch_output', [top('layout'), tab('Strips'), listRow('Kick'), opens(press('.cv-strips-bar', 'Output Patch')), cardUp], closeCard],
  ['layout_show', [top('layout'), tab('Strips'), opens(press('.cv-strips-bar', 'All')), cardUp], closeCard],
  ['ask_layout_delete_strip', [top('layout'), tab('Strips'), listRow('Kick'), opens(press('.cv-strips-bar', 'Delete')), asked], noAnswer],
  ['ask_layout_clear_layer', [top('layout'), tab('Strips'), opens(press('.cv-layer-box', 'Clear')), asked], noAnswer],
  ['ask_layout_delete_layer', [top('layout'), tab('Strips'), opens(press('.cv-layer-box', 'Delete')), asked], noAnswer],
  ['control_members', [top('layout'), tab('Control Strips'), opens(press('.cv-screen', /^Members/)), cardUp], closeBeside],
  ['ask_control_delete', [top('layout'), tab('Control Strips'), opens(press('.cv-screen', 'Delete')), asked], noAnswer],
  ['ask_soft_clear_all', [top('layout'), tab('Soft Controls'), opens(press('.cv-screen', 'Clear All')), asked], noAnswer],
  ['template_width', [top('layout'), tab('Templates'), press('.cv-screen', 'Mono'), popupUp], closePopup],
  ['template_colour', [top('layout'), tab('Templates'), opens(click('.cv-screen .cv-pick-field.cv-opens', 'Colour')), cardUp], closeBeside],
  ['template_icon', [top('layout'), tab('Templates'), opens(click('.cv-screen .cv-pick-field.cv-opens', 'Icon')), cardUp], closeCard],
  ['ask_template_delete', [top('layout'), tab('Templates'), opens(press('.cv-screen', 'Delete')), asked], noAnswer],
  // The template editor with its template loaded as a live strip: the strip's column beside its
  // page (Input, then EQ), closed by its head's ×.
  ['template_editor', [top('layout'), tab('Templates'), opens(press('.cv-screen', 'Edit'), {stays: true}), appear('.cv-template-popup .cv-edit .cv-strip.expanded')], [stays, ...closeByClose]],
  ['template_editor_eq', [top('layout'), tab('Templates'), press('.cv-screen', 'Edit'), appear('.cv-template-popup .cv-edit .cv-strip.expanded'), row('E'), appear('.cv-template-popup .cv-plot')], closeByClose],
  // ... and its compressor, whose knobs fill the pane at a tablet's width.
  ['template_editor_compressor', [top('layout'), tab('Templates'), press('.cv-screen', 'Edit'), appear('.cv-template-popup .cv-edit .cv-strip.expanded'), row('C'), appear('.cv-template-popup .cv-plot')], closeByClose],
  ['ask_session_new', [top('sessions'), opens(press('.cv-screen', 'New session')), asked], noAnswer],
  ['ask_session_load', [top('sessions'), opens(press('.cv-screen', 'Load')), asked], noAnswer],
  ['session_rename', [top('sessions'), opens(press('.cv-screen', 'Rename'), {stays: true, tap: true}), promptUp], closePrompt],
  ['session_move', [top('sessions'), opens(press('.cv-screen', /^Move/)), cardUp], closeBeside],
  ['session_load_partial', [top('sessions'), opens(press('.cv-screen', 'Load partial')), cardUp], closeBeside],
  ['session_save_partial', [top('sessions'), opens(press('.cv-screen', 'Save partial')), cardUp], closeCard],
  ['session_edit_scope', [top('sessions'), opens(press('.cv-screen', 'Edit scope')), cardUp], closeCard],
  ['session_fade', [top('sessions'), press('.cv-screen', /^Project/), popupUp], closePopup],
  ['session_new_folder', [top('sessions'), opens(press('.cv-screen', 'New folder'), {stays: true, tap: true}), promptUp], closePrompt],
  ['ask_recorder_stop', [top('recorder'), tab('Record'), opens(press('.cv-screen', /Stop$/)), asked], noAnswer],
  ['ask_recorder_marker_delete', [top('recorder'), tab('Record'), opens(click('.cv-screen .cv-rec-marker button', '\u2715')), asked], noAnswer],
  ['recorder_takes_new_folder', [top('recorder'), tab('Takes'), opens(press('.cv-screen', 'New folder'), {stays: true, tap: true}), promptUp], closePrompt],
  ['recorder_takes_go_to', [top('recorder'), tab('Takes'), opens(click('.cv-screen .cv-rec-clock.cv-opens'), {stays: true, tap: true}), promptUp], closePrompt],
  ['recorder_takes_remap', [top('recorder'), tab('Takes'), click('.cv-screen .cv-strip-tile', 'Rehearsal'), opens(press('.cv-screen', 'Remap\u2026')), cardUp], closeByClose],
  ['ask_recorder_take_delete', [top('recorder'), tab('Takes'), click('.cv-screen .cv-strip-tile', 'Rehearsal'), opens(press('.cv-screen .cv-pick-actions', 'Delete')), asked], noAnswer],
  ['settings_buffer', [top('settings'), tab('General'), press('.cv-screen', '256'), popupUp], closePopup],
  ['settings_device_pick', [top('settings'), tab('Devices'), press('.cv-screen', 'Desk'), popupUp], closePopup],
  ['ask_settings_device_remove', [top('settings'), tab('Devices'), opens(press('.cv-screen', 'Remove')), asked], noAnswer],
  ['settings_add_device', [top('settings'), tab('Devices'), opens(press('.cv-screen', '+ Add device')), cardUp], closeBeside],
  ['ask_settings_add_alias', [top('settings'), tab('Devices'), opens(press('.cv-screen', '+ Add alias')), asked], noAnswer],
  ['delay_group_switch', [top('settings'), tab('Delay Groups'), press('.cv-screen', 'Off'), popupUp], closePopup],
  ['delay_group_ceiling', [top('settings'), tab('Delay Groups'), press('.cv-screen', '\u22121 dBFS'), popupUp], closePopup],
  ['ask_perf_reset', [top('settings'), tab('Performance'), opens(press('.cv-screen', 'Reset Counters')), asked], noAnswer],
];

// The page's faults as "what: element" lines, run in the page.
function audit([ellipsisOk, clampOk, brokenOk, NAME_WHOLE, SESSION_WHOLE, tall]) {
  const vw = innerWidth, vh = innerHeight;
  const faults = [];
  // Under a popup or a modal card the console is out of reach by design: what is looked at is
  // the topmost of them.
  const layers = [...document.querySelectorAll('.cv-strip-modal, .alert-background, .popup-button-content, .cv-strip-prompt')];
  const short = (s) => s.replace(/\s+/g, ' ').trim().slice(0, 32);
  const describe = (e) => {
    let s = e.tagName.toLowerCase();
    const cls = typeof e.className === 'string' ? e.className : e.getAttribute('class') || '';
    const own = cls.split(/\s+/).filter((c) => c && c !== 'horizontal' && c !== 'fill' && c !== 'hint');
    if (own.length) s += '.' + own.slice(0, 3).join('.');
    const t = short(e.textContent || e.getAttribute('title') || '');
    if (t) s += ` "${t}"`;
    const where = e.closest('[data-cv-page]')?.getAttribute('data-cv-page');
    return where ? `${s} in ${where}` : s;
  };
  const shown = (e) => {
    for (let a = e; a && a.nodeType === 1; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.visibility === 'collapse' || +cs.opacity === 0) return false;
    }
    return e.getClientRects().length > 0;
  };
  const scope = layers.filter(shown).pop() || document.body;
  const meet = (a, b) => ({l: Math.max(a.l, b.l), t: Math.max(a.t, b.t), r: Math.min(a.r, b.r), b: Math.min(a.b, b.b)});
  const box = (r) => ({l: r.left, t: r.top, r: r.right, b: r.bottom});
  const area = (r) => Math.max(0, r.r - r.l) * Math.max(0, r.b - r.t);
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  // What of an element's ancestors cuts it: the visible part, whether a scroll container is
  // among what cuts it, and the innermost one that cuts it at its foot.
  const clipOf = (e) => {
    let c = {l: 0, t: 0, r: vw, b: vh};
    let scroller = false, foot = null;
    const r = box(e.getBoundingClientRect());
    for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.position === 'fixed') break;
      const ab = box(a.getBoundingClientRect());
      if (cs.overflowX !== 'visible') {
        if ((r.l < ab.l - 1 || r.r > ab.r + 1) && scrolls(cs.overflowX)) scroller = true;
        c = meet(c, {l: ab.l, t: c.t, r: ab.r, b: c.b});
      }
      if (cs.overflowY !== 'visible') {
        if ((r.t < ab.t - 1 || r.b > ab.b + 1) && scrolls(cs.overflowY)) scroller = true;
        if (!foot && r.b > ab.b + 1 && scrolls(cs.overflowY)) foot = a;
        c = meet(c, {l: c.l, t: ab.t, r: c.r, b: ab.b});
      }
    }
    return {visible: meet(r, c), scroller, foot};
  };
  // A mode's tap targets and dimming over the page (a copy's, a move's): a tint the page reads
  // through, and under which its own controls wait for the mode's end by design. What stands
  // in them (a target's tag) covers as anything does.
  const TINT = '.cv-copy-hit, .cv-mode-dim, .cv-mode-block';
  // Whether the topmost element at a point is `e`, inside it, or holds it.
  const onTop = (e, x, y, painted) => {
    const hit = document.elementFromPoint(x, y);
    if (!hit || hit === e || e.contains(hit) || hit.contains(e)) return null;
    if (hit.closest('.tooltip, .notification-toast')) return null;
    if (painted && hit.matches(TINT)) return null;
    if (painted) {
      const cs = getComputedStyle(hit);
      // A graph's lines and curves cross its labels by design, and a faint fill lets them
      // through: only a shape filled near solid covers text.
      if (hit instanceof SVGElement) {
        if (['svg', 'g', 'line', 'polyline'].includes(hit.tagName) || cs.fill === 'none') return null;
        const alpha = (+cs.fillOpacity) * (+cs.opacity) * (/rgba\([^)]*,\s*([\d.]+)\)/.exec(cs.fill)?.[1] ?? 1);
        if (alpha < 0.4) return null;
        return hit;
      }
      const paints = ['IMG', 'CANVAS', 'INPUT', 'BUTTON'].includes(hit.tagName) ||
          (cs.backgroundColor !== 'rgba(0, 0, 0, 0)' && cs.backgroundColor !== 'transparent') || cs.backgroundImage !== 'none' ||
          [...hit.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (!paints) return null;
    }
    return hit;
  };

  // Sideways: the page, and any scroll container whatever its width (a list column too narrow
  // for its own buttons scrolls them out of sight).
  const se = document.scrollingElement;
  if (se.scrollWidth > se.clientWidth + 1) faults.push(`the page scrolls sideways (${se.scrollWidth} px in ${se.clientWidth})`);
  // Every screen is laid out to the window, its long lists in panes of their own: the main
  // area itself never scrolls, nor the page in it (a few pixels of it run the name row under
  // the bottom bar, and a scroll container excuses what it cuts).
  for (const e of document.querySelectorAll('.cv-main, .cv-main > .cv-page')) {
    if (e.scrollHeight > e.clientHeight + 1) faults.push(`the screen is taller than the window (${e.scrollHeight} px in ${e.clientHeight}): ${e.classList[0]}`);
  }
  // The bottom bar stands whole at the window's foot, over whatever the screen holds: a page
  // taller than its room pushes it below the window, and a panel run over it hides its readings.
  const foot = document.querySelector('.cv-bottom');
  if (foot && shown(foot)) {
    const f = foot.getBoundingClientRect();
    // ... at the height its sheet gives it: squeezed by the screen above, its foot is cut.
    const rules = [...document.styleSheets].flatMap((sh) => { try { return [...sh.cssRules]; } catch { return []; } });
    // (a variable of the sheet's, as it reads it).
    const sheet = rules.find((r) => r.selectorText === '.cv-bottom')?.style.height || '';
    const named = /^var\((--[\w-]+)\)$/.exec(sheet.trim());
    const height = parseFloat(named ? getComputedStyle(foot).getPropertyValue(named[1]) : sheet);
    if (!(height > 0)) faults.push(`the bottom bar's height is not read from its sheet ("${sheet}")`);
    if (f.top < -0.5 || f.bottom > vh + 0.5 || f.left < -0.5 || f.right > vw + 0.5 || f.height < height - 0.5)
      faults.push(`the bottom bar is not wholly in the window (${Math.round(f.height)} px of ${height} shown, ${Math.round(f.top)} to ${Math.round(f.bottom)} px of ${vh})`);
    else if (f.bottom < vh - 0.5 || f.height > height + 0.5)
      faults.push(`the bottom bar is out of its place or height (${Math.round(f.height)} px of ${height}, ${Math.round(f.top)} to ${Math.round(f.bottom)} px of ${vh})`);
    const over = [...document.querySelectorAll('.popup-button-content')].find((p) => {
      const r = p.getBoundingClientRect();
      return shown(p) && r.bottom > f.top + 0.5 && r.top < f.bottom && r.right > f.left && r.left < f.right;
    });
    if (over) faults.push(`the bottom bar is covered: ${describe(over)}`);
    // ... and a card ends above it, however much it lists (a patch card of 64 strips).
    const card = scope.matches?.('.cv-strip-modal') && [...scope.children].find(shown);
    if (card && card.getBoundingClientRect().bottom > f.top + 0.5)
      faults.push(`a card runs onto the bottom bar (to ${Math.round(card.getBoundingClientRect().bottom)} px, the bar at ${Math.round(f.top)}): ${describe(card)}`);
    for (let x = f.left + 4; !over && x < f.right; x += 32) {
      const y = f.top + 3;
      // An open popup's clear overlay, which takes a press beside it, hides nothing.
      const hit = document.elementsFromPoint(x, y).find((e) => !e.matches('.popup-button-overlay'));
      if (hit && !foot.contains(hit) && !hit.closest('.tooltip, .notification-toast, .cv-strip-modal, .alert-background, .cv-strip-prompt')) {
        faults.push(`the bottom bar is covered: ${describe(hit)}`);
        break;
      }
    }
  }
  // A card stands clear of the window's sides and top, the page dimmed round it: one run edge
  // to edge over the screen's own lists and keys reads as the screen itself. (A box of the
  // popups' own that takes no room, display: contents, is looked through.)
  const cardOf = (holder) => {
    for (const c of holder.children) {
      if (getComputedStyle(c).display === 'contents') {
        const inner = cardOf(c);
        if (inner) return inner;
      } else if (shown(c)) {
        return c;
      }
    }
    return null;
  };
  const edgeCard = scope.matches?.('.cv-strip-modal') && cardOf(scope);
  if (edgeCard) {
    const c = edgeCard.getBoundingClientRect();
    if (c.left < 4 || c.right > vw - 4 || c.top < 4)
      faults.push(`a card runs to the window's edge (x ${Math.round(c.left)} to ${Math.round(c.right)} of ${vw}, from y ${Math.round(c.top)}): ${describe(edgeCard)}`);
  }
  // The top bar is one row at every width: its groups side by side, the page tabs where they
  // were on every screen (a mode's panel among them).
  const bar = document.querySelector('.cv-top');
  if (bar) {
    const inRow = [...bar.querySelectorAll(':scope > .horizontal, :scope > .horizontal > *')].filter((e) =>
      shown(e) && getComputedStyle(e).display !== 'contents' && getComputedStyle(e).position !== 'fixed' && e.getBoundingClientRect().height > 0);
    const rowBottom = Math.min(...inRow.map((e) => e.getBoundingClientRect().bottom));
    const below = inRow.find((e) => e.getBoundingClientRect().top >= rowBottom - 2);
    if (below) faults.push(`the top bar takes a second row (${Math.round(bar.getBoundingClientRect().height)} px): ${describe(below)}`);
    // ... in the room it has: a group that holds more than its width runs into the gap beside
    // it, a few pixels from covering its neighbour, or cuts what it holds. What it holds is
    // measured without an open popup's content and what stands fixed over the page (a toast),
    // which hang from it and take no room in the row.
    const extent = (g) => {
      let right = g.getBoundingClientRect().left;
      const reach = (e) => {
        for (const c of e.children) {
          if (c.matches('.popup-button-content') || !shown(c)) continue;
          const cs = getComputedStyle(c);
          if (cs.position === 'fixed') continue;
          right = Math.max(right, c.getBoundingClientRect().right);
          if (cs.overflowX === 'visible') reach(c);
        }
      };
      reach(g);
      return right - g.getBoundingClientRect().left;
    };
    for (const g of bar.querySelectorAll(':scope > .horizontal')) {
      if (!shown(g)) continue;
      const held = Math.round(extent(g)), room = g.clientWidth;
      if (held > room + 1) faults.push(`the top bar's group holds more than its width (${held} px in ${room}): ${describe(g.lastElementChild || g)}`);
    }
    // ... and a mode's panel sets the page tabs, the clock and the theme button aside only where
    // the row cannot hold them beside it: put back in their place for one layout (read, never
    // drawn), they fail where the bar keeps its height and one row, every group its width and
    // the panel's lines whole (and those it holds room for), as a person in a mode would have
    // kept the page's navigation.
    const end = bar.querySelector(':scope > .horizontal.end');
    const panel = bar.querySelector('.cv-copy-panel');
    if (panel && shown(panel) && end && !shown(end)) {
      const height = bar.getBoundingClientRect().height;
      const back = document.createElement('style');
      back.textContent = '.cv-top > .horizontal.end { display: flex !important; position: static !important; visibility: visible !important; }';
      document.head.append(back);
      try {
        const row = [...bar.querySelectorAll(':scope > .horizontal')].filter(shown).map((g) => g.getBoundingClientRect());
        const oneRow = row.every((r) => r.top < row[0].bottom - 2 && row[0].top < r.bottom - 2);
        const fits = Math.abs(bar.getBoundingClientRect().height - height) < 0.5 && oneRow &&
            [...bar.querySelectorAll(':scope > .horizontal')].every((g) => !shown(g) || extent(g) <= g.clientWidth + 1) &&
            [...bar.querySelectorAll('.cv-copy-title, .cv-copy-what, .cv-copy-room > span')].every((t) => t.scrollWidth <= t.clientWidth + 1);
        if (fits) faults.push(`the page tabs step aside for a mode's panel the bar holds them beside: ${describe(panel.querySelector('.cv-copy-title') || panel)}`);
      } finally {
        back.remove();
      }
    }
  }
  // A meter's unlit part is the theme's: near black on a light page reads as a dead meter.
  const lum = (c) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)/.exec(c);
    return m ? (0.2126 * m[1] + 0.7152 * m[2] + 0.0722 * m[3]) / 255 : null;
  };
  const pageLum = lum(getComputedStyle(document.body).backgroundColor);
  const dark = (unlit) => Math.abs(unlit - pageLum) > 0.6;
  // Drawn by the stylesheet: the cover over the bar's unlit part.
  const cover = [...document.querySelectorAll('.cv-meter-cover')].find((e) => shown(e) && e.getBoundingClientRect().width > 0);
  if (cover && pageLum !== null && dark(lum(getComputedStyle(cover).backgroundColor)))
    faults.push(`a meter's unlit part is ${getComputedStyle(cover).backgroundColor} on a page of ${getComputedStyle(document.body).backgroundColor}: ${describe(cover.closest('.cv-strip') || cover.parentElement)}`);
  // Drawn on a bank's canvas, in the cover's colour as it was read.
  for (const c of document.querySelectorAll('.cv-meter[data-cv-drawn] > .cv-meter-canvas')) {
    const cr = c.getBoundingClientRect();
    if (!shown(c) || !c.width || !c.height || !cr.width || !cr.height || pageLum === null) continue;
    const br = c.parentElement.querySelector('.cv-meter-bar').getBoundingClientRect();
    const x = Math.floor((br.left + br.width / 2 - cr.left) * c.width / cr.width);
    const y = Math.floor((br.top + br.height / 4 - cr.top) * c.height / cr.height);
    const [r, g, b, a] = c.getContext('2d').getImageData(x, y, 1, 1).data;
    const unlit = a ? (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 : pageLum;
    if (dark(unlit)) {
      faults.push(`a meter's drawn unlit part is rgb(${r}, ${g}, ${b}) on a page of ${getComputedStyle(document.body).backgroundColor}: ${describe(c.closest('.cv-strip') || c.parentElement)}`);
      break;
    }
  }
  // The console's columns, name cells included, stand whole in every view but Stock, whose
  // editor under the columns scrolls.
  const desk = document.querySelector('.cv-console:not(.cv-view-stock) > .cv-console-main');
  if (desk && desk.scrollHeight > desk.clientHeight + 1) faults.push(`the columns are taller than the console (${desk.scrollHeight} px in ${desk.clientHeight})`);
  // ... and fill it: the name cells stand at the columns' foot, not over an empty band.
  const name = desk?.querySelector('.cv-strips > .cv-strip:not(.empty) > .cv-name');
  const gap = name ? desk.getBoundingClientRect().bottom - name.getBoundingClientRect().bottom : 0;
  if (gap > 24) faults.push(`the columns leave ${Math.round(gap)} px empty under their name cells`);
  // A pixel's spill is enough: the window draws the scroll bar of a pane that scrolls so.
  for (const e of document.querySelectorAll('body *')) {
    const cs = getComputedStyle(e);
    if (!scrolls(cs.overflowX) || e.scrollWidth <= e.clientWidth || !shown(e)) continue;
    faults.push(`scrolls sideways (${e.scrollWidth} px in ${e.clientWidth}): ${describe(e)}`);
  }

  // Text: past its box, cut off, truncated, under something painted, or over other text
  // (labels that take no pointer, as a graph's are, hide nothing from the point test).
  const inks = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    const el = n.parentElement;
    if (!el || !shown(el) || el.closest('.tooltip, .notification-toast, script, style, title')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (!rects.length) continue;
    const tr = rects.map(box).reduce((a, b) => ({l: Math.min(a.l, b.l), t: Math.min(a.t, b.t), r: Math.max(a.r, b.r), b: Math.max(a.b, b.b)}));
    // A word split over two lines ("Overh" over "ead").
    if (rects.length > 1 && !brokenOk.some(([s, upTo]) => vw <= upTo && el.closest(s))) {
      const re = /\S{2,}/g;
      for (let m = re.exec(n.textContent); m; m = re.exec(n.textContent)) {
        const w = document.createRange();
        w.setStart(n, m.index);
        w.setEnd(n, m.index + m[0].length);
        const tops = new Set([...w.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) {
          faults.push(`word broken: "${m[0]}" in ${describe(el)}`);
          break;
        }
      }
    }
    const fs = parseFloat(getComputedStyle(el).fontSize) || 12;
    const inSvg = el.closest('svg');
    let holder = inSvg;
    if (!holder) for (holder = el; holder && getComputedStyle(holder).display.startsWith('inline') && getComputedStyle(holder).display !== 'inline-block' && getComputedStyle(holder).display !== 'inline-flex'; holder = holder.parentElement);
    if (!holder) continue;
    const hb = box(holder.getBoundingClientRect());
    const slackY = Math.max(2, fs * 0.3);
    const hs = getComputedStyle(holder);
    const overX = tr.l < hb.l - 1 || tr.r > hb.r + 1, overY = tr.t < hb.t - slackY || tr.b > hb.b + slackY;
    // Cut at the end by the holder's own ellipsis, on one line.
    const ellipsis = overX && !overY && hs.textOverflow === 'ellipsis' && hs.overflowX !== 'visible';
    // A short name under its ellipsis, by however little it runs over.
    if (holder.matches(NAME_WHOLE.sel) && vw >= NAME_WHOLE.from && n.textContent.trim().length <= NAME_WHOLE.chars &&
        hs.textOverflow === 'ellipsis' && holder.scrollWidth > holder.clientWidth) {
      faults.push(`a short name cut: ${describe(holder.closest('.cv-name') || holder)}`);
      continue;
    }
    // ... or after the last of the lines its own line clamp gives it, all of them filled.
    const clamp = parseInt(hs.webkitLineClamp) || 0;
    const lineHeight = parseFloat(hs.lineHeight) || fs * 1.2;
    const clamped = clamp > 0 && overY && hs.overflowY !== 'visible' && Math.round(holder.clientHeight / lineHeight) >= clamp;
    if (ellipsis) {
      if (!ellipsisOk.some((s) => holder.matches(s) || holder.closest(s))) {
        faults.push(`text truncated: ${describe(holder)}`);
        continue;
      }
      // ... and reads whole in its hint, under the pointer.
      if (!(holder.closest('[title]')?.getAttribute('title') || '').includes(n.textContent.trim()))
        faults.push(`text cut without its whole text in a hint: ${describe(holder)}`);
    } else if (clamped) {
      if (!clampOk.some((s) => holder.matches(s))) {
        faults.push(`text truncated: ${describe(holder)}`);
        continue;
      }
    } else if (overX || overY) {
      faults.push(`text past its box: ${describe(holder)}`);
      continue;
    }
    const {visible, scroller} = clipOf(el);
    // The glyphs' box, less the room fonts keep above and below them; of text cut where it may
    // be, what its holder shows, which is read (and covered) as any text is.
    const seenText = ellipsis || clamped ? meet(tr, hb) : tr;
    const mid = (seenText.t + seenText.b) / 2;
    const ink = {l: seenText.l + 1, r: seenText.r - 1, t: Math.min(mid, seenText.t + slackY), b: Math.max(mid + 0.5, seenText.b - slackY)};
    const total = area(ink), seen = area(meet(ink, visible));
    // In a scroll container text partly scrolled out of sight is whole once scrolled to.
    if (seen < total * 0.95) {
      if (!scroller) faults.push(`${seen === 0 ? 'text out of sight' : 'text cut'}: ${describe(holder)}`);
      continue;
    }
    const v = meet(ink, visible);
    const cover = onTop(el, (v.l + v.r) / 2, (v.t + v.b) / 2, true);
    if (cover) faults.push(`text covered: ${describe(holder)} under ${describe(cover)}`);
    inks.push([el, holder, v]);
  }
  for (let i = 0; i < inks.length; ++i)
    for (let j = i + 1; j < inks.length; ++j) {
      const [a, ha, va] = inks[i], [b, hb, vb] = inks[j];
      if (a === b || a.contains(b) || b.contains(a)) continue;
      const m = meet(va, vb);
      if (m.r - m.l > 1 && m.b - m.t > 1) faults.push(`text over text: ${describe(ha)} and ${describe(hb)}`);
    }
  // A card's title (a strip's name and what the card is for) stands on one line.
  for (const t of scope.querySelectorAll('.cv-strip-path > .cv-strip-title')) {
    if (!shown(t)) continue;
    const r = document.createRange();
    r.selectNodeContents(t);
    const tops = new Set([...r.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
    if (tops.size > 1) faults.push(`a card's title wraps onto ${tops.size} lines: ${describe(t)}`);
  }
  // A port row's name keeps at least the room of the tag beside it ("K… GRP" reads as nothing).
  for (const tag of scope.querySelectorAll('.cv-level-row > .cv-level-tag')) {
    const label = tag.parentElement.querySelector(':scope > .label');
    if (!shown(tag) || !label || !shown(label)) continue;
    const room = label.getBoundingClientRect().width, tagWidth = tag.getBoundingClientRect().width;
    if (room < Math.min(label.scrollWidth, tagWidth) - 0.5)
      faults.push(`a port row's name cut to ${Math.round(room)} px beside its ${Math.round(tagWidth)} px tag: ${describe(label)}`);
  }
  // A mode's tag in a list row ("Source", "Move") stands in the number's place, clear of the
  // strip's name tile beside it.
  for (const tag of scope.querySelectorAll('.cv-channel-row .cv-copy-tag')) {
    const tile = tag.closest('.cv-channel-row').querySelector('.cv-channel-grip');
    if (!shown(tag) || !tile) continue;
    const m = meet(box(tag.getBoundingClientRect()), box(tile.getBoundingClientRect()));
    if (m.r - m.l > 0.5 && m.b - m.t > 0.5) faults.push(`a tag over the name tile (${Math.round(m.r - m.l)} px): ${describe(tag)} over ${describe(tile)}`);
  }
  // Names alike but for their figures ("Ch 20", "Ch 21") in name cells of one width cut alike:
  // one whole beside another cut reads as a fault of the cut one.
  const alike = new Map();
  for (const t of scope.querySelectorAll(NAME_WHOLE.sel)) {
    if (!shown(t) || getComputedStyle(t).textOverflow !== 'ellipsis') continue;
    const cell = t.closest('.cv-name') || t;
    const shape = `${Math.round(cell.getBoundingClientRect().width)} ${t.textContent.trim().replace(/\d/g, '0')}`;
    if (!alike.has(shape)) alike.set(shape, [[], []]);
    alike.get(shape)[t.scrollWidth > t.clientWidth ? 0 : 1].push(cell);
  }
  for (const [[cut], [whole]] of alike.values())
    if (cut && whole) faults.push(`names alike cut unalike: ${describe(cut)} beside a whole ${describe(whole)}`);
  const session = document.querySelector(SESSION_WHOLE.sel);
  if (session && shown(session) && session.textContent.trim().length <= SESSION_WHOLE.chars && session.scrollWidth > session.clientWidth + 1)
    faults.push(`the session's name cut in the top bar (${session.scrollWidth} px in ${session.clientWidth}): ${describe(session)}`);
  // A graph's grip over a label or a readout, where its value puts it: the point test sees
  // neither, the grip's middle being clear and a label taking no pointer. Grips may meet one
  // another; a grip's own readout is placed at its point and starts beside it.
  for (const g of scope.querySelectorAll('.cv-handle')) {
    if (!shown(g)) continue;
    const gb = clipOf(g).visible;
    // The pill's rounded ends paint less than its box.
    const body = {l: gb.l + 3, t: gb.t + 1, r: gb.r - 3, b: gb.b - 1};
    const at = g.getAttribute('style') || '';
    for (const [el, holder, v] of inks) {
      if (el.closest('.cv-handle')) continue;
      if (at && holder.getAttribute('style') === at) continue;
      const m = meet(body, v);
      if (m.r - m.l > 1 && m.b - m.t > 1) faults.push(`grip over text: ${describe(g)} over ${describe(holder)}`);
    }
  }

  // A graph's text over its spectrum, which can reach any point of its layer as the sound
  // changes, reads only on a patch of its own (the walk's console plays nothing, so the layer's
  // box stands for what it draws). The spectrum's own scale is read against it.
  const spectra = [...scope.querySelectorAll('.cv-rta-layer')].filter(shown).map((l) => [l, clipOf(l).visible]);
  const backed = (el, upTo) => {
    for (let a = el; a && a !== upTo; a = a.parentElement) {
      const bg = getComputedStyle(a).backgroundColor;
      const alpha = /rgba\([^)]*,\s*([\d.]+)\)/.exec(bg)?.[1] ?? (bg === 'transparent' ? 0 : 1);
      if (+alpha >= 0.4) return true;
    }
    return false;
  };
  for (const [el, holder, v] of inks) {
    if (el.closest('.cv-handle, .cv-graph-label.rta')) continue;
    const over = spectra.find(([l, lb]) => {
      const m = meet(v, lb);
      return m.r - m.l > 1 && m.b - m.t > 1 && !l.contains(el);
    });
    if (over && !backed(el, over[0].closest('.cv-plot') || over[0].parentElement)) faults.push(`text over the spectrum: ${describe(holder)}`);
  }
  // A graph's curves and lines stand out from their plot: a stroke in the plot's own colour
  // (white on a light theme's white) shows only where it crosses the spectrum.
  for (const plot of scope.querySelectorAll('.cv-plot')) {
    if (!shown(plot)) continue;
    const ground = lum(getComputedStyle(plot).backgroundColor);
    if (ground === null) continue;
    for (const m of plot.querySelectorAll('path, line, polyline')) {
      const cs = getComputedStyle(m);
      if (!shown(m) || cs.stroke === 'none' || cs.stroke.startsWith('url') || m.closest('.cv-rta-layer')) continue;
      const ink = lum(cs.stroke);
      if (ink === null || (+cs.strokeOpacity) * (+cs.opacity) < 0.3) continue;
      if (Math.abs(ink - ground) < 0.1) faults.push(`a curve in its plot's colour (${cs.stroke} on ${getComputedStyle(plot).backgroundColor}): ${m.tagName}.${[...m.classList].join('.')} in ${describe(plot.closest('.cv-graph') || plot)}`);
    }
  }

  // Controls: covered, cut, out of reach, over one another or under the bottom bar. A knob is
  // one too, turned where it is seen.
  const controls = 'button, input, select, textarea, a[href], [role=button], [role=slider], [role=tab], .cv-handle, .cv-rotary, .cv-copy-hit[data-press]';
  const placed = [];
  const bottom = document.querySelector('.cv-bottom');
  const barTop = bottom && shown(bottom) ? bottom.getBoundingClientRect().top : vh;
  // A pane that cuts a control at its foot while the room under it, as tall as what it hides,
  // stands empty at the control's middle (the pane's ground, or what shares its parent with it
  // and paints nothing there): the layout squeezed the pane where the page had room, and the
  // control is cut for nothing. A list made to scroll has its neighbours, a padding, its card's
  // edge or the bottom bar under it.
  const paints = (e) => {
    if (e instanceof SVGElement || ['IMG', 'CANVAS', 'INPUT', 'BUTTON', 'SELECT', 'TEXTAREA'].includes(e.tagName)) return true;
    const cs = getComputedStyle(e);
    const clear = (c) => c === 'transparent' || /rgba\([^)]*,\s*0\)$/.test(c);
    return !clear(cs.backgroundColor) || cs.backgroundImage !== 'none' ||
        ['Top', 'Right', 'Bottom', 'Left'].some((s) => parseFloat(cs[`border${s}Width`]) > 0 && !clear(cs[`border${s}Color`])) ||
        [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  };
  const roomUnder = (pane, r) => {
    const edge = pane.getBoundingClientRect().bottom, need = r.b - edge;
    const x = (Math.max(r.l, 0) + Math.min(r.r, vw)) / 2;
    if (need < 2 || edge + need > barTop) return false;
    for (let y = edge + 1; y < edge + need; y += 4) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || getComputedStyle(hit).position === 'fixed') return false;
      if (hit.closest('.tooltip, .notification-toast')) continue;
      if (hit.contains(pane)) {
        const b = hit.getBoundingClientRect(), cs = getComputedStyle(hit);
        if (y > b.bottom - parseFloat(cs.borderBottomWidth) - parseFloat(cs.paddingBottom)) return false;
        continue;
      }
      if (!pane.parentElement.contains(hit) || paints(hit)) return false;
    }
    return true;
  };
  // The pane that scrolls `e` up and down with a scroll bar that takes no room of its own.
  const OVERLAY_BAR = 8;
  const overlayBar = (e) => {
    if (!document.documentElement.hasAttribute('data-cv-overlay-bars')) return null;
    for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.position === 'fixed') return null;
      if (!scrolls(cs.overflowY) || a.scrollHeight <= a.clientHeight + 1) continue;
      const gutter = a.offsetWidth - a.clientWidth - parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth);
      return gutter < 1 ? a : null;
    }
    return null;
  };
  for (const e of scope.querySelectorAll(controls)) {
    if (!shown(e) || e.closest('.tooltip, .notification-toast')) continue;
    if (e.parentElement?.closest(controls)) continue;
    const r = box(e.getBoundingClientRect());
    if (area(r) === 0) continue;
    const {visible, scroller, foot: pane} = clipOf(e);
    const seen = area(visible);
    const squeezed = () => seen < area(r) * 0.9 && pane && roomUnder(pane, r);
    // A pixel's sliver at a pane's edge is out of sight too: no point of it can be aimed at.
    if (seen === 0 || visible.b - visible.t < 2 || visible.r - visible.l < 2) {
      if (!scroller) faults.push(`out of reach: ${describe(e)}`);
      else if (squeezed()) faults.push(`out of sight in a pane with room under it (${Math.round(r.b - pane.getBoundingClientRect().bottom)} px): ${describe(e)} in ${describe(pane)}`);
      continue;
    }
    // Seen in part and cut at its foot at the bottom bar by more than a sliver, whether the bar
    // covers it or the pane it scrolls in ends there (a pane's padding above the bar included):
    // a person sees it run under the bar. Where the window is shorter than a screen is made
    // for, its pages scroll and leave a row at the bar by design.
    const under = r.b - visible.b;
    if (tall && !bottom?.contains(e) && visible.t < barTop - 2 && visible.b > barTop - 12 && under > Math.max(2, (r.b - r.t) * 0.1))
      faults.push(`under the bottom bar (${Math.round(under)} px of ${Math.round(r.b - r.t)}): ${describe(e)}`);
    else if (seen < area(r) * 0.9 && !scroller) faults.push(`cut: ${describe(e)}`);
    else if (squeezed()) faults.push(`cut by a pane with room under it (${Math.round(r.b - pane.getBoundingClientRect().bottom)} px): ${describe(e)} in ${describe(pane)}`);
    // A card's control over the bottom bar, which the card's dimming lies over: it stands on
    // the readings a person looks for there, the card run past the room above the bar. (A card
    // may take the top bar's room, as the partial dialogs do.)
    if (e.closest('.cv-strip-modal') && bottom && shown(bottom) && !bottom.contains(e)) {
      const m = meet(visible, box(bottom.getBoundingClientRect()));
      if (m.r - m.l > 2 && m.b - m.t > 2) faults.push(`over the bottom bar: ${describe(e)}`);
    }
    // A scroll bar drawn over the pane (the desktop window's, which its script marks) lies on
    // its right edge: a control there loses its edge under it (more than a sliver). A row as
    // wide as the list (a menu's) keeps its words and its tap clear of it.
    const bar = overlayBar(e);
    if (bar && r.r - r.l < bar.clientWidth / 2 && r.r > bar.getBoundingClientRect().right - OVERLAY_BAR + 2) faults.push(`under the scroll bar (${Math.round(r.r - bar.getBoundingClientRect().right + OVERLAY_BAR)} px): ${describe(e)} in ${describe(bar)}`);
    const cover = onTop(e, (visible.l + visible.r) / 2, (visible.t + visible.b) / 2, false);
    if (cover?.closest(TINT)) continue;
    if (cover) faults.push(`covered: ${describe(e)} under ${describe(cover)}`);
    // A graph's grips may meet where their values do.
    if (!e.matches('.cv-handle')) placed.push([e, visible]);
  }
  // A pane that scrolls with knobs in it keeps a strip, from its top to its foot, where nothing
  // takes the wheel, scrolled to its top and to its foot: a wheel turns the knob, grip or fader
  // it starts over, and where they fill the pane a person scrolling turned a knob instead. The
  // strip is one a person can aim a wheel at, as wide as the pane's side that the stock pages
  // keep (16 px), read in columns 2 px apart.
  const WHEEL = '.cv-rotary, .cv-handle, .cv-fader';
  const WHEEL_STRIP = 16;
  for (const pane of scope.querySelectorAll('*')) {
    if (!scrolls(getComputedStyle(pane).overflowY) || pane.scrollHeight <= pane.clientHeight + 1 || !pane.querySelector(WHEEL) || !shown(pane)) continue;
    const was = pane.scrollTop;
    for (const at of [0, pane.scrollHeight]) {
      pane.scrollTop = at;
      const v = clipOf(pane).visible;
      let widest = 0;
      for (let x = v.l + 1, run = 0; widest < WHEEL_STRIP && x < v.r; x += 2) {
        let clear = true;
        for (let y = v.t + 2; clear && y < v.b - 1; y += 6) {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !pane.contains(hit) || hit.closest(WHEEL)) clear = false;
        }
        run = clear ? run + 2 : 0;
        widest = Math.max(widest, run);
      }
      if (widest < WHEEL_STRIP) faults.push(`no strip ${WHEEL_STRIP} px wide of a scrolling pane where the wheel scrolls it (its knobs fill it; the widest ${widest} px), scrolled to its ${at ? 'foot' : 'top'}: ${describe(pane)}`);
    }
    pane.scrollTop = was;
  }
  // An edge of one under the other (a field running under the button beside it) is covered
  // though both middles are clear.
  for (let i = 0; i < placed.length; ++i)
    for (let j = i + 1; j < placed.length; ++j) {
      const m = meet(placed[i][1], placed[j][1]);
      if (m.r - m.l > 2 && m.b - m.t > 2) faults.push(`over one another: ${describe(placed[i][0])} and ${describe(placed[j][0])}`);
    }
  return faults;
}

// The faults counted by kind and element.
const tally = (faults) => {
  const n = new Map();
  for (const f of faults) n.set(f, (n.get(f) || 0) + 1);
  return [...n].map(([f, k]) => (k > 1 ? `${f} (×${k})` : f));
};

await host.waitLine(/^reveal$/, 60000);
host.send(`populate ${channels}`);
await until(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip:not(.empty)').length === 16, null, 15000);
if (channels > 16) {
  await page.setViewportSize({width: 1280, height: 800});
  await page.locator('.cv-layer-list button', {hasText: /^Layer 3$/}).click();
  await until(() => document.querySelector('.cv-console-main .cv-strip:not(.empty) .cv-name')?.textContent.includes('Ch 17'));
}
// The link's notice goes before the first look.
await until(() => !document.querySelector('.notification-toast'), null, 20000);
// CV_LAYOUT_ONLY, a pattern of screen names, narrows the walk while a screen is mended; --group
// narrows it to that group's screens, and a look in none of them stays in every group's, where
// it fails.
const pattern = new RegExp(process.env.CV_LAYOUT_ONLY || '');
const only = {test: (name) => pattern.test(name) && (group === undefined || [group, undefined].includes(groupOf(name)))};
// CV_LAYOUT_SIZE ("1280x800") likewise narrows it to one of its sizes.
const sizeOnly = (size) => !process.env.CV_LAYOUT_SIZE || size.join('x') === process.env.CV_LAYOUT_SIZE;
// Where the page tabs and the top bar stand at each size, and on which screen first: they keep
// that place and height on every screen, with a popup, a panel or a mode up too, so a person
// finds them where they were and the screen under the bar stays put.
const tabsAt = new Map();
const barAt = new Map();
// One look: the steps, a PNG and the faults.
const look = (name, [w, h], steps, after = [], {reference = false} = {}) => async () => {
  // A look in none of the groups would drop out of every group's test unseen.
  if (!groupOf(name)) throw new Error(`the look "${name}" is in none of the walk's groups`);
  await page.setViewportSize({width: w, height: h});
  // A step that fails leaves what it opened closed, as far as the closing steps reach, so the
  // next look starts from the console as ever.
  try {
    for (const step of steps) await step();
  } catch (e) {
    console.log(`     ${name} at ${w}×${h} failed (${e.message.split('\n')[0]}); closing what it opened`);
    closing = true;
    page.setDefaultTimeout(bound(10000));
    for (const step of after) await step().catch(() => {});
    closing = false;
    page.setDefaultTimeout(bound(10000));
    throw e;
  }
  await page.mouse.move(0, h - 1);
  // A card is looked at once it takes presses (300 ms after it showed): till then the page
  // finds nothing of it under the pointer.
  await until(() => [...document.querySelectorAll('[data-cv-card]')].every((e) => e.hasAttribute('data-cv-armed')));
  // Settled: three ticks of 100 ms with no change of the page's markup, which the top bar's
  // clock leaves between its seconds; where a live meter never rests, 3 s at most, scaled by
  // the build's slowdown (30 s under ThreadSanitizer), as the host's answers that a screen is
  // still taking come that much slower.
  await settle(scaled(3000) / 100);
  // The reference look only sets where the bars stand (its screen's own look is its group's).
  if (!reference) await page.screenshot({path: path.join(shots, `${name}${channels > 16 ? `_${channels}ch` : ''}_${w}x${h}.png`)});
  const faults = reference ? [] : tally(await page.evaluate(audit, [ELLIPSIS_OK, CLAMP_OK, BROKEN_OK, NAME_WHOLE, SESSION_WHOLE, h >= SIZES[0][1]]));
  const tabs = await page.evaluate(() => {
    const r = document.querySelector('.cv-top > .horizontal.end').getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top)];
  });
  const first = tabsAt.get(`${w}×${h}`);
  if (!first) tabsAt.set(`${w}×${h}`, [name, tabs]);
  else if (first[1][0] !== tabs[0] || first[1][1] !== tabs[1])
    faults.push(`the page tabs moved: at ${tabs.join(', ')}, on ${first[0]} at ${first[1].join(', ')}`);
  const bar = await page.evaluate(() => {
    const r = document.querySelector('.cv-top').getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  });
  const firstBar = barAt.get(`${w}×${h}`);
  if (!firstBar) barAt.set(`${w}×${h}`, [name, bar]);
  else if (bar.some((v, i) => v !== firstBar[1][i]))
    faults.push(`the top bar is out of its place or height: ${bar[3]} px high at ${bar[0]}, ${bar[1]}, ${bar[2]} px wide; on ${firstBar[0]} ${firstBar[1][3]} px at ${firstBar[1][0]}, ${firstBar[1][1]}, ${firstBar[1][2]} px wide`);
  // A card its own close does not close is a fault beside what the look found; Escape then
  // leaves the console as ever for the next look.
  try {
    for (const step of after) await step();
  } catch (e) {
    faults.push(`not closed by its own steps: ${e.message.split('\n')[0]}`);
    await key('Escape')();
  }
  if (faults.length) throw new Error(`${faults.length} faults:\n  ${faults.join('\n  ')}`);
};
const tests = [];
// The Edit screen before any strip is picked: its placeholder, and the name row to pick from.
if (only.test('edit_unpicked') && channels <= 16)
  for (const size of SIZES) tests.push([`edit_unpicked at ${size.join('×')}`, look('edit_unpicked', size, [top('edit')])]);
// Kick selected for the Edit screen by a tap on its name.
if (channels <= 16) tests.push(['Kick picked', async () => {
  await page.setViewportSize({width: 1280, height: 800});
  await top('console')();
  await page.locator('.cv-console-main .cv-strip .cv-name', {hasText: 'Kick'}).click();
  await top('edit')();
  await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent.startsWith('Kick'));
}]);
// The desktop window shows the lock and its questions in its overlay window, a page of its own
// that this walk does not read (the desktop's lock and overlay tests look at them there).
const screens = SCREENS.filter(([n]) => !(desktop && (n === 'lock' || n.startsWith('ask_'))) && (channels <= 16 || MANY_SCREENS.test(n)));
const walks = [...SIZES.map((size) => [size, screens]), [SHORT.size, screens.filter(([n]) => SHORT.screens.test(n))]];
// Every group's bars are measured against the console's, as the whole walk's were.
const [, consoleSteps] = SCREENS[0];
for (const [size, screens] of walks.filter(([size]) => sizeOnly(size))) {
  const mine = screens.filter(([n]) => only.test(n));
  if (group !== undefined && group !== groupOf(SCREENS[0][0]) && mine.length)
    tests.push([`the bars' place at ${size.join('×')}`, look(SCREENS[0][0], size, consoleSteps, [], {reference: true})]);
  for (const [name, steps, after] of mine)
    tests.push([`${name} at ${size.join('×')}`, look(name, size, steps, after)]);
}
// The cards' checks, at each size of the walk.
if (channels <= 16)
  for (const size of SIZES.filter(sizeOnly))
    for (const [name, steps, after = []] of screens.filter(([n, steps]) => steps.some((s) => s.opens) && only.test(`card_${n}`)))
      tests.push([`card_${name} at ${size.join('×')}`, cardChecks(`card_${name}`, size, steps, after)]);
// In the desktop window a question shows in the overlay window, a page of its own, read through
// the window's host: a double click on its opener (one run of X input, its halves 100 ms apart)
// leaves it up, the main page's blocker with it, and as one click leaves it (none of its buttons
// pressed); so do a click on its title with the overlay's page behind, a press beside it let go
// on it and one on it let go beside it, a finger's second tap 100 ms after it showed, on its
// pick nearest the opener (the overlay's page takes it: a page script cannot send a touch from
// one window to another), and a tap beside it; its Escape answers it.
const askedCheck = (name, [w, h], steps) => async () => {
  await page.setViewportSize({width: w, height: h});
  const at = steps.findIndex((s) => s.opens);
  const over = page.overlay;
  const up = () => page.evaluate(() => !!document.querySelector('.cv-modal-blocker'));
  const open = async () => {
    for (const s of steps.slice(0, at)) await s();
    return middleOf(steps[at].target);
  };
  const answered = async () => {
    page.keyAnywhere('Escape');
    await until(() => !document.querySelector('.cv-modal-blocker'), null, 5000);
  };
  // One click: the question as it reads once it takes presses.
  let o = await open();
  await page.mouse.click(o[0], o[1]);
  await until(() => !!document.querySelector('.cv-modal-blocker'), null, 5000);
  await over.poll((c) => [...document.querySelectorAll(c)].pop()?.hasAttribute('data-cv-armed'), CARDS, 'no question armed in the overlay');
  await settle(scaled(3000) / 100, false, over);
  const want = await cardState(over);
  const places = await cardPlaces(o, over);
  await answered();
  if (!places?.beside || !places.on) throw new Error('no place beside the question, or none on it clear of its buttons');
  // Its state against the one click's, `what` having been done.
  const same = async (what) => {
    await settle(scaled(3000) / 100, false, over).catch(() => {});
    const got = await up() ? await cardState(over) : null;
    if (!got) throw new Error(`${what} closed the question`);
    const changed = got.filter((l, i) => l !== want[i]).slice(0, 4);
    if (changed.length || got.length !== want.length) throw new Error(`${what} changed the question: ${changed.map((l) => l.trim()).join('; ')}`);
  };
  const armedOver = () => over.poll((c) => [...document.querySelectorAll(c)].pop()?.hasAttribute('data-cv-armed'), CARDS, 'no question armed in the overlay');
  // The overlay's page behind: none of the program's lines from the question's showing until its
  // arming has come.
  o = await open();
  await over.evaluate(HOLD_AFTER_CARD, CARDS);
  let armed = false;
  try {
    await page.mouse.click(o[0], o[1]);
    await over.poll(() => window.__cvHeld?.on, null, 'no question in the overlay');
    await page.mouse.click(places.on[0], places.on[1]);
    armed = await over.poll(() => window.__cvHeld.lines.some((l) => l.includes('data-cv-armed')), null, '', 3000).then(() => true, () => false);
  } finally {
    await over.evaluate(RELEASE);
  }
  await same('a click on its title with the overlay\'s page busy');
  if (!armed) throw new Error('the question never armed while the overlay\'s page was busy');
  await page.pressAcross(places.beside, places.on, over);
  await same('a press beside it let go on it');
  const dragged = await over.evaluate(() => getSelection().toString().replace(/\s+/g, ' ').trim().slice(0, 40));
  if (dragged) throw new Error(`a press beside the question dragged onto it selected "${dragged}"`);
  await page.pressAcross(places.on, places.beside, over);
  await same('a press on it let go beside it');
  await answered();
  // By finger.
  for (let t = 1; ; ++t) {
    o = await open();
    await over.evaluate(NOTE_CARDS);
    await page.evaluate(TAPS, {at: o});
    const since = await over.evaluate(TAP_AFTER_CARD, {then: places.control ?? places.on, gap: 100});
    if (since < 0) throw new Error('a tap on its opener opened no question');
    if (since >= 300 && t < 5) {
      await answered();
      continue;
    }
    await page.screenshot({path: path.join(shots, `${name}_double_tap_${w}x${h}.png`)});
    await same(`a double tap on its opener (its second tap ${Math.round(since)} ms after it showed)`);
    if (since >= 300) throw new Error('a double tap\'s second half never came in the question\'s first 300 ms (5 tries)');
    break;
  }
  await armedOver();
  await over.evaluate(TAPS, {at: places.beside});
  await same(`a tap beside it at ${places.beside.join(', ')}`);
  await answered();
  o = await open();
  await page.clicksAt(o, o, 100);
  await until(() => !!document.querySelector('.cv-modal-blocker'), null, 5000).catch(() => {});
  await settle(scaled(3000) / 100, false);
  await settle(scaled(3000) / 100, false, over).catch(() => {});
  const shown = await up();
  const got = shown ? await cardState(over) : null;
  await page.screenshot({path: path.join(shots, `${name}_double_${w}x${h}.png`)});
  if (shown) await answered();
  if (!shown) throw new Error('a double click on its opener left no question up');
  if (!got) throw new Error('a double click on its opener left the page blocked but no question in the overlay');
  const changed = got.filter((l, i) => l !== want[i]).slice(0, 4);
  if (changed.length || got.length !== want.length)
    throw new Error(`a double click on its opener changed the question: ${changed.map((l) => l.trim()).join('; ')}`);
};
if (desktop && channels <= 16)
  for (const size of SIZES.filter(sizeOnly))
    for (const [name, steps] of SCREENS.filter(([n, steps]) => n.startsWith('ask_') && steps.some((s) => s.opens) && only.test(`card_${n}`)))
      tests.push([`card_${name} at ${size.join('×')}`, askedCheck(`card_${name}`, size, steps)]);
// A bar that takes its opener's place: a double click on the strip menu's Copy on Edit › Input,
// its second half on the count picker the copy's bar puts under the pointer, leaves the count as
// one click does; so does a finger's double tap, its second tap 100 ms after the bar came into
// the page (the switch to the Console the bar makes is a heavy patch: its layout delays the
// frame that shows the bar).
const barCheck = ([w, h]) => async () => {
  await page.setViewportSize({width: w, height: h});
  await top('edit')();
  await click('.cv-edit .cv-strip.expanded .cv-tile-caption', 'Input')();
  const copy = tile('Copy');
  const o = await middleOf(copy.target);
  if (desktop) {
    await page.clicksAt(o, o, 150);
  } else {
    await page.mouse.click(o[0], o[1]);
    await appear(panel)();
    await page.mouse.click(o[0], o[1], {clickCount: 2});
  }
  await appear(panel)();
  await settle(scaled(3000) / 100, false);
  const count = await page.evaluate((p) => [...document.querySelectorAll(`${p} .cv-copy-count button.toggled`)].map((b) => b.textContent.trim()).join(), panel);
  await page.screenshot({path: path.join(shots, `card_copy_bar_double_${w}x${h}.png`)});
  for (const s of endMode) await s();
  if (count !== '1') throw new Error(`a double click on Copy picked ${count || 'no count'} in its bar, where one click picks 1`);
  // ... and a double tap, its second tap 100 ms after the bar came, the frame that shows it
  // 250 ms late.
  for (let t = 1; ; ++t) {
    const since = await page.evaluate(TAPS, {at: o, sel: panel, gap: 100, frame: 250});
    if (since < 0) throw new Error('a tap on Copy opened no bar');
    await settle(scaled(3000) / 100, false);
    const tapped = await page.evaluate((p) => [...document.querySelectorAll(`${p} .cv-copy-count button.toggled`)].map((b) => b.textContent.trim()).join(), panel);
    if (t === 1) await page.screenshot({path: path.join(shots, `card_copy_bar_double_tap_${w}x${h}.png`)});
    for (const s of endMode) await s();
    if (since >= 300 && t < 5) continue;
    if (tapped !== '1') throw new Error(`a double tap on Copy picked ${tapped || 'no count'} in its bar (its second tap ${Math.round(since)} ms after the bar came), where one tap picks 1`);
    if (since >= 300) throw new Error('a double tap\'s second half never came in the bar\'s first 300 ms (5 tries)');
    break;
  }
};
if (channels <= 16 && only.test('card_copy_bar'))
  for (const size of SIZES.filter(sizeOnly)) tests.push([`card_copy_bar at ${size.join('×')}`, barCheck(size)]);
const status = await run(tests);

await browser?.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
