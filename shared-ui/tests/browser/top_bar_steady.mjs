// The page tabs stay where they are while the top bar's other contents come and go: from the
// first "Connecting to the engine…" to a connected console recording (the recorder's tag
// counting), on Home at the sizes people use, the link's words whole; a PNG of each end.
// Usage: node top_bar_steady.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {run, eq, loadPlaywright, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const sizes = [[1024, 768], [1280, 800], [1600, 1000]];

const tabBoxes = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.cv-top .cv-nav button')].map((b) => {
    const r = b.getBoundingClientRect();
    return `${b.classList.contains('cv-view-recorder') ? 'tag' : b.textContent} ${Math.round(r.x)},${Math.round(r.y)}`;
  }));

const status = await run(sizes.map(([width, height]) => [`${width}×${height}: connecting, then recording`, async () => {
  const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width, height}});
  try {
    await page.goto(url);
    await host.waitLine(/^reveal$/);
    const until = (fn) => page.waitForFunction(fn, null, {timeout: 10000});
    await until(() => document.querySelector('.cv-top .label.warn')?.textContent === 'Connecting to the engine\u2026');
    const before = await tabBoxes(page);
    // The link's words whole, not cut to "Engin…", and inside the bar.
    eq(await page.evaluate(() => {
      const w = document.querySelector('.cv-top .label.warn');
      const r = w.getBoundingClientRect(), bar = document.querySelector('.cv-top').getBoundingClientRect();
      return w.scrollWidth <= w.clientWidth && w.scrollHeight <= w.clientHeight && r.top >= bar.top && r.bottom <= bar.bottom;
    }), true, 'the link text cut');
    await page.screenshot({path: path.join(shots, `top_bar_steady_${width}_connecting.png`)});
    host.send('recorder');
    await until(() => document.querySelector('.cv-top .cv-view-recorder')?.textContent.startsWith('\u25cf '));
    await until(() => document.querySelector('.cv-top .label.warn')?.textContent === '');
    // Back on Home, as before (the host's recorder opens the Recorder).
    await page.locator('.cv-top .cv-nav button', {hasText: 'Home'}).first().click();
    await until(() => document.querySelector('.cv-top .cv-nav button.toggled')?.textContent === 'Home');
    eq(await tabBoxes(page), before, 'the tabs moved');
    await page.screenshot({path: path.join(shots, `top_bar_steady_${width}_recording.png`)});
  } finally {
    await browser.close();
    await host.stop();
  }
}]));
process.exit(status);
