// The main window's root in a real browser, with no engine answering: the page is styled and
// told so, the theme follows Ctrl+V outside fields, notices show, and the quit question is
// answered from the keyboard. Usage: node main_window.mjs <browser host executable>
import {Program, launch, loadPlaywright, run, assert, eq} from './harness.mjs';

const pw = await loadPlaywright();
const host = new Program(process.argv[2]);
const url = (await host.waitLine(/^URL /)).slice(4);
const browser = await launch(pw);
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);
const until = (fn, arg) => page.waitForFunction(fn, arg, {timeout: 5000});

const status = await run([
  ['the page is styled with the theme on its body and the window is revealed', async () => {
    await host.waitLine(/^reveal$/);
    eq(await page.evaluate(() => document.body.className), 'dark ');
    await until(() => document.querySelector('.cv-link-state').textContent === 'Connecting to the engine…');
  }],

  ['Ctrl+V toggles the theme', async () => {
    await page.mouse.click(500, 400);
    await page.keyboard.press('Control+KeyV');
    await until(() => document.body.className === 'light ');
    await page.keyboard.press('Control+KeyV');
    await until(() => document.body.className === 'dark ');
  }],

  ['a warning notice shows its text literally', async () => {
    host.send('notice <b>Clock</b> device lost');
    await until(() => [...document.querySelectorAll('.cv-notice.cv-warning')]
                          .some((n) => n.textContent === '<b>Clock</b> device lost'));
    eq(await page.locator('.cv-notice b').count(), 0);
  }],

  ['the quit question: Escape cancels, Enter quits', async () => {
    host.send('close');
    await page.waitForSelector('.cv-alert');
    eq(await page.textContent('.cv-alert-title'), 'Quit Corvalune');
    eq(await page.locator('.cv-alert-no').count(), 0, 'no engine: one button');
    await page.keyboard.press('Escape');
    await until(() => !document.querySelector('.cv-alert'));
    await host.sync();
    assert(!host.lines.some((l) => l.startsWith('exit')), 'cancel ends nothing');
    host.send('close');
    await page.waitForSelector('.cv-alert');
    await page.keyboard.press('Enter');
    await host.waitLine(/^exit 0$/);
  }],
]);

await browser.close();
await host.stop();
process.exit(status);
