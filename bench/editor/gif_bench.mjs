// Animated GIF export figures in headless Chromium against the real studio server, on a 10 s
// 720p30 fixture session with three clicks (so three automatic zooms), exported as a GIF
// 1280 wide (720p) at 15 fps, looping:
//   editor.gif_seconds_per_second   wall seconds of export per second of video, from the
//                                   click on Export to the saved file (median of 3); the
//                                   file must hold all 150 frames (ffprobe) or the benchmark
//                                   stops
//   editor.gif_bytes                the saved GIF's size
//   editor.gif_estimate_bytes       the size the dialog estimated before the export
//   editor.gif_palettes             scenes that got a palette of their own
//   editor.gif_encode_ms_per_frame  the GIF worker's time per frame (quantising, mapping,
//                                   compressing), beside the drawing's
//   editor.gif_paint_ms_per_frame
//   editor.gif_640_bytes, editor.gif_640_estimate_bytes  the same at 640 wide, once
// Run through run_editor_bench.sh with VELTRANO_EDITOR_BENCH_SCRIPT=gif_bench.mjs.

import { statSync } from 'node:fs';
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import * as h from '../../tests/web/harness.mjs';

const sessionId = 'session-gif-bench';
const fps = 30;
const gifFps = 15;
const seconds = 10;
const clicks = [
  { tUs: 1_000_000, ...h.fixtureClick },
  { tUs: 4_500_000, x: 0.3, y: 0.6 },
  { tUs: 8_000_000, x: 0.6, y: 0.7 },
];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

console.log(`machine.load_average_at_start: ${loadavg()[0].toFixed(2)}`);
const root = h.makeTempDir('veltrano-gif-bench-');
h.makeFixtureSession(root, sessionId, { width: 1280, height: 720, fps, seconds, preset: 'saas', clicks });
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const exportOnce = async (width) => {
    await page.goto(server.editorUrl(sessionId, 'en'));
    await page.waitForSelector('[data-state="ready"]', { timeout: 30000 });
    await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 3);
    await page.click('[data-action="export"]');
    await page.click('[data-format="gif"]');
    await page.click(`[data-gif-width="${width}"]`);
    await page.click(`[data-gif-fps="${gifFps}"]`);
    await page.click('[data-gif-loop="forever"]');
    const estimateMb = Number((await page.textContent('[data-testid="export-estimate"]')).match(/[\d.]+/)[0]);
    const start = performance.now();
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"], [data-phase="error"]', { timeout: 900000 });
    const wallS = (performance.now() - start) / 1000;
    const failed = await page.$('[data-testid="export-message"]');
    if (failed) throw new Error(`the GIF export failed: ${await failed.textContent()}`);
    const savedPath = (await page.textContent('[data-testid="saved-path"]')).trim();
    const frames = Number(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', savedPath]).trim());
    if (Math.abs(frames - gifFps * seconds) > 1) {
      throw new Error(`the GIF holds ${frames} frames, not ${gifFps * seconds}: no figure for it`);
    }
    const stats = await page.evaluate(() => window.__veltranoStudio.lastExport);
    return { secondsPerSecond: wallS / seconds, bytes: statSync(savedPath).size, estimate: Math.round(estimateMb * 1e6), palettes: stats.palettes,
      encodeMs: stats.encodeMs / stats.frames, paintMs: stats.paintMs / stats.frames };
  };

  const runs = [];
  for (let run = 0; run < 3; run++) runs.push(await exportOnce(1280));
  const small = await exportOnce(640);
  const typical = runs.find((r) => r.secondsPerSecond === median(runs.map((x) => x.secondsPerSecond)));
  console.log(`editor.gif_seconds_per_second: ${typical.secondsPerSecond.toFixed(2)} (runs ${runs.map((r) => r.secondsPerSecond.toFixed(2)).join(', ')})`);
  console.log(`editor.gif_bytes: ${typical.bytes}`);
  console.log(`editor.gif_estimate_bytes: ${typical.estimate}`);
  console.log(`editor.gif_palettes: ${typical.palettes}`);
  console.log(`editor.gif_encode_ms_per_frame: ${typical.encodeMs.toFixed(1)}`);
  console.log(`editor.gif_paint_ms_per_frame: ${typical.paintMs.toFixed(1)}`);
  console.log(`editor.gif_640_bytes: ${small.bytes}`);
  console.log(`editor.gif_640_estimate_bytes: ${small.estimate}`);
} finally {
  await browser.close();
  await server.stop();
  h.removeDir(root);
}
