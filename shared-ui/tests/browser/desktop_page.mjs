// The desktop window (WebKitGTK, its menu bar included) driven as a browser test drives a
// Playwright page, for the few calls a walk of the screens makes: the page's scripts run through
// the window's host program (src/ui/desktop/layout_test_host.cpp), and clicks, pointer moves and keys
// are the X server's own, from xdotool, so they reach the page through GTK as a person's do.
// The window's size is the whole window's: the page is what the menu bar leaves of it.
import {execFileSync} from 'node:child_process';
import {Program, scaled} from './harness.mjs';

// A locator's description as the page reads it: a selector, text it must hold (a string,
// any case, or a pattern), and locators it must hold.
const describe = (sel, o = {}) => ({
  sel,
  text: o.hasText === undefined ? null
      : o.hasText instanceof RegExp ? {re: o.hasText.source, flags: o.hasText.flags} : {s: String(o.hasText)},
  has: o.has ? o.has.desc : null,
  filters: [],
});

// In the page: the first element a description names, scrolled into view, and its middle.
function findIn(d) {
  const normal = (s) => s.replace(/\s+/g, ' ').trim();
  const holds = (e, t) => {
    if (!t) return true;
    const text = normal(e.textContent || '');
    return t.re !== undefined ? new RegExp(t.re, t.flags).test(text) : text.toLowerCase().includes(normal(t.s).toLowerCase());
  };
  const matches = (root, d) => [...root.querySelectorAll(d.sel)].filter((e) =>
    holds(e, d.text) && d.filters.every((t) => holds(e, t)) && (!d.has || matches(e, d.has).length));
  const e = matches(document, d)[0];
  if (!e) return null;
  const middle = () => {
    const r = e.getBoundingClientRect();
    return [r, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  let [r, x, y] = middle();
  // Out of the window, or cut by the pane it scrolls in (a short window's strip column): scrolled
  // to, as a Playwright click scrolls its element into view.
  const under = document.elementFromPoint(x, y);
  if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth || !under || !(under === e || e.contains(under) || under.contains(e))) {
    e.scrollIntoView({block: 'nearest', inline: 'nearest'});
    [r, x, y] = middle();
  }
  if (r.width === 0 || r.height === 0) return null;
  // Not yet the page's target there (a screen just shown takes no pointer for its first
  // moments, so the press that showed it lands on nothing in it): asked again, as a Playwright
  // click waits for its element to receive the pointer.
  const hit = document.elementFromPoint(x, y);
  if (!hit || !(hit === e || e.contains(hit))) return null;
  // Where a window of the console's own stands over the page (the overlay window, which shows
  // the lock and the dimmed questions), the X pointer's click lands in it, as a person's does.
  return [x, y];
}

// The page's own count of the pointer presses, releases and key releases it saw, so a step
// waits until its input arrived.
const INPUTS = `(window.__cvInputs ??= (() => {
  const n = {down: 0, up: 0, key: 0};
  addEventListener('pointerdown', () => ++n.down, true);
  addEventListener('pointerup', () => ++n.up, true);
  addEventListener('keyup', () => ++n.key, true);
  return n;
})())`;

class Locator {
  constructor(page, desc) {
    this.page = page;
    this.desc = desc;
  }
  filter(o) {
    const d = structuredClone(this.desc);
    d.filters.push(describe('*', o).text);
    return new Locator(this.page, d);
  }
  first() { return this; }
  async click() {
    const at = await this.page.poll(findIn, this.desc, `no element to click for ${JSON.stringify(this.desc)}`);
    await this.page.pointerAt(at[0], at[1], true);
  }
}

export class DesktopPage {
  constructor(host) {
    this.host = host;
    this.next = 0;
    this.timeout = scaled(30000);
    this.origin = [0, 0];
    this.size = [0, 0];
    const page = this;
    this.mouse = {move: (x, y) => page.pointerAt(x, y, false), click: (x, y) => page.pointerAt(x, y, true),
      down: () => page.button('down'), up: () => page.button('up')};
    this.keyboard = {press: (k) => page.press(k)};
    // The overlay window's page (where the questions show), for reading.
    this.overlay = {
      evaluate: (fn, arg) => page.run(`(${fn.toString()})(${JSON.stringify(arg === undefined ? null : arg)})`, 'overlay-eval'),
      poll: (fn, arg, why, timeout = page.timeout) => page.poll(fn, arg, why, timeout, page.overlay),
    };
  }
  setDefaultTimeout(ms) { this.timeout = ms; }
  async goto() {}
  locator(sel, o) { return new Locator(this, describe(sel, o)); }

  // A script's value: what `expr` (a promise too) gives, as JSON; with `cmd` "overlay-eval", in
  // the overlay window's page.
  async run(expr, cmd = 'eval') {
    const id = ++this.next;
    const from = this.host.mark();
    const script = `(() => { ${INPUTS}; const out = (window.__cvOut ??= {});
      Promise.resolve().then(() => ${expr}).then((v) => { out[${id}] = JSON.stringify({v: v === undefined ? null : v}); },
        (e) => { out[${id}] = JSON.stringify({e: String(e && e.stack || e)}); });
      return 'started'; })()`;
    this.host.send(`${cmd} ${id} ${Buffer.from(script).toString('base64')}`);
    await this.host.waitLine(new RegExp(`^(value|error) ${id} `), 20000, from);
    // Settled promises are read back until there, within the page's bound: a page that loaded
    // again in between holds none of the results it was asked for.
    const until = Date.now() + this.timeout;
    for (;;) {
      const m = this.host.mark();
      const ask = ++this.next;
      const read = `(() => { const o = window.__cvOut || {}; const r = o[${id}]; delete o[${id}]; return r === undefined ? '' : r; })()`;
      this.host.send(`${cmd} ${ask} ${Buffer.from(read).toString('base64')}`);
      const line = await this.host.waitLine(new RegExp(`^(value|error) ${ask} `), 20000, m);
      if (line.startsWith('error')) throw new Error(line);
      const text = line.slice(`value ${ask} `.length);
      if (!text) {
        if (Date.now() > until) throw new Error(`the page's script never settled within ${this.timeout} ms: ${expr.slice(0, 120)}`);
        await new Promise((r) => setTimeout(r, 20));
        continue;
      }
      const got = JSON.parse(text);
      if (got.e !== undefined) throw new Error(`in the page: ${got.e}`);
      return got.v;
    }
  }
  evaluate(fn, arg) {
    return this.run(`(${fn.toString()})(${JSON.stringify(arg === undefined ? null : arg)})`);
  }
  // Asks `fn(arg)` again until it is true; fails with `why` (or the function) at the bound.
  async poll(fn, arg, why, timeout = this.timeout, at = this) {
    const until = Date.now() + timeout;
    for (;;) {
      const v = await at.evaluate(fn, arg);
      if (v) return v;
      if (Date.now() > until) throw new Error(`${why || fn.toString()} within ${timeout} ms`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  waitForFunction(fn, arg, o = {}) {
    return this.poll(fn, arg, `not true: ${fn.toString()} (${JSON.stringify(arg ?? null)})`, o.timeout ?? this.timeout);
  }
  waitForSelector(sel, o = {}) {
    return this.poll((s) => !!document.querySelector(s), sel, `no ${sel}`, o.timeout ?? this.timeout);
  }
  async setViewportSize({width, height}) {
    const from = this.host.mark();
    this.host.send(`size ${width} ${height}`);
    const line = await this.host.waitLine(/^sized /, 20000, from);
    const [x, y, w, h] = line.split(' ').slice(1).map(Number);
    this.origin = [x, y];
    this.size = [w, h];
    await this.poll(([w, h]) => innerWidth === w && innerHeight === h, [w, h], `the page not ${w}×${h}`);
  }
  // The screen's point of the page's point, kept inside the page.
  screenAt(x, y) {
    const px = Math.max(0, Math.min(this.size[0] - 1, x)), py = Math.max(0, Math.min(this.size[1] - 1, y));
    return [this.origin[0] + px, this.origin[1] + py];
  }
  // xdotool's moves to `to`: none where the pointer stands (its --sync waits for a motion that a
  // move to there never makes).
  moveTo(to, sync = true) {
    const same = this.pointer && this.pointer[0] === to[0] && this.pointer[1] === to[1];
    this.pointer = to;
    return same ? [] : ['mousemove', ...(sync ? ['--sync'] : []), String(to[0]), String(to[1])];
  }
  // A click at the page's point `first`, then, `gap` ms later, one at `then` (where they meet, a
  // double click): one run of X input, so no round trip through the page stands between them.
  // Returns once the page saw both releases.
  async clicksAt(first, then, gap) {
    const before = await this.evaluate(() => window.__cvInputs.up);
    const args = [...this.moveTo(this.screenAt(...first)), 'click', '1', 'sleep', String(gap / 1000),
      ...this.moveTo(this.screenAt(...then), false), 'click', '1'];
    execFileSync('xdotool', args, {timeout: 10000});
    await this.poll((n) => window.__cvInputs.up >= n + 2, before, '', 2000).catch(() => {});
  }
  // A press at `from` let go at `to`, once the page `at` (the overlay's, for a question) saw it.
  async pressAcross(from, to, at = this) {
    const before = await at.evaluate(() => window.__cvInputs.up);
    const args = [...this.moveTo(this.screenAt(...from)), 'mousedown', '1', 'sleep', '0.05',
      ...this.moveTo(this.screenAt(...to), false), 'sleep', '0.05', 'mouseup', '1'];
    execFileSync('xdotool', args, {timeout: 10000});
    await at.poll((n) => window.__cvInputs.up > n, before, 'the release never reached the page');
  }
  // The X pointer to the page's point (kept inside the page), with a click when asked; a click
  // returns once the page saw its release.
  async pointerAt(x, y, click) {
    const before = click ? await this.evaluate(() => window.__cvInputs.up) : 0;
    const args = this.moveTo(this.screenAt(x, y));
    if (click) args.push('click', '1');
    if (args.length) execFileSync('xdotool', args, {timeout: 10000});
    // A click the overlay window took never reaches this page: what it did, the step waits for.
    if (click) await this.poll((n) => window.__cvInputs.up > n, before, '', 2000).catch(() => {});
  }
  // The X pointer's button pressed or let go where it stands, once the page saw it.
  async button(how) {
    const before = await this.evaluate((h) => window.__cvInputs[h], how);
    execFileSync('xdotool', [`mouse${how}`, '1'], {timeout: 10000});
    await this.poll(([h, n]) => window.__cvInputs[h] > n, [how, before], `the pointer's ${how} never reached the page`);
  }
  async press(key) {
    const before = await this.evaluate(() => window.__cvInputs.key);
    execFileSync('xdotool', ['key', key], {timeout: 10000});
    await this.poll((n) => window.__cvInputs.key > n, before, `the key ${key} never reached the page`);
  }
  // A key pressed wherever the focus is (the overlay window's question too), not waited for.
  keyAnywhere(key) {
    execFileSync('xdotool', ['key', key], {timeout: 10000});
  }
  async screenshot({path}) {
    const from = this.host.mark();
    this.host.send(`shot ${path}`);
    const line = await this.host.waitLine(/^shot /, 20000, from);
    if (line !== 'shot ok') throw new Error(`no PNG at ${path}`);
  }
}

// Starts the desktop window's host program (windowed, so its size is the one asked) and its
// page driver.
export function openDesktop(exe) {
  if (!process.env.DISPLAY) {
    console.log('skipped: no X display (the test runs under xvfb-run)');
    process.exit(77);
  }
  const host = new Program(exe, ['--windowed']);
  return {host, page: new DesktopPage(host)};
}
