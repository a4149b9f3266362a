// What the web remote page's browser tests share: Chromium with playwright-core, pages that
// keep their errors, dialogs and content-policy violations, and the engine's state set up and
// read over sockets of the relay's own.
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const harness = path.join(here, '..', '..', '..', '..', 'shared-ui', 'tests', 'browser', 'harness.mjs');
const {launchBrowser, loadPlaywright} = await import(harness);

export const MARKUP = '<img src=x onerror=alert(1)>';

export async function start() {
  const pw = await loadPlaywright();
  const browser = await launchBrowser(pw, {args: ['--no-sandbox']});
  const t = {browser, failures: [], violations: [], dialogs: [], errors: []};
  t.check = (ok, what) => {
    if (!ok) t.failures.push(what);
    console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  };
  t.open = async (context, url) => {
    const page = await context.newPage();
    // The page's last lines, for a failure to say what the page went through.
    page.cvLines = [];
    page.on('console', (m) => {
      page.cvLines.push(`${new Date().toISOString().slice(11, 23)} ${m.type()} ${m.text()}`);
      if (page.cvLines.length > 30) page.cvLines.shift();
      if (m.type() === 'error') t.errors.push(m.text());
      if (process.env.CV_VERBOSE) console.log(`page: ${m.type()} ${m.text()}`);
    });
    page.on('pageerror', (e) => t.errors.push(String(e)));
    page.on('dialog', (d) => {
      t.dialogs.push(d.message());
      d.dismiss();
    });
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation',
                                (e) => (window._cvViolations = window._cvViolations || []).push(
                                    `${e.violatedDirective} ${e.blockedURI}`));
    });
    await page.goto(url);
    return page;
  };
  // What a page shows of its link and what it logged last, for a failed check.
  t.story = async (page, name) => {
    const top = await page.evaluate(() => document.querySelector('.cv-top')?.innerText.split('\n').join(' | ').slice(0, 300))
                    .catch((e) => `no page (${e.message.split('\n')[0]})`);
    console.log(`page ${name}: ${top}\n  ${page.cvLines.join('\n  ')}`);
  };
  t.violated = async (page) => t.violations.push(...(await page.evaluate(() => window._cvViolations || [])));
  // The run's closing checks: every page's content-policy violations and dialogs (`dialogWhat`
  // names the check), and the pages' first errors.
  t.closing = async (pages, dialogWhat = 'no dialog') => {
    for (const p of pages) await t.violated(p);
    t.check(t.violations.length === 0, `no content-policy violation (${t.violations.join('; ')})`);
    t.check(t.dialogs.length === 0, `${dialogWhat} (${t.dialogs.join('; ')})`);
    if (t.errors.length) console.log(`page errors: ${t.errors.slice(0, 5).join(' | ')}`);
  };
  // A step that threw: a failure with its stack, and the pages' first errors.
  t.threw = (e) => {
    t.failures.push(String(e && e.stack || e));
    console.log(`FAILED: ${e && e.stack || e}`);
    if (t.errors.length) console.log(`page errors: ${t.errors.slice(0, 10).join(' | ')}`);
  };
  // The browser closed, the run's status as the exit code.
  t.finish = async () => {
    await browser.close();
    process.exit(t.failures.length ? 1 : 0);
  };
  return t;
}

// Resolves true once `fn` holds in the page, false after `timeout` ms.
export const holds = (page, fn, arg, timeout) =>
  page.waitForFunction(fn, arg, {timeout}).then(() => true, () => false);

// The engine's hello and snapshot as a socket of the relay's own gets them, from the page.
export const engineState = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const ws = new WebSocket(`ws://${location.host}/ws`);
  let hello = null;
  const timer = setTimeout(() => {
    ws.close();
    reject(new Error('no snapshot from the relay'));
  }, 10000);
  ws.onmessage = (e) => {
    if (e.data === 'ping') return;
    const m = JSON.parse(e.data);
    if (m.Hello) hello = m.Hello;
    if (m.Snapshot) {
      clearTimeout(timer);
      ws.close();
      resolve({pid: hello && hello.pid, state: m.Snapshot});
    }
  };
  ws.onclose = () => reject(new Error('the relay closed before a snapshot'));
}));

// Sends commands over one relay socket (after its snapshot) and closes it once they have gone.
export const send = (page, commands) => page.evaluate((commands) => new Promise((resolve, reject) => {
  const ws = new WebSocket(`ws://${location.host}/ws`);
  const timer = setTimeout(() => reject(new Error('no snapshot from the relay')), 10000);
  ws.onmessage = (e) => {
    if (e.data === 'ping' || !JSON.parse(e.data).Snapshot) return;
    clearTimeout(timer);
    for (const c of commands) ws.send(JSON.stringify(c));
    const drained = () => (ws.bufferedAmount ? setTimeout(drained, 20) : (ws.close(), resolve()));
    drained();
  };
}), commands);

// The engine's state once two snapshots in a row are the same: what the relay still held back
// has reached it.
export async function settled(page) {
  let {state} = await engineState(page);
  for (;;) {
    await page.waitForTimeout(300);
    const now = (await engineState(page)).state;
    const same = (x) => JSON.stringify([x.strips, x.layers]);
    if (same(now) === same(state)) return now;
    state = now;
  }
}

// Strips on layer 1's first columns (`count` in the session, the first `placed` of them placed),
// the first named as `first` when given. The relay holds a browser to its rate of structural
// commands: what it turned away is asked for again. The strips' ids.
export async function populate(page, count, {placed = count, first = null} = {}) {
  let {state} = await engineState(page);
  const end = Date.now() + 120000;
  while (state.strips.length < count) {
    if (Date.now() > end) throw new Error(`the engine has ${state.strips.length} strips`);
    const adds = [];
    for (let i = state.strips.length; i < count; i++) adds.push({AddStrip: 'Mono'});
    await send(page, adds);
    state = await settled(page);
  }
  const strips = state.strips.slice(0, count);
  const done = (st) => strips.slice(0, placed).every((s, i) => (st.layers[0].slots || [])[i] === s.id) &&
                       (first === null || st.strips.find((s) => s.id === strips[0].id).name === first);
  while (!done(state)) {
    if (Date.now() > end) throw new Error('the engine did not take the strips\' places');
    const commands = strips.slice(0, placed).map((s, i) => ({SetSlot: {layer: 0, slot: i, strip: s.id}}));
    if (first !== null) commands.push({SetStrip: {...strips[0], name: first}});
    await send(page, commands);
    state = await settled(page);
  }
  return strips.map((s) => s.id);
}
