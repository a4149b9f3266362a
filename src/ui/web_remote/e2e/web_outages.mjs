// The web remote's page program when the engine, the relay's room or the computer goes away,
// in Chromium against the real engine under its supervisor (started by web_page_e2e in a
// network namespace of its own): the engine killed under two pages, which show it lost and
// then mirror the restarted engine; a 9th page turned away as "Too many remotes" and let in
// once one of the eight leaves; no Stop, Start or Quit anywhere in the page; and Shut Down
// Computer reaching the supervisor's power-off (a stand-in, CV_POWER_OFF_MARK) only once
// confirmed. Arguments: the page's address, the screenshot folder. Exit 77 without Chromium or
// playwright-core.
import fs from 'node:fs';

import {engineState, holds, populate, send, settled, start} from './page_common.mjs';

const [url] = process.argv.slice(2);
const STRIPS = 16;
const LOST = 'Engine lost: reconnecting\u2026';
const mark = process.env.CV_POWER_OFF_MARK;
// Only web_page_e2e puts the stand-in in place: without it a confirmed shut down is real.
if (!mark) {
  console.log('FAILED: no power-off stand-in (CV_POWER_OFF_MARK): run this through ui_web_page_e2e_test');
  process.exit(1);
}
const t = await start();
const {browser, check} = t;

// The names of the strips on layer 1's columns as a page shows them, and as the engine has them.
const shown = (page) => page.evaluate(
    () => [...document.querySelectorAll('.cv-page .cv-name-text')].map((e) => e.textContent));
const wanted = (state) => (state.layers[0].slots || []).filter((id) => id !== null)
                              .map((id) => state.strips.find((s) => s.id === id).name);
// True once the page is connected and mirrors `state`'s columns.
const mirrors = (page, names, timeout) => holds(page, (names) => {
  if (document.querySelector('.cv-container.offline')) return false;
  const got = [...document.querySelectorAll('.cv-page .cv-name-text')].map((e) => e.textContent);
  return got.length >= 8 && got.every((n, i) => n === names[i]);
}, names, timeout);
const says = (page, text, timeout) => holds(page, (text) => document.body.innerText.includes(text), text, timeout);

try {
  const context = await browser.newContext({viewport: {width: 1024, height: 768}});
  const a = await t.open(context, url);
  await a.waitForSelector('.cv-container', {timeout: 20000});
  await populate(a, STRIPS);
  const b = await t.open(context, url);
  let {pid, state} = await engineState(a);
  check(await mirrors(a, wanted(state), 20000) && await mirrors(b, wanted(state), 20000),
        `both pages mirror the engine's columns (${await shown(a)})`);

  // Engine killed just after renaming strips, once its autosave (about once a second) holds
  // the renames: the restarted engine is to come back with them, and each page to show it.
  const renames = state.strips.slice(0, 4).map((s, i) => ({SetStrip: {...s, name: `Before ${i + 1}`}}));
  await send(a, renames);
  const renamed = (p) => holds(p, () => [...document.querySelectorAll('.cv-page .cv-name-text')]
                                            .some((e) => e.textContent === 'Before 4'), null, 10000);
  check(await renamed(a) && await renamed(b), 'both pages show the renames');
  // The kill comes once the autosave holds the last change (the renames, after the strips and
  // their places): on a loaded machine a write can still hold the strips unplaced, and a restart
  // from it rightly comes back with no columns.
  const autosave = `${process.env.XDG_DATA_HOME}/io.corvalune.corvalune/autosave.cvsession`;
  const saved = () => { try { return fs.readFileSync(autosave, 'utf8').includes('Before 4'); } catch { return false; } };
  const saveEnd = Date.now() + 60000;
  while (!saved() && Date.now() < saveEnd) await a.waitForTimeout(100);
  check(saved(), `the autosave holds the renames before the kill (${autosave})`);
  process.kill(pid, 'SIGKILL');
  const lost = await Promise.all([a, b].map((p) => says(p, LOST, 15000)));
  check(lost.every((x) => x), `both pages show "${LOST}" (${lost})`);
  const end = Date.now() + 60000;
  let after = null;
  while (Date.now() < end) {
    after = await engineState(a).catch(() => null);
    if (after && after.pid !== pid) break;
    await a.waitForTimeout(200);
  }
  check(after && after.pid !== pid, `the supervisor restarted the engine (${pid} -> ${after && after.pid})`);
  state = await settled(a);
  const names = wanted(state);
  check(names.length === STRIPS && names[3] === 'Before 4',
        `the restarted engine kept the strips, their places and the renames (${names})`);
  const back = await Promise.all([a, b].map((p) => mirrors(p, names, 30000)));
  check(back.every((x) => x), `each page mirrors the restarted engine (${back}; ${await shown(a)} | ` +
                                  `${await shown(b)} for ${names})`);
  if (!back.every((x) => x)) for (const [p, name] of [[a, 'a'], [b, 'b']]) await t.story(p, name);

  // Eight pages are the relay's room: a 9th shows why it waits and enters when one leaves.
  const more = [];
  for (let i = 0; i < 6; i++) more.push(await t.open(context, url));
  const in8 = await Promise.all(more.map((p) => mirrors(p, names, 30000)));
  check(in8.every((x) => x), `eight pages are in (${in8})`);
  const ninth = await t.open(context, url);
  check(await says(ninth, 'Too many remotes', 20000), 'a 9th page shows "Too many remotes"');
  check(await a.evaluate(() => !document.querySelector('.cv-container.offline')), 'the eight stay connected');
  await more.pop().close();
  check(await mirrors(ninth, names, 30000) &&
            await ninth.evaluate(() => !document.body.innerText.includes('Too many remotes')),
        'the 9th page enters once one of the eight leaves');
  for (const p of [...more, ninth]) {
    await t.violated(p);
    await p.close();
  }

  // No Stop, Start or Quit anywhere in the page: on every tab, in the clock's menu.
  const offered = new Set();
  const collect = async () => {
    for (const e of await a.evaluate(
             () => [...document.querySelectorAll('button, [role=menuitem], [role=button], .cv-menu-item')]
                       .map((e) => e.textContent.trim())))
      offered.add(e);
  };
  for (const view of ['edit', 'layout', 'sessions', 'settings', 'console']) {
    await a.locator(`.cv-top button.cv-view-${view}`).click();
    await a.waitForSelector(`.cv-top button.toggled.cv-view-${view}`, {timeout: 5000});
    await collect();
  }
  await a.locator('.cv-clock button').first().click();
  await a.waitForSelector('.cv-session-menu button', {timeout: 5000});
  await collect();
  const banned = [...offered].filter((e) => /\b(Start|Stop)\b.*Engine|^(Start|Stop)$|\bQuit\b/.test(e));
  check(banned.length === 0 && offered.has('Shut Down Computer'),
        `no Stop, Start or Quit in the page (${banned.join(', ')}; ${offered.size} controls seen)`);

  // Shut Down Computer: a cancel asks nothing; the confirmation reaches the supervisor, which
  // stops the engine and runs its power-off (the stand-in).
  const posts = [];
  a.on('request', (r) => {
    if (r.method() === 'POST') posts.push(new URL(r.url()).pathname);
  });
  const ran = () => fs.existsSync(mark) ? fs.readFileSync(mark, 'utf8') : '';
  const ask = async () => {
    if (!(await a.isVisible('.cv-session-menu button'))) await a.locator('.cv-clock button').first().click();
    await a.locator('.cv-session-menu button', {hasText: 'Shut Down Computer'}).click();
    await a.waitForSelector('text=Shut down the computer?', {timeout: 5000});
  };
  await ask();
  await a.locator('button', {hasText: /^Cancel$/}).first().click();
  await a.waitForSelector('text=Shut down the computer?', {state: 'detached', timeout: 5000});
  await ask();
  check(posts.length === 0 && ran() === '', `nothing reaches the supervisor before the confirmation (${posts})`);
  await a.locator('button', {hasText: /^Shut Down$/}).first().click();
  const end2 = Date.now() + 30000;
  while (ran() === '' && Date.now() < end2) await a.waitForTimeout(100);
  check(posts.join() === '/power-off' && ran() === 'poweroff\n',
        `the confirmed shut down was asked by POST and reached the supervisor's power-off (${posts}, ${JSON.stringify(ran())})`);
  await t.closing([a, b]);
} catch (e) {
  t.threw(e);
} finally {
  await t.finish();
}
