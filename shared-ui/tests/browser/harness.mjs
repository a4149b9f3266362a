// Shared pieces of the browser tests: start a program that serves a page through HttpShell
// and prints "URL <address>", drive Debian's Chromium at it, and read the program's lines.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const SKIP = 77;

// The build's slowdown, which ctest gives a sanitizer build's tests (CV_SANITIZER_SLOWDOWN, as
// the C++ tests' sanitizer_scaled reads it from the compiler): a bound that is a fixed wall-clock
// time scales by it, so an instrumented host's slower answers are not taken for faults.
export const SLOWDOWN = Math.max(1, Number(process.env.CV_SANITIZER_SLOWDOWN) || 1);
export const scaled = (ms) => ms * SLOWDOWN;
const here = path.dirname(fileURLToPath(import.meta.url));
const CHROMIUM = process.env.CV_CHROMIUM || '/usr/bin/chromium';

export async function loadPlaywright() {
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`skipped: no Chromium at ${CHROMIUM}`);
    process.exit(SKIP);
  }
  try {
    return await import(path.join(here, 'node_modules', 'playwright-core', 'index.mjs'));
  } catch (e) {
    console.log(`skipped: playwright-core is not installed (npm ci in ${here}): ${e.message}`);
    process.exit(SKIP);
  }
}

// Folders removed when the test's process ends, however it ends (a step that threw, a test that
// never closed its browser): programs' homes (the test need not wait for them) and browser
// profiles.
const homes = new Set();
const removeAll = () => {
  for (const h of homes) fs.rmSync(h, {recursive: true, force: true, maxRetries: 5});
};
process.on('exit', removeAll);
// After a launch: playwright's own exit handler, which kills the browser, goes first.
const removeLast = () => {
  process.off('exit', removeAll);
  process.on('exit', removeAll);
};

// How the programs under test ended, judged when the test's process ends: a program that ended
// other than with status 0 (a crash, a sanitizer's report, an exit on a fault of its own)
// fails a test that otherwise passed. One still running then is not judged.
const programs = new Set();
process.on('exit', (code) => {
  for (const p of programs) {
    if (p.ending === undefined || p.ending === '') continue;
    console.log(`FAIL the program ${path.basename(p.exe)} ${p.ending}`);
    if (code === 0) process.exitCode = 1;
  }
});

// A child's ending as node gives it: '' for status 0.
export function ending(code, signal) {
  if (signal) return `was killed by signal ${signal}`;
  return code === 0 ? '' : `exited with status ${code}`;
}

// A program under test; every line it prints is kept, and tests wait for lines. It runs with a
// HOME of its own, removed when it ends: a host's root loads and saves the user's settings, and
// the tester's own would both steer the test and take its writes.
export class Program {
  constructor(exe, args = []) {
    this.lines = [];
    this.waiters = [];
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-host-home-'));
    homes.add(this.home);
    const env = {...process.env, HOME: this.home};
    for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];
    this.exe = exe;
    this.proc = spawn(exe, args, {stdio: ['pipe', 'pipe', 'inherit'], env});
    programs.add(this);
    let buf = '';
    this.proc.stdout.on('data', (d) => {
      buf += d.toString();
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        this.lines.push(line);
        for (const w of [...this.waiters]) w();
      }
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => {
      this.ending = ending(code, signal);
      fs.rmSync(this.home, {recursive: true, force: true});
      homes.delete(this.home);
      resolve(code);
    }));
  }
  // The first line after `from` that matches; fails after `ms` (Infinity: never), scaled by the
  // build's slowdown.
  waitLine(re, bound = 5000, from = 0) {
    const ms = scaled(bound);
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.lines.length; ++i)
          if (re.test(this.lines[i])) {
            this.waiters = this.waiters.filter((w) => w !== check);
            clearTimeout(timer);
            resolve(this.lines[i]);
            return true;
          }
        return false;
      };
      // setTimeout would take Infinity for 1 ms.
      const timer = Number.isFinite(ms) ? setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`no line matching ${re} within ${ms} ms; last lines:\n` +
                         this.lines.slice(-15).join('\n')));
      }, ms) : undefined;
      if (!check()) this.waiters.push(check);
    });
  }
  // The address the program serves, from its "URL <address>" line. No bound of its own: a host
  // that sets up an engine and its networks on a loaded machine takes what it takes (ctest's
  // timeout holds the whole test); one that ends first fails at once, with its last lines.
  async address() {
    const line = this.waitLine(/^URL /, Infinity);
    const ended = this.exited.then((code) => {
      throw new Error(`the program ended (${code}) before it printed its address; last lines:\n` +
                      this.lines.slice(-15).join('\n'));
    });
    return (await Promise.race([line, ended])).slice(4);
  }
  mark() { return this.lines.length; }
  since(mark) { return this.lines.slice(mark); }
  send(cmd) { this.proc.stdin.write(cmd + '\n'); }
  // Every command sent before has been handled by the program's loop.
  async sync() {
    const m = this.mark();
    this.send('ping');
    await this.waitLine(/^pong$/, 5000, m);
  }
  async stop() {
    this.proc.stdin.end();
    const t = setTimeout(() => this.proc.kill('SIGKILL'), scaled(5000));
    await this.exited;
    clearTimeout(t);
  }
}

// Chromium's environment with its temporary folder inside `dir`: its singleton's lock and
// socket folder, which a browser that is killed leaves behind, go with `dir`.
export function chromiumEnv(dir) {
  const tmp = path.join(dir, 'cv-tmp');
  fs.mkdirSync(tmp, {recursive: true});
  return {...process.env, TMPDIR: tmp};
}

// A folder of the test's own for a browser's files, removed when the process ends.
export function browserFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-browser-'));
  homes.add(dir);
  return dir;
}

// Chromium on a profile of its own, removed by close() or else when the test's process ends.
export async function launch(pw, options = {}) {
  const profile = browserFolder();
  const context = await pw.chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: {width: 1000, height: 600},
    env: chromiumEnv(profile),
    ...options,
  });
  removeLast();
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, {recursive: true, force: true, maxRetries: 5});
      homes.delete(profile);
    },
  };
}

// A browser of playwright's own launch (a profile playwright makes and removes), its temporary
// folder in one of the test's own.
export async function launchBrowser(pw, options = {}) {
  const browser = await pw.chromium.launch({executablePath: CHROMIUM, env: chromiumEnv(browserFolder()), ...options});
  removeLast();
  return browser;
}

// The browser's first page, not yet pointed anywhere.
export async function firstPage(browser) {
  return browser.context.pages()[0] || (await browser.context.newPage());
}

// Starts the program `exe` that serves a page, waits for its address, and launches Chromium
// with `options`; the page is not yet pointed at the address.
export async function openHost(pw, exe, args = [], options = {}) {
  const host = new Program(exe, args);
  const url = await host.address();
  const browser = await launch(pw, options);
  return {host, url, browser, page: await firstPage(browser)};
}

// The folder for a test's screenshots, made where missing.
export function shotFolder(dir) {
  fs.mkdirSync(dir, {recursive: true});
  return dir;
}

// What the page sent since, carried out by the main window's browser host as the engine would
// (its "echo"): the commands, meter requests left out.
export async function echoed(host) {
  const from = host.mark();
  host.send('echo');
  await host.waitLine(/^sent done$/, 15000, from);
  return host.since(from).filter((l) => l.startsWith('sent {')).map((l) => JSON.parse(l.slice(5)))
      .filter((c) => !c.WatchMeters);
}

// Runs named test functions in order; prints one line each; exit code 1 on any failure.
export async function run(tests) {
  let failed = 0;
  for (const [name, fn] of tests) {
    try {
      await fn();
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n${e && e.stack ? e.stack : e}`);
    }
  }
  console.log(`${tests.length - failed} passed, ${failed} failed`);
  return failed ? 1 : 0;
}

// Opens a dropdown by its button and picks `item` from its menu. A click that a render of the
// page swallowed shows no menu: the button is clicked again only once 2 s passed without one,
// so a slow render is never closed by a second click.
export async function pickFrom(page, button, item) {
  for (let i = 0; i < 5; ++i) {
    await button.click();
    try {
      await page.waitForSelector('.cv-session-menu', {timeout: 2000});
      break;
    } catch {}
  }
  await page.locator('.cv-session-menu button', {hasText: item}).click();
}

export function assert(cond, msg) {
  if (!cond) throw new Error(msg || 'assertion failed');
}
export function eq(a, b, msg) {
  if (JSON.stringify(a) !== JSON.stringify(b))
    throw new Error(`${msg || 'not equal'}: got ${JSON.stringify(a)}, want ${JSON.stringify(b)}`);
}
