// What each frame of the console page costs in Chromium while its meters move: the renderer's
// and GPU process's CPU over 10 s on Home, the page's composited layers (CDP's layer tree:
// count, sizes, why composited), then a trace of a few seconds (categories cc, viz, blink,
// paint, gpu and the timeline's) summed: frames, commits, draws, paints and their rects, each
// thread's busy time, the mean main frame split into script, style, layout, paint and commit,
// and the busiest events. CV_TRACE_EXTRA adds categories: with
// disabled-by-default-cc.debug,disabled-by-default-cc.debug.quads,disabled-by-default-viz.quads
// also the last frame's render passes and their damage. CV_TRACE_PROFILE=1 adds the page's
// scripts by self time; CV_TRACE_INIT=<file.js> runs a script in the page before its own (its
// content policy bypassed), to try a change by hand.
// CV_TRACE_DYNAMICS=1 has every strip's gate, compressor and de-esser reducing.
// Usage: node console_trace.mjs <ui_console_meter_host> [strips, default 8] [seconds, default 5]
//        [trace.json to keep the raw trace]
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, Program, chromiumEnv, browserFolder} =
    await import(path.join(here, '../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const strips = process.argv[3] || '8';
const seconds = Number(process.argv[4] || 5);
const keep = process.argv[5];
const host = new Program(process.argv[2], process.env.CV_TRACE_DYNAMICS ? [strips, '--dynamics'] : [strips]);
const url = await host.address();
const env = chromiumEnv(browserFolder());
const browser = await pw.chromium.launch({
  executablePath: process.env.CV_CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  env,
});
const page = await browser.newPage({viewport: {width: 1280, height: 800},
                                   bypassCSP: Boolean(process.env.CV_TRACE_INIT)});
// A script run in the page before its own (CV_TRACE_INIT, a file), to try a change by hand.
if (process.env.CV_TRACE_INIT) await page.addInitScript({path: process.env.CV_TRACE_INIT});
page.on('console', (m) => {
  if (m.type() === 'error' || m.type() === 'warning') console.log('page:', m.text());
});
page.on('pageerror', (e) => console.log('page error:', e.message));

// CPU seconds of this browser's processes of a type ("renderer", "gpu-process"): those in the
// process group of the browser's own process, the one whose environment has this browser's
// temporary folder.
const stats = () => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).flatMap((pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return [{pid, f: stat.slice(stat.lastIndexOf(')') + 2).split(' '),
             cmd: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8')}];
  } catch {
    return [];
  }
});
const group = stats().find((p) => {
  try {
    return !p.cmd.includes('--type=') &&
        fs.readFileSync(`/proc/${p.pid}/environ`, 'utf8').includes(`TMPDIR=${env.TMPDIR}\0`);
  } catch {
    return false;
  }
})?.pid;
const cpu = (type) => stats().filter((p) => p.f[2] === group && p.cmd.includes(`--type=${type}`))
    .reduce((sum, p) => sum + (Number(p.f[11]) + Number(p.f[12])) / 100, 0);
await page.goto(url);
await page.locator('.cv-top button.cv-view-console').click();
await page.waitForSelector('.cv-console-main [data-meter="1-0"]');
await new Promise((r) => setTimeout(r, 2000));
{
  const r0 = cpu('renderer'), g0 = cpu('gpu-process'), t0 = Date.now();
  await new Promise((r) => setTimeout(r, 10000));
  const wall = (Date.now() - t0) / 1000;
  console.log(`cpu over ${wall.toFixed(1)} s: renderer ${(100 * (cpu('renderer') - r0) / wall).toFixed(1)} %, ` +
              `gpu ${(100 * (cpu('gpu-process') - g0) / wall).toFixed(1)} %, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
}

// The layers, as the compositor has them.
const cdp = await page.context().newCDPSession(page);
let layers = [];
cdp.on('LayerTree.layerTreeDidChange', (e) => { if (e.layers) layers = e.layers; });
await cdp.send('LayerTree.enable');
await new Promise((r) => setTimeout(r, 1000));
await cdp.send('LayerTree.disable');
const drawing = layers.filter((l) => l.drawsContent);
console.log(`layers: ${layers.length}, drawing ${drawing.length}`);
for (const l of drawing.sort((a, b) => b.width * b.height - a.width * a.height).slice(0, 12)) {
  let why = '';
  try {
    const r = await cdp.send('LayerTree.compositingReasons', {layerId: l.layerId});
    why = (r.compositingReasonIds || r.compositingReasons || []).join(',');
  } catch {}
  console.log(`  ${l.width}x${l.height} at ${l.offsetX},${l.offsetY} paints ${l.paintCount} ${why}`);
}

// The page's scripts by self time (CPU profile of the same seconds).
if (process.env.CV_TRACE_PROFILE) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', {interval: 200});
  await cdp.send('Profiler.start');
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const {profile} = await cdp.send('Profiler.stop');
  const self = new Map();
  const dt = (profile.endTime - profile.startTime) / profile.samples.length;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  for (const id of profile.samples) {
    const f = byId.get(id).callFrame;
    const k = `${f.functionName || '(anonymous)'}:${f.lineNumber + 1}`;
    self.set(k, (self.get(k) || 0) + dt);
  }
  console.log('scripts by self time (ms per s):');
  for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25))
    console.log(`  ${(us / 1000 / seconds).toFixed(2).padStart(7)}  ${k}`);
}

const categories = ['cc', 'viz', 'blink', 'paint', 'gpu', 'disabled-by-default-devtools.timeline',
                    'disabled-by-default-devtools.timeline.frame', 'devtools.timeline', 'benchmark',
                    'toplevel', ...(process.env.CV_TRACE_EXTRA || '').split(',').filter(Boolean)];
await browser.startTracing(page, {categories});
await new Promise((r) => setTimeout(r, seconds * 1000));
const buffer = await browser.stopTracing();
if (keep) fs.writeFileSync(keep, buffer);
const events = JSON.parse(buffer.toString()).traceEvents;

// Threads by name, events by name and thread: count and total time.
const threads = new Map();
for (const e of events)
  if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
const sums = new Map();
for (const e of events) {
  if (e.ph !== 'X') continue;
  const k = `${threads.get(`${e.pid}:${e.tid}`) || e.tid} ${e.name}`;
  const s = sums.get(k) || {n: 0, us: 0};
  s.n += 1;
  s.us += e.dur || 0;
  sums.set(k, s);
}
const frames = events.filter((e) => e.name === 'BeginFrame' || e.name === 'BeginMainThreadFrame');
const count = (name) => events.filter((e) => e.name === name && (e.ph === 'X' || e.ph === 'B')).length;
console.log(`over ${seconds} s: BeginFrame ${count('BeginFrame')}, ` +
            `commits ${count('ProxyImpl::ScheduledActionCommit')}, ` +
            `draws ${count('ProxyImpl::ScheduledActionDraw')}, ` +
            `display draws ${count('Display::DrawAndSwap')}`);
// Paint rects by layer (the timeline's Paint events carry the clip of what was painted).
const paints = events.filter((e) => e.name === 'Paint' && e.args && e.args.data);
const rects = new Map();
for (const p of paints) {
  const c = p.args.data.clip;
  const k = c ? `${Math.round(c[2] - c[0])}x${Math.round(c[5] - c[1])}` : '?';
  rects.set(k, (rects.get(k) || 0) + 1);
}
console.log(`paints ${paints.length}: ` + [...rects].sort((a, b) => b[1] - a[1]).slice(0, 10)
    .map(([k, n]) => `${k}×${n}`).join(' '));
// The last frame's render passes and their damage (cc.debug's snapshots).
const snapshots = events.filter((e) => e.name === 'LayerTreeHostImpl:snapshot' && e.ph === 'I' &&
                                       e.args.snapshot && e.args.snapshot.frame &&
                                       e.args.snapshot.frame.render_passes && e.args.snapshot.active_tree);
if (snapshots.length) {
  const {frame, active_tree: tree} = snapshots[snapshots.length - 1].args.snapshot;
  console.log(`last frame: ${tree.layers.length} layers, ${frame.render_passes.length} render passes`);
  for (const p of frame.render_passes)
    console.log(`  pass ${p.output_rect.join(',')} damage ${p.damage_rect.join(',')} quads ${p.quad_list_size}`);
}
// Damage as the display compositor and the renderer's compositor saw it.
for (const name of ['DamageTracker::UpdateDamageTracking', 'Display::DrawAndSwap',
                    'DirectRenderer::DrawFrame', 'SkiaRenderer::SwapBuffers',
                    'LayerTreeHostImpl::CalculateRenderPasses', 'RasterTask', 'TileManager::PrepareTiles']) {
  const withArgs = events.filter((e) => e.name === name && e.args && Object.keys(e.args).length);
  if (withArgs.length) console.log(`${name} args: ${JSON.stringify(withArgs[0].args).slice(0, 300)}`);
}
// Each thread's busy time: its tasks' (nested ones count once).
const busy = new Map();
for (const [k, v] of sums) {
  const [thread, ...name] = k.split(' ');
  if (name.join(' ') === 'ThreadControllerImpl::RunTask') busy.set(thread, v.us);
}
console.log('busy (ms per s): ' + [...busy].sort((a, b) => b[1] - a[1]).slice(0, 6)
    .map(([t, us]) => `${t} ${(us / 1000 / seconds).toFixed(1)}`).join(', '));
// One frame of the renderer's main thread, split as the timeline splits it: scripts (the
// animation frame's callbacks, the meter feed's messages, timers), style, layout, paint (pre-
// paint, paint, layerize) and commit, each event counted once however deeply its kind nests;
// the mean over the trace's main frames, and the compositor and display compositor beside it.
{
  const kinds = {
    script: ['FireAnimationFrame', 'FunctionCall', 'EvaluateScript', 'TimerFire', 'v8.callFunction',
             'RunMicrotasks', 'EventDispatch'],
    style: ['UpdateLayoutTree', 'RecalculateStyles', 'ScheduleStyleRecalculation'],
    layout: ['Layout', 'UpdateLayout'],
    paint: ['PrePaint', 'Paint', 'Layerize', 'PaintImage', 'UpdateLayer'],
    commit: ['Commit', 'ProxyMain::BeginMainFrame::commit'],
  };
  const kindOf = new Map(Object.entries(kinds).flatMap(([k, names]) => names.map((n) => [n, k])));
  const main = [...threads].filter(([, n]) => n === 'CrRendererMain').map(([k]) => k);
  const span = {script: 0, style: 0, layout: 0, paint: 0, commit: 0};
  for (const t of main) {
    const own = events.filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === t && kindOf.has(e.name))
        .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    // An event inside another of the same kind is already counted.
    const open = {};
    for (const e of own) {
      const k = kindOf.get(e.name);
      if (open[k] !== undefined && e.ts < open[k]) continue;
      open[k] = e.ts + (e.dur || 0);
      span[k] += e.dur || 0;
    }
  }
  const mainFrames = events.filter((e) => e.name === 'BeginMainThreadFrame' &&
                                         main.includes(`${e.pid}:${e.tid}`)).length ||
      count('ProxyMain::BeginMainFrame');
  const per = (us) => (mainFrames ? us / 1000 / mainFrames : 0).toFixed(3);
  const busyOf = (name) => [...busy].filter(([t]) => t === name).reduce((s, [, us]) => s + us, 0);
  console.log(`per frame (${mainFrames} main frames in ${seconds} s, ms): ` +
              Object.entries(span).map(([k, us]) => `${k} ${per(us)}`).join(', ') +
              `; main thread busy ${per(busyOf('CrRendererMain'))}, compositor ${per(busyOf('Compositor'))}, ` +
              `display compositor ${per(busyOf('VizCompositorThread'))}`);
}
console.log('busiest events (thread name: total ms per s, count per s):');
for (const [k, s] of [...sums].sort((a, b) => b[1].us - a[1].us).slice(0, 40))
  console.log(`  ${(s.us / 1000 / seconds).toFixed(2).padStart(7)} ms/s ${String(Math.round(s.n / seconds)).padStart(5)}/s  ${k}`);
await browser.close();
await host.stop();
process.exit(0);
