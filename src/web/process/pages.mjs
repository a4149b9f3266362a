// Eight browser pages on the web remote, driven by the process test: each shows the snapshot,
// page 1's command reaches the others, a ninth is turned away, and after the engine comes back
// (the test restarts it once this prints "READY", then writes the engine's new snapshot line)
// every page shows that snapshot. Arguments: the page's address, the browser harness folder, the
// command page 1 sends and a text every page must then show. Prints one JSON line of results at
// the end. Exit 77 without Chromium or playwright-core.
import path from 'node:path';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [url, harness, command, heardText] = process.argv.slice(2);
let pw;
try {
  pw = await import(path.join(harness, 'node_modules', 'playwright-core', 'index.mjs'));
} catch (e) {
  console.log(`skipped: ${e.message}`);
  process.exit(77);
}
const browser = await pw.chromium.launch({executablePath: process.env.CV_CHROMIUM || '/usr/bin/chromium',
                                          args: ['--no-sandbox']});
const results = {};
try {
  const context = await browser.newContext();
  const pages = [];
  for (let i = 0; i < 8; i++) {
    const p = await context.newPage();
    await p.goto(url);
    await p.waitForFunction(() => window.cvRemote && window.cvRemote.snapshot, null, {timeout: 10000});
    pages.push(p);
  }
  results.snapshots = await Promise.all(pages.map((p) => p.evaluate(() => window.cvRemote.snapshot)));
  // Page 1's command, typed into the command box.
  await pages[0].fill('#line', command);
  await pages[0].click('#command button');
  results.heard = await Promise.all(pages.map((p) => p.waitForFunction(
      (text) => [...document.querySelectorAll('#lines li')].some((li) => li.textContent.includes(text) &&
                                                                   !li.textContent.startsWith('>')),
      heardText, {timeout: 5000}).then(() => true, () => false)));
  const ninth = await context.newPage();
  await ninth.goto(url);
  await ninth.waitForFunction(() => window.cvRemote.closes.length > 0, null, {timeout: 5000});
  results.ninth = await ninth.evaluate(() => [window.cvRemote.closes[0], document.getElementById('reason').textContent]);
  await ninth.close();
  console.log('READY');
  const rl = readline.createInterface({input: process.stdin});
  const secondSnapshot = await new Promise((resolve) => rl.once('line', resolve));
  results.after = await Promise.all(pages.map((p) => p.waitForFunction(
      (want) => window.cvRemote.open && window.cvRemote.snapshot === want, secondSnapshot, {timeout: 45000})
      .then(() => p.evaluate(() => window.cvRemote.opens), () => 0)));
  // What a page that never matched shows instead, for the failure's message.
  results.shown = await Promise.all(pages.map((p) => p.evaluate(() => window.cvRemote.snapshot)));
  rl.close();
} finally {
  await browser.close();
}
console.log(JSON.stringify(results));
void here;
