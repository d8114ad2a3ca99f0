// Studio editor figures in headless Chromium against the real studio server, on a 10 s
// 1080p60 fixture session with three clicks (so three automatic zooms):
//   editor.export_realtime_ratio    seconds of video exported per second of wall time, from
//                                   the click on Export to the saved file (median of 3); the
//                                   seconds are the frames ffprobe counts in the saved file
//                                   over the frame rate, and a file without all 600 frames
//                                   stops the benchmark
//   editor.export_frames            the frames counted in the saved file
//   editor.export_cpu_per_frame     processor time of the browser and the server per
//                                   exported frame; unlike the ratio it barely moves when
//                                   other work shares the machine
//   editor.export_paint_per_frame   time drawing one frame, in whichever thread draws it
//   editor.export_submit_per_frame  page-thread time handing one frame to the encoder
//   editor.export_drawing_workers   workers drawing frames (0: the page's thread draws)
//   editor.preview_dropped_frames   frames of the 10 s played that the preview never drew
//   editor.preview_video_dropped_frames  of those, the ones the browser's video pipeline
//                                   dropped before they reached the page
//   editor.bare_video_skipped_frames  for comparison, the frames a page with nothing but the
//                                   playing video is not offered (the same count, no drawing)
//   editor.ffmpeg_crop_scale_realtime_ratio  ffmpeg doing only the zooms' part of the work:
//                                   each zoom segment cut out with crop and scaled back to
//                                   1080p, libx264 ultrafast (median of 3). It draws no
//                                   backdrop, padding, rounded corners, shadow or cursor, so
//                                   it is a floor, not the same export
//   editor.export_vs_ffmpeg_crop_scale  the editor's ratio over that floor's
//   editor.export_steps_per_frame   drawing time of one frame by step: working out the
//                                   drawing, getting the source's pixels, drawing, making
//                                   the VideoFrame
//   editor.export_waits             page-thread time the export waited for the decoder, the
//                                   drawing workers and the encoder: the largest holds it back
//   editor.firefox_export_*         the same export in Debian's Firefox ESR (one run: it is
//                                   slow), with its processor time per frame, steps and waits
// Run through run_editor_bench.sh, which builds what this needs.

import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import * as h from '../../tests/web/harness.mjs';

const sessionId = 'session-bench';
const width = 1920;
const height = 1080;
const fps = 60;
const seconds = 10;
const clicks = [
  { tUs: 1_000_000, ...h.fixtureClick },
  { tUs: 4_500_000, x: 0.3, y: 0.6 },
  { tUs: 8_000_000, x: 0.6, y: 0.7 },
];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Processor seconds used so far by the live processes below `root`, `root` itself left out.
const clockTicks = 100;
function descendantsCpuSeconds(root) {
  const processes = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      processes.set(Number(name), { parent: Number(fields[1]), seconds: (Number(fields[11]) + Number(fields[12])) / clockTicks });
    } catch {
      // The process ended while the list was read.
    }
  }
  let total = 0;
  const pending = [root];
  while (pending.length > 0) {
    const pid = pending.pop();
    for (const [child, entry] of processes) {
      if (entry.parent !== pid) continue;
      total += entry.seconds;
      pending.push(child);
    }
  }
  return total;
}

// Processor seconds of this process's children that have ended and been waited for.
function endedChildrenCpuSeconds() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[13]) + Number(fields[14])) / clockTicks;
}

// ffmpeg's version of the zoom: the frames of each segment cropped around its focus at its
// full scale and scaled back to the output size, the rest passed through. The eases are
// left out: a few dozen frames at other crop sizes cost the same as these.
function ffmpegZoomFilter(segments) {
  const parts = [];
  let fromS = 0;
  for (const segment of segments) {
    const startS = segment.startUs / 1e6;
    const endS = segment.endUs / 1e6;
    if (startS > fromS) parts.push({ startS: fromS, endS: startS, crop: null });
    const half = 0.5 / segment.scale;
    const clamp = (v) => Math.min(1 - half, Math.max(half, v));
    const cropW = Math.round(width / segment.scale / 2) * 2;
    const cropH = Math.round(height / segment.scale / 2) * 2;
    const x = Math.round(clamp(segment.targetX) * width - cropW / 2);
    const y = Math.round(clamp(segment.targetY) * height - cropH / 2);
    parts.push({ startS, endS, crop: `crop=${cropW}:${cropH}:${x}:${y},scale=${width}:${height},setsar=1` });
    fromS = endS;
  }
  parts.push({ startS: fromS, endS: null, crop: null });
  const labels = parts.map((_, i) => `[p${i}]`);
  const chains = parts.map((part, i) => {
    const range = part.endS === null ? `start=${part.startS}` : `start=${part.startS}:end=${part.endS}`;
    return `[s${i}]trim=${range},setpts=PTS-STARTPTS${part.crop ? `,${part.crop}` : ''}${labels[i]}`;
  });
  return [
    `[0:v]split=${parts.length}${parts.map((_, i) => `[s${i}]`).join('')}`,
    ...chains,
    `${labels.join('')}concat=n=${parts.length}:v=1:a=0[out]`,
  ].join(';');
}

async function openEditor(page) {
  await page.goto(server.editorUrl(sessionId, 'en'));
  await page.waitForSelector('[data-state="ready"]', { timeout: 30000 });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 3,
    null, { timeout: 30000 });
}

// Exports the session at 1080p `count` times; each run's ratio, processor time and the
// page's own figures.
async function measureExports(page, count) {
  const runs = [];
  for (let run = 0; run < count; run++) {
    await openEditor(page);
    await page.click('[data-action="export"]');
    await page.click('[data-resolution="1080p"]');
    const cpuBefore = descendantsCpuSeconds(process.pid);
    const start = performance.now();
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 900000 });
    const wallS = (performance.now() - start) / 1000;
    const cpuS = descendantsCpuSeconds(process.pid) - cpuBefore;
    const stats = await page.evaluate(() => window.__veltranoStudio.lastExport);
    // What counts is what was stored: the frames in the saved file, not what the page says.
    const savedPath = (await page.textContent('[data-testid="saved-path"]')).trim();
    const savedFrames = Number(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', savedPath]).trim());
    if (savedFrames !== fps * seconds) {
      throw new Error(`the export saved ${savedFrames} frames, not ${fps * seconds}: no figure for it`);
    }
    runs.push({ ratio: savedFrames / fps / wallS, cpuS, ...stats, savedFrames });
  }
  return runs;
}

const perFrame = (ms, frames) => (ms / frames).toFixed(2);
const stepsText = (r) => ['layoutMs', 'pixelsMs', 'drawMs', 'frameMs'].map((k) => `${k.replace('Ms', '')} ${perFrame(r.steps[k], r.frames)}`).join(', ');
const waitsText = (r) => `decoder ${(r.waitMs.decoder / 1000).toFixed(1)} s, drawing ${(r.waitMs.drawing / 1000).toFixed(1)} s, encoder ${(r.waitMs.encoder / 1000).toFixed(1)} s`;

console.log(`machine.load_average_at_start: ${loadavg()[0].toFixed(2)}`);
const root = h.makeTempDir('veltrano-editor-bench-');
const folder = h.makeFixtureSession(root, sessionId, { width, height, fps, seconds, preset: 'saas', clicks });
const segments = JSON.parse(readFileSync(path.join(folder, 'project.kettu'), 'utf8')).zoomSegments;
const server = await h.startStudioServer(root);
let browser = await h.launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });

  // Preview: the whole 10 s played once. The page counts the frames it skipped; a frame
  // the video pipeline dropped is never offered to the page, so it is among them.
  await openEditor(page);
  await page.click('[data-action="play"]');
  await page.waitForFunction(
    () => document.querySelector('video').ended || (document.querySelector('video').paused && window.__veltranoStudio.framesDrawn > 10),
    null,
    { timeout: 60000, polling: 250 },
  );
  const preview = await page.evaluate(() => ({
    skipped: window.__veltranoStudio.droppedFrames,
    drawn: window.__veltranoStudio.framesDrawn,
    pipeline: document.querySelector('video').getVideoPlaybackQuality().droppedVideoFrames,
    videoUrl: document.querySelector('video').src,
  }));

  // The same video alone on a page, hidden as the editor hides it, counted the same way:
  // what headless Chromium skips without any drawing.
  await page.setContent(`<video muted playsinline preload="auto" style="position: absolute; width: 1px; height: 1px; opacity: 0"
    src="${preview.videoUrl}"></video>`);
  const bareSkipped = await page.evaluate(
    (rate) =>
      new Promise((resolve, reject) => {
        const video = document.querySelector('video');
        let skipped = 0;
        let previous = -1;
        const onFrame = (_now, meta) => {
          if (previous >= 0) skipped += Math.max(0, Math.round((meta.mediaTime - previous) * rate) - 1);
          previous = meta.mediaTime;
          video.requestVideoFrameCallback(onFrame);
        };
        video.requestVideoFrameCallback(onFrame);
        video.addEventListener('ended', () => resolve(skipped));
        video.addEventListener('error', () => reject(new Error('the video did not play')));
        video.play().catch(reject);
      }),
    fps,
  );

  const runs = await measureExports(page, 3);

  const filter = ffmpegZoomFilter(segments);
  const ffmpegRuns = [];
  for (let run = 0; run < 3; run++) {
    const cpuBefore = endedChildrenCpuSeconds();
    const start = performance.now();
    h.run('ffmpeg', [
      '-v', 'error', '-y', '-i', path.join(folder, 'recording.mp4'),
      '-filter_complex', filter, '-map', '[out]',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-r', String(fps),
      path.join(root, 'ffmpeg.mp4'),
    ]);
    ffmpegRuns.push({ ratio: seconds / ((performance.now() - start) / 1000), cpuS: endedChildrenCpuSeconds() - cpuBefore });
  }
  const ffmpegFrames = Number(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', path.join(root, 'ffmpeg.mp4')]).trim());

  const byRatio = (a, b) => a.ratio - b.ratio;
  const editor = [...runs].sort(byRatio)[1];
  const ffmpeg = [...ffmpegRuns].sort(byRatio)[1];
  console.log(`editor.export_realtime_ratio: ${editor.ratio.toFixed(2)} x`);
  console.log(`editor.export_cpu_per_frame: ${((editor.cpuS * 1000) / editor.frames).toFixed(1)} ms`);
  console.log(`editor.export_paint_per_frame: ${(editor.paintMs / editor.frames).toFixed(2)} ms`);
  console.log(`editor.export_submit_per_frame: ${(editor.submitMs / editor.frames).toFixed(2)} ms`);
  console.log(`editor.export_frames: ${editor.savedFrames} frames`);
  console.log(`editor.export_steps_per_frame: ${stepsText(editor)} ms`);
  console.log(`editor.export_waits: ${waitsText(editor)}`);
  console.log(`editor.export_drawing_workers: ${editor.drawingWorkers}`);
  console.log(`editor.export_runs: ${runs.map((r) => r.ratio.toFixed(2)).join(' ')} x`);
  console.log(`editor.preview_dropped_frames: ${preview.skipped}`);
  console.log(`editor.preview_video_dropped_frames: ${preview.pipeline}`);
  console.log(`editor.preview_frames_drawn: ${preview.drawn} frames`);
  console.log(`editor.bare_video_skipped_frames: ${bareSkipped}`);
  console.log(`editor.ffmpeg_crop_scale_realtime_ratio: ${ffmpeg.ratio.toFixed(2)} x`);
  console.log(`editor.ffmpeg_cpu_per_frame: ${((ffmpeg.cpuS * 1000) / ffmpegFrames).toFixed(1)} ms`);
  console.log(`editor.ffmpeg_frames: ${ffmpegFrames} frames`);
  console.log(`editor.export_vs_ffmpeg_crop_scale: ${(editor.ratio / ffmpeg.ratio).toFixed(3)} x`);

  // The same export in Firefox.
  await browser.close();
  browser = await h.launchFirefox();
  const firefoxPage = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const [firefox] = await measureExports(firefoxPage, 1);
  console.log(`editor.firefox_export_realtime_ratio: ${firefox.ratio.toFixed(3)} x`);
  console.log(`editor.firefox_export_cpu_per_frame: ${((firefox.cpuS * 1000) / firefox.frames).toFixed(1)} ms`);
  console.log(`editor.firefox_export_paint_per_frame: ${perFrame(firefox.paintMs, firefox.frames)} ms`);
  console.log(`editor.firefox_export_steps_per_frame: ${stepsText(firefox)} ms`);
  console.log(`editor.firefox_export_waits: ${waitsText(firefox)}`);
  console.log(`editor.firefox_export_converted_pixels: ${firefox.convertedPixels}`);
  console.log(`editor.firefox_vs_chromium_export: ${(firefox.ratio / editor.ratio).toFixed(3)} x`);
  console.log(`machine.load_average_at_end: ${loadavg()[0].toFixed(2)}`);
} finally {
  await browser.close();
  await server.stop();
  h.removeDir(root);
}
