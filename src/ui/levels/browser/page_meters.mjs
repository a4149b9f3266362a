// Shared by the levels page's browser scripts: the page's alerts, a column's level as the
// page meter program wrote it (now, and the highest over a stretch), and a wait on a condition.

// Every dialog the page opens is dismissed and its message kept in the returned list.
export function keepDialogs(page) {
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  return dialogs;
}

// --level of the bar's first child, as a number (NaN while never written or absent).
export const levelOf = (page, key) => page.evaluate((key) => {
  const el = document.querySelector(`[data-meter="${key}"]`);
  return el ? Number(el.children[0].style.getPropertyValue('--level') || NaN) : NaN;
}, key);

// The highest --level the bar's first child shows over `ms` of animation frames: the level
// right after a meter frame came in (between frames the program lets it fall).
export const topLevel = (page, key, ms = 500) => page.evaluate(([key, ms]) => new Promise((done) => {
  const child = document.querySelector(`[data-meter="${key}"]`)?.children[0];
  let top = NaN;
  const end = performance.now() + ms;
  const look = () => {
    const v = child ? Number(child.style.getPropertyValue('--level') || NaN) : NaN;
    if (!Number.isNaN(v) && !(v <= top)) top = v;  // the first number, then any higher
    if (performance.now() < end) requestAnimationFrame(look);
    else done(top);
  };
  requestAnimationFrame(look);
}), [key, ms]);

// Polls `fn` until it returns true; fails after `ms` with what it returned last.
export async function until(fn, what, ms = 5000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last === true) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`never: ${what} (last ${JSON.stringify(last)})`);
}
