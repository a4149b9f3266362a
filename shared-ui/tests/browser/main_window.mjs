// The main window's root in a real browser, with no engine answering: the page is styled and
// told so, the theme follows Ctrl+V outside fields, notices show, and the quit question is
// answered from the keyboard. Usage: node main_window.mjs <browser host executable>
import {loadPlaywright, run, assert, eq, openHost} from './harness.mjs';

const pw = await loadPlaywright();
const {host, url, browser, page} = await openHost(pw, process.argv[2], []);
await page.goto(url);
const until = (fn, arg) => page.waitForFunction(fn, arg, {timeout: 5000});

const status = await run([
  ['the page is styled with the theme on its body and the window is revealed', async () => {
    // The window shows once the page is styled, or 1.5 s after the start if it is not by then
    // (a loaded machine): the style still comes.
    await host.waitLine(/^reveal$/);
    await until(() => document.body.className === 'dark ');
    await until(() => document.querySelector('.cv-top .label.warn')?.textContent === 'Connecting to the engine…');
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
    await until(() => [...document.querySelectorAll('.notification-toast.notification-warning .label')]
                          .some((n) => n.textContent === '<b>Clock</b> device lost'));
    eq(await page.locator('.notification-toast b').count(), 0);
    // Under the bell, and a press on it reaches what lies under it.
    eq(await page.evaluate(() => {
      const t = document.querySelector('.notification-toast').getBoundingClientRect();
      const bell = document.querySelector('.notification-bell').getBoundingClientRect();
      const hit = document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2);
      return [Math.abs(t.left - bell.left) < 12 && t.top >= bell.bottom, !hit.closest('.notification-toast')];
    }), [true, true], 'the toast beside the bell, letting presses through');
  }],

  ['the keyboard\'s field commands type into the field by its token and let go of it', async () => {
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<textarea data-cv-kb="7"></textarea><input type="number" data-cv-kb="8">' +
                      '<input data-cv-kb="9" value="old">';
      document.body.append(box);
      window._cvSeen = [];
      for (const el of box.children)
        for (const t of ['input', 'change', 'keydown'])
          el.addEventListener(t, (e) => window._cvSeen.push(
              [el.dataset.cvKb, t, e.key || e.inputType || '', !!e.shiftKey].join(' ')));
      // When the first field took its text and when it let go, in the page's own time.
      window._cvTimes = {};
      box.children[0].addEventListener('input', () => { window._cvTimes.input ??= performance.now(); });
      box.children[0].addEventListener('blur', () => { window._cvTimes.blur ??= performance.now(); });
      box.children[0].focus();
    });
    const text = 'say "hi" \\ it\'s\nfine';
    host.send('type ' + JSON.stringify(['kb-7x', text, 'Enter', '0', 'blur']));
    await until(() => window._cvSeen.length >= 3);
    eq(await page.evaluate(() => document.querySelector('[data-cv-kb="7"]').value), text);
    eq(await page.evaluate(() => window._cvSeen.slice(0, 3).join('|')),
       '7 input insertText false|7 change  false|7 keydown Enter false');
    await until(() => document.activeElement !== document.querySelector('[data-cv-kb="7"]'));
    // Still focused at once: the page's timers never fire early, so a blur put off by the
    // statement comes at least its 150 ms after the text, however loaded the machine.
    const held = await page.evaluate(() => window._cvTimes.blur - window._cvTimes.input);
    assert(held >= 149, `let go ${held} ms after the text`);

    host.send('type ' + JSON.stringify(['kb-8', '42.5', 'Tab', '1', '']));
    await until(() => window._cvSeen.some((s) => s === '8 keydown Tab true'));
    eq(await page.evaluate(() => document.querySelector('[data-cv-kb="8"]').value), '42.5');

    // The caret stands at the end of the new value of a text field.
    await page.evaluate(() => document.querySelector('[data-cv-kb="9"]').focus());
    host.send('type ' + JSON.stringify(['9', 'new text', 'Tab', '0', '']));
    await until(() => document.querySelector('[data-cv-kb="9"]')?.value === 'new text');
    eq(await page.evaluate(() => document.querySelector('[data-cv-kb="9"]').selectionStart), 8);

    host.send('cancel kb-9');
    await until(() => window._cvSeen.some((s) => s === '9 keydown Escape false'));
    await until(() => document.activeElement !== document.querySelector('[data-cv-kb="9"]'));
    host.send('cancel kb-none');  // no field with an empty token: nothing happens
    await host.sync();
    await page.evaluate(() => document.querySelector('[data-cv-kb="7"]').parentElement.remove());
  }],

  ['the quit question: Escape cancels, Enter quits', async () => {
    host.send('close');
    await page.waitForSelector('.alert-card');
    eq(await page.textContent('.alert-title'), 'Quit Corvalune');
    eq(await page.locator('.alert-actions button', { hasText: 'Shut Down Engine' }).count(), 0,
      'no engine: no Shut Down');
    await page.keyboard.press('Escape');
    await until(() => !document.querySelector('.alert-card'));
    await host.sync();
    assert(!host.lines.some((l) => l.startsWith('exit')), 'cancel ends nothing');
    host.send('close');
    await page.waitForSelector('.alert-card');
    await page.keyboard.press('Enter');
    await host.waitLine(/^exit 0$/);
  }],
]);

await browser.close();
await host.stop();
process.exit(status);
