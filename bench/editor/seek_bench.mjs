// How fast the editor's video element opens and seeks a recording, for the layouts a
// recording can have on disk: fragmented (as it is written while recording, a fragment per
// second, and as a recovered recording stays), indexed with the index at the end (as the
// stop rewrites it), and indexed with the index first. Also what each rewrite costs for a
// long take. The videos are
// served by the real studio server, as the editor gets them.
//
// Prints one figure per line:
//   seek.<layout>_<minutes>min.open_ms: time to loadedmetadata
//   seek.<layout>_<minutes>min.seek_median_ms / seek_max_ms: 20 seeks to random times
//   seek_qtwebengine.<layout>_<minutes>min.*: the same in QtWebEngine, when
//     VELTRANO_WEBENGINE_DRIVER names the driver of the editor's QtWebEngine test
//   seek.rewrite_<layout>_<minutes>min_ms: rewriting the fragmented take into that layout
//     (stream copy; the index first costs a second pass over the file)
//
// Environment: VELTRANO_FIXTURE_SERVER, VELTRANO_STUDIO_DIST, VELTRANO_CHROMIUM;
// VELTRANO_SEEK_MINUTES (default "10,60"); VELTRANO_WEBENGINE_DRIVER (optional);
// VELTRANO_SEEK_KEYFRAME_INTERVALS: key-frame intervals in frames to compare, e.g.
//   "60,250,600" (each figure's layout then ends in _key<N>; default: a key frame every
//   second, the names as above);
// VELTRANO_SEEK_LAYOUTS: the layouts to measure (default "fragmented,indexedEnd,indexedFirst").
import { linkSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import * as h from '../../tests/web/harness.mjs';

const minutesList = (process.env.VELTRANO_SEEK_MINUTES || '10,60').split(',').map(Number);
const width = 1920;
const height = 1080;
const fps = 60;
const keyIntervals = process.env.VELTRANO_SEEK_KEYFRAME_INTERVALS;
const keyList = keyIntervals ? keyIntervals.split(',').map(Number) : [fps];
const layouts = (process.env.VELTRANO_SEEK_LAYOUTS || 'fragmented,indexedEnd,indexedFirst').split(',');
// The fragment layout the recorder writes: a fragment a second, cut by time whether or not
// a key frame starts it (with key frames a second apart, as before, both are the same).
const fragmentFlags = ['-frag_duration', '1000000', '-movflags', 'empty_moov+default_base_moof'];

const root = h.makeTempDir('veltrano-seek-');
// One minute of a busy 1080p60 picture at the recorder's bit rate per key-frame interval,
// repeated to length by stream copy (encoding an hour here would take hours).
const clips = new Map();
for (const keyInterval of keyList) {
  const clip = path.join(root, `clip-key${keyInterval}.mp4`);
  h.run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=${fps}`,
    '-t', '60', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '14M', '-maxrate', '14M',
    '-bufsize', '28M', '-g', String(keyInterval), '-keyint_min', String(keyInterval),
    '-sc_threshold', '0', '-pix_fmt', 'yuv420p', clip]);
  clips.set(keyInterval, clip);
}
const variant = (keyInterval) => (keyIntervals ? `_key${keyInterval}` : '');

function makeSession(name, video, minutes) {
  const folder = path.join(root, 'sessions', name);
  mkdirSync(folder, { recursive: true });
  linkSync(video, path.join(folder, 'recording.mp4'));
  h.run(h.requireEnv('VELTRANO_FIXTURE_SERVER'), ['make-session', folder, String(width),
    String(height), String(fps), String(minutes * 60 * 1e6), 'saas', '']);
}

const figures = [];
let warnedCache = false;
const durations = new Map();
for (const [keyInterval, clip] of clips) for (const minutes of minutesList) {
  const fragmented = path.join(root, `fragmented${variant(keyInterval)}-${minutes}.mp4`);
  h.run('ffmpeg', ['-v', 'error', '-stream_loop', String(minutes - 1), '-i', clip, '-c', 'copy',
    ...fragmentFlags, fragmented]);
  makeSession(`fragmented${variant(keyInterval)}-${minutes}`, fragmented, minutes);
  const gigabytes = (statSync(fragmented).size / 1e9).toFixed(2);
  for (const [layout, flags] of [['indexedEnd', []], ['indexedFirst', ['-movflags', 'faststart']]]) {
    if (!layouts.includes(layout)) continue;
    const rewritten = path.join(root, `${layout}${variant(keyInterval)}-${minutes}.mp4`);
    // Each rewrite reads its source from the disk, whichever runs first: what earlier steps
    // wrote goes to the disk and the page cache is dropped (where this user may).
    h.run('sync', []);
    try {
      writeFileSync('/proc/sys/vm/drop_caches', '3');
    } catch {
      if (!warnedCache) console.error('seek_bench: the page cache cannot be dropped here; rewrites may read from memory');
      warnedCache = true;
    }
    const started = performance.now();
    h.run('ffmpeg', ['-v', 'error', '-i', fragmented, '-c', 'copy', ...flags, rewritten]);
    const rewriteMs = performance.now() - started;
    figures.push(`seek.rewrite_${layout}${variant(keyInterval)}_${minutes}min_ms: ${rewriteMs.toFixed(0)} (${gigabytes} GB)`);
    makeSession(`${layout}${variant(keyInterval)}-${minutes}`, rewritten, minutes);
  }
  durations.set(minutes, minutes * 60);
}

// Runs in the page: opens the video, then seeks it to 20 fixed pseudo-random times.
async function measureInPage({ url, duration }) {
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  document.body.append(video);
  const waitFor = (name) => new Promise((resolve, reject) => {
    video.addEventListener(name, resolve, { once: true });
    video.addEventListener('error', () => reject(new Error(`video error ${video.error?.code}`)), { once: true });
  });
  let t0 = performance.now();
  const opened = waitFor('loadedmetadata');
  video.src = url;
  await opened;
  const openMs = performance.now() - t0;
  // The same times for every layout and engine.
  let seed = 12345;
  const seeks = [];
  for (let i = 0; i < 20; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const target = (seed / 2147483648) * (duration - 1);
    t0 = performance.now();
    const seeked = waitFor('seeked');
    video.currentTime = target;
    await seeked;
    seeks.push(performance.now() - t0);
  }
  video.remove();
  seeks.sort((a, b) => a - b);
  return { openMs, median: seeks[10], max: seeks[seeks.length - 1] };
}

// The same measurement in QtWebEngine, the program's embedded web view, through the driver
// of the editor's QtWebEngine test: it polls the script until the script says it is done.
function measureInQtWebEngine(pageUrl, args) {
  const script = path.join(root, 'measure.js');
  writeFileSync(script, `(() => {
    if (document.readyState !== 'complete' || !document.body) return '';
    if (!window.seekRun) {
      window.seekRun = { state: 'running' };
      (${measureInPage.toString()})(${JSON.stringify(args)}).then(
        (result) => { window.seekRun = { state: 'done', result }; },
        (error) => { window.seekRun = { state: 'failed', error: String(error) }; });
    }
    if (window.seekRun.state === 'done') return 'DONE ok ' + JSON.stringify(window.seekRun.result);
    if (window.seekRun.state === 'failed') return 'DONE failed ' + window.seekRun.error;
    return '';
  })()`);
  const run = h.runToEnd(webEngineDriver, [pageUrl, script, '900']);
  const done = run.stdout.split('\n').find((line) => line.startsWith('DONE '));
  if (run.status !== 0 || !done) throw new Error(`QtWebEngine measurement failed:\n${run.stdout}\n${run.stderr}`);
  return JSON.parse(done.slice('DONE ok '.length));
}

const webEngineDriver = process.env.VELTRANO_WEBENGINE_DRIVER;
const server = await h.startStudioServer(path.join(root, 'sessions'));
const browser = await h.launchChromium();
const report = (engine, layout, minutes, result) => {
  const name = `${engine}.${layout}_${minutes}min`;
  figures.push(`${name}.open_ms: ${result.openMs.toFixed(0)}`);
  figures.push(`${name}.seek_median_ms: ${result.median.toFixed(0)}`);
  figures.push(`${name}.seek_max_ms: ${result.max.toFixed(0)}`);
};
try {
  const pageUrl = `http://127.0.0.1:${server.port}/`;
  const page = await browser.newPage();
  await page.goto(pageUrl);
  for (const keyInterval of keyList) for (const minutes of minutesList) {
    for (const layout of layouts) {
      const name = `${layout}${variant(keyInterval)}`;
      const args = { url: `${pageUrl}api/sessions/${name}-${minutes}/recording.mp4`, duration: durations.get(minutes) };
      report('seek', name, minutes, await page.evaluate(measureInPage, args));
      if (webEngineDriver) report('seek_qtwebengine', name, minutes, measureInQtWebEngine(pageUrl, args));
    }
  }
} finally {
  await browser.close();
  await server.stop();
  h.removeDir(root);
}
for (const line of figures) console.log(line);
