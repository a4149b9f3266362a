// What the stock stage pages' browser tests share, over the browser host's "stage" console:
// waiting, the Edit view's arming, the strips sent since the last look, an element's centre,
// a stock stage's row of the Edit column, and opening the Edit view on Kick.

export function stagePages(page, host) {
  const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
  const armed = () => until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
  // The whole strips the screen sent since the last look.
  const sentStrips = async () => {
    const mark = host.mark();
    host.send('stage sent?');
    await host.waitLine(/^sent done$/, 5000, mark);
    return host.lines.slice(mark).filter((l) => l.startsWith('sent {')).map((l) => JSON.parse(l.slice(5)))
        .filter((c) => c.SetStrip).map((c) => c.SetStrip.strip ?? c.SetStrip);
  };
  // The centre of the first element at `sel`.
  const centre = async (sel) => {
    const b = await page.locator(sel).first().boundingBox();
    return {x: b.x + b.width / 2, y: b.y + b.height / 2};
  };
  // By the letter the column gives the stage.
  const stageRow = (letter) => page.locator('.cv-edit .cv-strip.expanded .cv-insert',
                                            {has: page.locator('.cv-insert-no', {hasText: new RegExp(`^${letter}$`)})});
  // The "stage" console, then the top bar's Edit tab; nothing is selected yet, so the arrow
  // key picks the layer's first strip, Kick.
  const openKick = async () => {
    await host.waitLine(/^reveal$/);
    host.send('stage');
    await until(() => document.body.innerText.includes('Connected to engine pid 4242'), null, 15000);
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelector('.cv-edit-view'));
    await page.keyboard.press('ArrowRight');
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent.startsWith('Kick'));
    await armed();
  };
  return {until, armed, sentStrips, centre, stageRow, openKick};
}
