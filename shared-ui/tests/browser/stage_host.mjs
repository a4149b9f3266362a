// What the stage pages' browser tests share over the browser host's "stage" console.

// The whole strips the screen sent since the last look.
export async function sentStrips(host) {
  const mark = host.mark();
  host.send('stage sent?');
  await host.waitLine(/^sent done$/, 5000, mark);
  return host.lines.slice(mark).filter((l) => l.startsWith('sent {')).map((l) => JSON.parse(l.slice(5)))
      .filter((c) => c.SetStrip).map((c) => c.SetStrip.strip ?? c.SetStrip);
}

// The centre of the first element at `sel`.
export async function centreOf(page, sel) {
  const b = await page.locator(sel).first().boundingBox();
  return {x: b.x + b.width / 2, y: b.y + b.height / 2};
}
