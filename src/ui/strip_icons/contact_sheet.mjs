// Renders every strip icon, by category, at the sizes the console shows them (16 px in a name
// tile, 18 px on a fader, 32 px in the icon picker) on the light and the dark theme, with the
// themes' own stylesheet, so the drawings can be looked at whole.
// Run: node src/ui/strip_icons/contact_sheet.mjs [out folder]
// (default build/screenshots/strip-icons).
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

import {launchBrowser, loadPlaywright} from '../../../shared-ui/tests/browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const out = path.resolve(process.argv[2] || path.join(root, 'build/screenshots/strip-icons'));
fs.mkdirSync(out, {recursive: true});

// Categories and their icons in catalogue order, read from the catalogue's source.
const source = fs.readFileSync(path.join(here, 'catalogue.cpp'), 'utf8');
const lists = {};
for (const m of source.matchAll(/constexpr Icon (C\d+)\[\] = \{([\s\S]*?)\n\};/g))
  lists[m[1]] = [...m[2].matchAll(/\{"([^"]+)", \{"([^"]+)"\}, (\d+)\}/g)].map(
      (e) => ({name: e[1], asset: e[2], id: Number(e[3])}));
const categories = [...source.matchAll(/\{"([^"]+)", (C\d+)\},/g)].map(
    (m) => ({name: m[1], icons: lists[m[2]]}));

const assets = pathToFileURL(path.join(root, 'src/ui')).href;
const theme = pathToFileURL(path.join(root, 'src/ui/assets/corvalune-theme.css')).href;
const cell = (icon) => `<figure>
  <div class="sizes"><img src="${assets}/${icon.asset}" width="16" height="16">
  <img src="${assets}/${icon.asset}" width="18" height="18">
  <img src="${assets}/${icon.asset}" width="32" height="32">
  <span class="cv-name has-color"><img src="${assets}/${icon.asset}" width="16" height="16">
  </span></div>
  <figcaption>${icon.id} ${icon.name}</figcaption></figure>`;
const body = categories
    .map((c) => `<h2>${c.name}</h2><div class="grid">${c.icons.map(cell).join('')}</div>`)
    .join('');

const page = (mode) => `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="${theme}">
<style>
body { margin: 12px; background: var(--cv-bg); color: var(--cv-fg); font: 11px sans-serif; }
h2 { font-size: 13px; margin: 10px 0 4px; }
.grid { display: grid; grid-template-columns: repeat(8, 118px); gap: 4px; }
figure { margin: 0; padding: 4px; background: var(--cv-panel); border-radius: 4px; }
.sizes { display: flex; align-items: center; gap: 6px; height: 34px; }
.cv-name { display: inline-flex; padding: 3px; border-radius: 3px; background: hsl(0 55% 32%); }
figcaption { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
</style></head><body class="${mode}">${body}</body></html>`;

const pw = await loadPlaywright();
const browser = await launchBrowser(pw, {args: ['--allow-file-access-from-files']});
const tab = await browser.newPage({viewport: {width: 1000, height: 800}, deviceScaleFactor: 1});
for (const mode of ['light', 'dark']) {
  const file = path.join(out, `sheet-${mode}.html`);
  fs.writeFileSync(file, page(mode));
  await tab.goto(pathToFileURL(file).href);
  await tab.waitForFunction(() => [...document.images].every((i) => i.complete));
  const png = path.join(out, `strip-icons-${mode}.png`);
  await tab.screenshot({path: png, fullPage: true});
  console.log(png);
}
await browser.close();
