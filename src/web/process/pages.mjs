// Eight browser pages on the web remote, driven by the process test: each shows the snapshot,
// page 1's command reaches the others, a ninth is turned away, and after the engine comes back
// (the test restarts it once this prints "READY", then writes a line with the new engine's pid
// and strips) every page shows that engine's strips. Arguments: the page's address, the browser
// harness folder, the command page 1 sends and a text every page must then show. Prints one JSON
// line of results at the end. Exit 77 without Chromium or playwright-core.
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
  // The restarted engine's pid (where the test knows it) and strips. A page compares its Hello's
  // pid and its snapshot's strips: the rest of a snapshot (a plug-in scan under way, the disk's
  // free space) moves by itself, so the line a page got when it reconnected need not be the one
  // the test read.
  const want = JSON.parse(await new Promise((resolve) => rl.once('line', resolve)));
  const install = () => {
    const r = window.cvRemote;
    window.cvSeen = () => ({open: r.open,
                            pid: r.hello ? JSON.parse(r.hello).Hello.pid : null,
                            strips: r.snapshot ? JSON.stringify(JSON.parse(r.snapshot).Snapshot.strips) : null});
  };
  await Promise.all(pages.map((p) => p.evaluate(install)));
  results.after = await Promise.all(pages.map((p) => p.waitForFunction((want) => {
    const s = window.cvSeen();
    return s.open && (want.pid === undefined || s.pid === want.pid) &&
        s.strips === JSON.stringify(want.strips);
  }, want, {timeout: 45000}).then(() => p.evaluate(() => window.cvRemote.opens), () => 0)));
  // What a page that never matched shows instead, for the failure's message.
  results.shown = await Promise.all(pages.map((p) => p.evaluate(() => window.cvSeen())));
  rl.close();
} finally {
  await browser.close();
}
console.log(JSON.stringify(results));
void here;
