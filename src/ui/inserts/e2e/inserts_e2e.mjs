// Chromium on the Edit screen of a root connected to the real engine (run by ui_inserts_e2e_test
// inside its network namespace): a person picks CV Gain into slot 1 and its settings show its
// latency; CV Crash in slot 2 crashes twice and the strip is muted until Re-enable; Remove in
// slot 1's settings popup empties it and closes the popup.
// Usage: node inserts_e2e.mjs <page address> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, assert, eq} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1280, height: 800}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);
await page.waitForSelector('button.cv-view-edit');
const until = (fn, arg, timeout = 20000) => page.waitForFunction(fn, arg, {timeout});
const armed = () => until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
const insertRow = (n) => page.locator('.cv-edit .cv-strip.expanded .cv-insert',
                                      {has: page.locator('.cv-insert-no', {hasText: new RegExp(`^${n}$`)})});
const pick = (name) => page.locator('.cv-pane-rows .cv-device-grid .cv-device-box', {hasText: new RegExp(`^${name}$`)});
const settingsButton = () => page.locator('.cv-insert-bar button.cv-square').nth(1);
const fault = 'Muted: crashed twice within a minute';

const status = await run([
  ['CV Gain picked into slot 1 loads: its settings show the latency it reports', async () => {
    await page.click('button.cv-view-edit');
    await until(() => document.querySelector('.cv-edit-view'));
    await page.keyboard.press('ArrowRight');
    await until(() => document.querySelector('.cv-edit .cv-screen-title'));
    await armed();
    await insertRow(1).click();
    await until(() => [...document.querySelectorAll('.cv-pane-rows .cv-device-name')].some((e) => e.textContent === 'CV Gain'));
    await armed();
    await pick('CV Gain').click();
    await until(() => document.querySelector('.cv-insert-bar button.cv-square') &&
                      !document.querySelector('.cv-insert-bar button.cv-square').disabled);
    eq(await page.locator('.cv-edit .cv-screen-title').textContent(), 'CV Gain');
    await settingsButton().click();
    await until(() => [...document.querySelectorAll('.cv-insert-settings .cv-pick-value')].some((e) => e.textContent === '0 samples'));
    await page.screenshot({path: path.join(shots, 'inserts_e2e_loaded.png')});
    await page.locator('.cv-insert-settings .cv-strip-path button').click();
    await until(() => !document.querySelector('.cv-insert-settings'));
  }],

  ['CV Crash in slot 2 crashes twice: muted, and Re-enable plays it again', async () => {
    await insertRow(2).click();
    await until(() => [...document.querySelectorAll('.cv-pane-rows .cv-device-name')].some((e) => e.textContent === 'CV Crash'));
    await armed();
    await pick('CV Crash').click();
    await until((t) => [...document.querySelectorAll('.content-panel .path-row .label.warn')].some((e) => e.textContent === t), fault, 60000);
    await page.screenshot({path: path.join(shots, 'inserts_e2e_muted.png')});
    // Whether the fault line leaves, however briefly (it may crash again once running).
    await page.evaluate((t) => {
      window.cvFaultLeft = false;
      new MutationObserver(() => {
        const shown = [...document.querySelectorAll('.content-panel .path-row .label.warn')].some((e) => e.textContent === t);
        if (!shown) window.cvFaultLeft = true;
      }).observe(document.body, {subtree: true, childList: true, characterData: true});
    }, fault);
    await page.locator('.content-panel .path-row button', {hasText: /^Re-enable$/}).click();
    await until(() => window.cvFaultLeft === true);
  }],

  ['Remove in slot 1\'s settings popup empties the slot and closes the popup', async () => {
    await insertRow(1).click();
    // Slot 2's bar is still there until the host shows slot 1's page: wait for that page, so
    // the press below is not swallowed by it or by the new page's first moments.
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'CV Gain');
    await until(() => document.querySelector('.cv-insert-bar'));
    await armed();
    await settingsButton().click();
    await until(() => document.querySelector('.cv-insert-settings'));
    await page.locator('.cv-insert-settings .cv-pane-apart button', {hasText: /^Remove$/}).click();
    await until(() => document.querySelector('.alert-card')?.textContent.includes('Remove CV Gain?'));
    await page.locator('.alert-card button', {hasText: /^Remove$/}).click();
    await until(() => !document.querySelector('.cv-insert-settings'));
    await until(() => document.querySelector('.cv-device-head'));
    const title = await page.locator('.cv-edit .cv-screen-title').textContent();
    assert(title.endsWith(' \u00b7 Insert 1'), `the emptied slot's title: ${title}`);
  }],
]);
await browser.close();
process.exit(status);
