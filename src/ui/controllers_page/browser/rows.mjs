// The Controllers tab as its browser tests read and drive it.

// Each unit row's lamp class and status text, once they read `want`.
export async function rowsAre(page, want, timeout = 5000) {
  // In the page: the rows, or with `w` whether they read it.
  const read = (w) => {
    const got = [...document.querySelectorAll('.cv-device-scroll .cv-device-box')].map((box) => {
      const spans = box.querySelectorAll('.cv-device-status span');
      return spans.length === 2 ? [spans[0].className, spans[1].textContent] : [];
    });
    return w === undefined ? got : JSON.stringify(got) === JSON.stringify(w);
  };
  await page.waitForFunction(read, want, {timeout}).catch(() => {});
  const got = await page.evaluate(read);
  if (JSON.stringify(got) !== JSON.stringify(want))
    throw new Error(`rows: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

// The address typed into the selected unit's pane and Enter pressed.
export async function type(page, address) {
  const input = page.locator('.cv-device-pane input');
  await input.fill(address);
  await input.press('Enter');
}

// "+ Add controller", once the new row is there.
export async function add(page) {
  const n = await page.locator('.cv-device-scroll .cv-device-box').count();
  await page.click('button:has-text("+ Add controller")');
  await page.waitForFunction((k) => document.querySelectorAll('.cv-device-scroll .cv-device-box').length === k,
                             n + 1, {timeout: 5000});
}

// The pointer off the buttons, once no hint covers the pane.
export async function noHint(page) {
  await page.mouse.move(640, 700);
  await page.waitForFunction(() => {
    const t = document.querySelector('.tooltip');
    return !t || getComputedStyle(t).opacity === '0';
  }, null, {timeout: 5000});
}
