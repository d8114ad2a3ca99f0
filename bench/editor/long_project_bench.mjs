// Studio editor figures for what grows with the length of a recording, in headless
// Chromium against the real studio server:
//   editor.long_project_bytes                 the project file of an hour of a mouse that
//                                             never rests (a move every 6 ms)
//   editor.long_project_load_ms               from opening the page to its workspace
//   editor.long_project_load_longest_task_ms  the page thread's longest task meanwhile (its
//                                             video left out: pictures cost the same for any
//                                             length)
//   editor.short_project_load_longest_task_ms the same for a 4 s session, for comparison
//   editor.long_project_save_ms               from deleting a zoom to "saved"
//   editor.long_project_save_longest_task_ms  the page thread's longest task meanwhile
//   editor.long_project_save_request_bytes    what the edit sent to the server
//   editor.export_heap_start_mb, _mid_mb, _end_mb  the page's JavaScript heap in use at 10 %,
//                                             50 % and 90 % of a 1080p export of a noisy
//                                             video (30 s, or VELTRANO_BENCH_EXPORT_SECONDS),
//                                             sent to the server in parts as it is made
//   editor.export_heap_peak_mb                the most the heap held at any sample
//   editor.export_heap_growth_mb              end less start
//   editor.export_renderer_rss_start_mb, _end_mb, editor.export_renderer_rss_growth_mb
//                                             the same for the browser's page processes'
//                                             resident memory, which also holds what the
//                                             heap does not count (array buffers, workers),
//                                             and its peak (editor.export_renderer_rss_peak_mb)
//   editor.export_bytes                       the saved export's size
// Run through run_editor_bench.sh with VELTRANO_EDITOR_BENCH_SCRIPT=long_project_bench.mjs.

import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import * as h from '../../tests/web/harness.mjs';

const root = h.makeTempDir('veltrano-long-bench-');
const longId = 'session-20250101-000000';
const shortId = 'session-20250101-010000';
const exportId = 'session-20250101-020000';
const longFolder = h.makeBusyFixtureSession(root, longId, { width: 1280, height: 720, fps: 30, seconds: 3600, videoSeconds: 2 });
h.makeFixtureSession(root, shortId, { width: 1280, height: 720, fps: 30, seconds: 4, clicks: [{ tUs: 1_000_000, ...h.fixtureClick }] });
// Noise makes the export's bit rate what a busy screen gives, so its parts add up.
const exportSeconds = Number(process.env.VELTRANO_BENCH_EXPORT_SECONDS ?? 30);
h.makeFixtureSession(root, exportId, { width: 1920, height: 1080, fps: 30, seconds: exportSeconds, noise: true, clicks: [{ tUs: 5_000_000, ...h.fixtureClick }] });
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();
const mb = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

// Resident bytes of the browser's page processes (renderers) below this one.
function rendererResidentBytes() {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while the list was read.
    }
  }
  let total = 0;
  const pending = [process.pid];
  while (pending.length > 0) {
    const pid = pending.pop();
    for (const [child, parent] of parents) {
      if (parent !== pid) continue;
      pending.push(child);
      try {
        if (!readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('--type=renderer')) continue;
        const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${child}/status`, 'utf8'));
        if (rss) total += Number(rss[1]) * 1024;
      } catch {
        // Gone meanwhile.
      }
    }
  }
  return total;
}
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.route('**/recording.mp4', (route) => route.abort());
  await page.addInitScript(h.watchLongTasks);
  const load = async (id) => {
    const start = performance.now();
    await page.goto(server.editorUrl(id, 'en'));
    await page.waitForSelector('[data-state="ready"]', { timeout: 300000 });
    const ms = performance.now() - start;
    await page.waitForTimeout(1500);
    return { ms, longestMs: (await h.longTasks(page, { clear: true })).longestMs };
  };
  const short = await load(shortId);
  const long = await load(longId);
  let sentBytes = 0;
  page.on('request', (request) => {
    if (request.method() === 'PATCH') sentBytes += request.postDataBuffer()?.length ?? 0;
  });
  const first = await page.$eval('[data-segment-id]', (e) => e.dataset.segmentId);
  const saveStart = performance.now();
  await page.click(`[data-segment-id="${first}"]`);
  await page.keyboard.press('Delete');
  await page.waitForSelector('[data-save="saved"]', { timeout: 60000 });
  const saveMs = performance.now() - saveStart;
  const save = await h.longTasks(page);
  console.log(`editor.long_project_bytes: ${statSync(path.join(longFolder, 'project.kettu')).size} bytes`);
  console.log(`editor.long_project_load_ms: ${long.ms.toFixed(0)} ms`);
  console.log(`editor.long_project_load_longest_task_ms: ${long.longestMs.toFixed(0)} ms`);
  console.log(`editor.short_project_load_longest_task_ms: ${short.longestMs.toFixed(0)} ms`);
  console.log(`editor.long_project_save_ms: ${saveMs.toFixed(0)} ms`);
  console.log(`editor.long_project_save_longest_task_ms: ${save.longestMs.toFixed(0)} ms`);
  console.log(`editor.long_project_save_request_bytes: ${sentBytes} bytes`);

  // A streamed export, its page's heap sampled as it runs.
  await page.close();
  const exportPage = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const cdp = await exportPage.context().newCDPSession(exportPage);
  await exportPage.goto(server.editorUrl(exportId, 'en'));
  await exportPage.waitForSelector('[data-state="ready"]', { timeout: 60000 });
  await exportPage.click('[data-action="export"]');
  await exportPage.click('[data-resolution="1080p"]');
  await exportPage.click('[data-action="start-export"]');
  const samples = [];
  while (!(await exportPage.$('[data-testid="saved-path"], [data-testid="export-message"]'))) {
    const percent = Number(await exportPage.getAttribute('[role="progressbar"]', 'aria-valuenow').catch(() => 0));
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    samples.push({ percent, usedSize, rss: rendererResidentBytes() });
    await exportPage.waitForTimeout(500);
  }
  const savedPath = (await exportPage.textContent('[data-testid="saved-path"]')).trim();
  const at = (percent) => samples.find((s) => s.percent >= percent) ?? samples[samples.length - 1];
  const [start, mid, end] = [at(10), at(50), at(90)];
  console.log(`editor.export_heap_start_mb: ${mb(start.usedSize)} MB`);
  console.log(`editor.export_heap_mid_mb: ${mb(mid.usedSize)} MB`);
  console.log(`editor.export_heap_end_mb: ${mb(end.usedSize)} MB`);
  console.log(`editor.export_heap_growth_mb: ${mb(end.usedSize - start.usedSize)} MB`);
  console.log(`editor.export_heap_peak_mb: ${mb(Math.max(...samples.map((s) => s.usedSize)))} MB`);
  console.log(`editor.export_seconds: ${exportSeconds} s, ${samples.length} samples`);
  console.log(`editor.export_renderer_rss_start_mb: ${mb(start.rss)} MB`);
  console.log(`editor.export_renderer_rss_end_mb: ${mb(end.rss)} MB`);
  console.log(`editor.export_renderer_rss_growth_mb: ${mb(end.rss - start.rss)} MB`);
  console.log(`editor.export_renderer_rss_peak_mb: ${mb(Math.max(...samples.map((s) => s.rss)))} MB`);
  console.log(`editor.export_bytes: ${statSync(savedPath).size} bytes`);
} finally {
  await browser.close();
  await server.stop();
  h.removeDir(root);
}
