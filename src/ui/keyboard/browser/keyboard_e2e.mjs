// Chromium on the main window's page and the overlay's page of a root connected to the real
// engine (run by ui_keyboard_e2e_test inside its network namespace), fingers played as _cvTouch
// frames: a finger on the Edit screen's strip name opens the keyboard in the overlay, taps type
// "Kick 2" and OK renames the strip in the engine; Next moves on with the keyboard open; a
// hostile name shows and goes back literally; Cancel presses Escape and keeps the name; a token
// "12a3" reaches only data-cv-kb="123"; PNGs of the letters and the pad over the console.
// Usage: node keyboard_e2e.mjs <page address> <screenshot folder>; standard input is the
// host's socket ("overlay <address>", "names <json>" in; "kb <json>", "home" out).
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, assert, eq} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const HOSTILE = 'a"b\'c\\d</script>\u2028\u2029<img src=x onerror=alert(1)>';
const lines = [];
let wake = [];
readline.createInterface({input: process.stdin}).on('line', (l) => {
  lines.push(l);
  for (const w of wake) w();
});
const tell = (s) => fs.writeSync(0, s + '\n');
// The first host line after `from` matching `re`.
function hostLine(re, from = 0, ms = 15000) {
  return new Promise((resolve, reject) => {
    const check = () => {
      for (let i = from; i < lines.length; ++i)
        if (re.test(lines[i])) {
          wake = wake.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(lines[i]);
          return true;
        }
      return false;
    };
    const timer = setTimeout(() => reject(new Error(`no host line ${re}; last: ${lines.slice(-5).join(' | ')}`)), ms);
    if (!check()) wake.push(check);
  });
}
const namesAfter = async (from) => JSON.parse((await hostLine(/^names /, from)).slice(6));

const pw = await loadPlaywright();
const [url, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1280, height: 800}});
const main = browser.context.pages()[0] || (await browser.context.newPage());
const dialogs = [];
main.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
await main.goto(url);
await main.waitForSelector('button.cv-view-edit');
const over = await browser.context.newPage();
over.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
await over.goto((await hostLine(/^overlay /)).slice(8));
for (const p of [main, over]) await p.waitForFunction(() => typeof window._cvTouch === 'function');

let finger = 1;
// A tap of a finger at the centre of `box` on page `p`.
async function tapAt(p, box) {
  const x = box.x + box.width / 2, y = box.y + box.height / 2, id = finger++;
  await p.evaluate(([id, x, y]) => window._cvTouch([[id, true, x, y, false]]), [id, x, y]);
  await p.evaluate(([id, x, y]) => window._cvTouch([[id, false, x, y, false]]), [id, x, y]);
}
const box = async (p, sel) => {
  const b = await p.locator(sel).first().boundingBox();
  assert(b, `no ${sel}`);
  return b;
};
// The key showing `label`, once the keyboard shows it (a shift changes the letters' labels).
const keyBox = async (label) => {
  const handle = await over.waitForFunction((label) => {
    for (const k of document.querySelectorAll('.cv-kb-grid > .cv-kb-key'))
      if (k.textContent === label) { const r = k.getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height}; }
    return null;
  }, label, {timeout: 10000});
  return handle.jsonValue();
};
const tapKeys = async (...labels) => { for (const l of labels) await tapAt(over, await keyBox(l)); };
// The keyboard's shown text, its no-break spaces read back as spaces.
const shown = () => over.evaluate(() => {
  const t = document.querySelector('.cv-kb-text');
  return t ? t.textContent.replace(/\u00a0/g, ' ') : null;
});
const until = (p, fn, arg, timeout = 10000) => p.waitForFunction(fn, arg, {timeout});
const shownIs = (text) => until(over, (t) => {
  const e = document.querySelector('.cv-kb-text');
  return e && e.textContent.replace(/\u00a0/g, ' ') === t;
}, text).catch(async (e) => { throw new Error(`shown ${JSON.stringify(await shown())}, not ${JSON.stringify(text)}: ${e.message}`); });
// What the strip name fields of the main page heard since the last call, once they heard `n`
// things (the main page runs the keyboard's script over a connection of its own).
const heard = async (n = 0) => {
  await until(main, (n) => window._cvHeard.length >= n, n);
  return main.evaluate(() => window._cvHeard.splice(0));
};
const NAME = '[data-cv-next] input';
// Each key's label and box within the grid.
const keyPlaces = () => over.evaluate(() => {
  const g = document.querySelector('.cv-kb-grid').getBoundingClientRect();
  return [...document.querySelectorAll('.cv-kb-grid > *')].map((k) => {
    const r = k.getBoundingClientRect();
    return `${k.textContent} ${Math.round(r.x - g.x)},${Math.round(r.y - g.y)} ${Math.round(r.width)}x${Math.round(r.height)}`;
  });
});

const status = await run([
  ['a finger on the strip name, reached from the Edit tab and the name tile, opens the keyboard in the overlay', async () => {
    await main.evaluate(() => {
      window._cvHeard = [];
      for (const t of ['input', 'change', 'keydown'])
        document.addEventListener(t, (e) => {
          if (e.target.matches && e.target.matches('[data-cv-next] input'))
            window._cvHeard.push(t === 'keydown' ? `keydown ${e.key}${e.shiftKey ? ' shift' : ''}` : `${t} ${e.target.value}`);
        }, true);
    });
    await main.click('button.cv-view-edit');
    await main.click('.cv-strip.expanded .cv-name');
    await until(main, (sel) => { const f = document.querySelector(sel); return f && f.value === 'Kick'; }, NAME);
    await tapAt(main, await box(main, NAME));
    await over.waitForSelector('.cv-kb-back');
    eq(await shown(), 'Kick');
    eq(await over.evaluate(() => document.querySelector('.cv-kb-text').className), 'cv-kb-text cv-kb-sel');
    eq(await over.evaluate(() => document.querySelector('.cv-kb .alert-title').textContent), 'Name');
    eq(await over.evaluate(() => document.querySelector('.cv-kb-prev').className), 'cv-kb-key cv-kb-prev off');
  }],
  ['taps type "Kick 2", the keys staying put; OK writes it with input, change and Enter, and the engine renames the strip', async () => {
    const before = await keyPlaces();
    await tapKeys('\u21e7', 'K', '\u21e7', 'i', 'c', 'k', 'space', '2');
    await shownIs('Kick 2');
    // A key let go looks as it did before it was pressed.
    await until(over, () => !document.querySelector('.cv-kb-grid .cv-pressed'));
    eq(await keyPlaces(), before);
    const from = lines.length;
    await heard();
    await tapKeys('OK');
    await over.waitForSelector('.cv-kb-back', {state: 'detached'});
    eq(await heard(3), ['input Kick 2', 'change Kick 2', 'keydown Enter']);
    eq(await namesAfter(from), ['Kick 2', HOSTILE, 'Snare']);
  }],
  ['Next moves on with the keyboard open; the hostile name shows and goes back literally', async () => {
    await tapAt(main, await box(main, NAME));
    await shownIs('Kick 2');
    await heard();
    await tapKeys('Next');
    await shownIs(HOSTILE);
    eq((await heard(3)).slice(0, 3), ['input Kick 2', 'change Kick 2', 'keydown Tab']);
    eq(await over.evaluate(() => document.querySelectorAll('.cv-kb img').length), 0);
    eq(await over.evaluate(() => document.querySelector('.cv-kb-prev').className), 'cv-kb-key cv-kb-prev');
    // A tap right of the last character puts the caret at the end; "!" goes there.
    const f = await box(over, '.cv-kb-field');
    await tapAt(over, {x: f.x + f.width - 8, y: f.y, width: 0, height: f.height});
    await until(over, () => !document.querySelector('.cv-kb-sel') &&
                            document.querySelector('.cv-kb-text').lastElementChild.className === 'cv-kb-caret');
    await tapKeys('!');
    await shownIs(HOSTILE + '!');
    const from = lines.length;
    await tapKeys('Next');
    await shownIs('Snare');
    eq((await heard(3)).slice(0, 3), [`input ${HOSTILE}!`, `change ${HOSTILE}!`, 'keydown Tab']);
    eq(await namesAfter(from), ['Kick 2', HOSTILE + '!', 'Snare']);
    eq(dialogs, []);
  }],
  ['Cancel presses Escape in the field and keeps the old name', async () => {
    await tapKeys('x');
    await shownIs('x');
    const from = lines.length;
    await tapKeys('Cancel');
    await over.waitForSelector('.cv-kb-back', {state: 'detached'});
    eq(await heard(1), ['keydown Escape']);
    eq(await main.evaluate((sel) => document.querySelector(sel).value, NAME), 'Snare');
    eq(lines.slice(from).filter((l) => l.startsWith('names ')), []);
  }],
  ['a token "12a3" reaches only data-cv-kb="123"', async () => {
    await main.evaluate(() => {
      for (const t of ['123', '12a3']) {
        const i = document.createElement('input');
        i.setAttribute('data-cv-kb', t);
        i.style.cssText = 'position: fixed; left: 0; top: 0; opacity: 0';
        document.body.append(i);
      }
    });
    tell('kb ' + JSON.stringify(['12a3', 'v']));
    await shownIs('v');
    await tapKeys('OK');
    await until(main, () => document.querySelector('[data-cv-kb="123"]').value === 'v');
    eq(await main.evaluate(() => document.querySelector('[data-cv-kb="12a3"]').value), '');
  }],
  ['PNGs of the letters and the pad over the console', async () => {
    tell('home');
    await main.click('button.cv-view-console');
    await main.waitForSelector('.cv-strip:not(.empty)');
    tell('kb ' + JSON.stringify(['77', 'Kick 2']));
    await shownIs('Kick 2');
    const behind = async () => {
      const png = (await main.screenshot()).toString('base64');
      await over.evaluate((png) => {
        const s = document.createElement('style');
        s.textContent = `html:root { background: url(data:image/png;base64,${png}) 0 0 / 100% 100% no-repeat !important; }`;
        document.head.append(s);
      }, png);
    };
    await behind();
    await over.screenshot({path: path.join(shots, 'keyboard_letters.png')});
    await tapKeys('123');
    await over.waitForSelector('.cv-kb-pad');
    await over.screenshot({path: path.join(shots, 'keyboard_pad.png')});
    await tapKeys('Cancel');
    await over.waitForSelector('.cv-kb-back', {state: 'detached'});
  }],
]);
await browser.close();
process.exit(status);
