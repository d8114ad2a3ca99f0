// Shared by the editor's browser test, its screenshots and its benchmark: a fixture session
// made with ffmpeg and the program's own project file writer, the real studio server
// serving it with the built editor, and Debian's Chromium or Firefox ESR driven by
// playwright-core.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoDir = path.resolve(here, '..', '..');
export const editorDir = path.join(repoDir, 'studio', 'web');
const requireFromEditor = createRequire(path.join(editorDir, 'package.json'));
const { chromium, firefox } = requireFromEditor('playwright-core');

// Sanitized builds run the fixture server and the drivers several times slower: deadlines the
// tests keep themselves are multiplied by this (1 in other builds).
export const timeFactor = Number(process.env.VELTRANO_TIME_FACTOR) || 1;

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

export function makeTempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr || result.stdout}`);
  }
  return result.stdout;
}

// Runs a program to its end and gives its status and output, whatever the status.
export function runToEnd(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options });
  if (result.error) throw result.error;
  return result;
}

// Where the click lands in the fixture video: the red "button" is drawn there.
export const fixtureClick = { x: 0.7, y: 0.35 };

// A screen of a made-up web app on a grid: a dark sidebar, a header, cards, a red button
// where the click lands, and a bar that moves so playback can be seen.
// With `noise`, grain over everything, for exports whose size matters.
export function makeFixtureVideo(file, { width, height, fps, seconds, encoder = 'libx264', noise = false }) {
  const s = (v) => Math.round(v * width / 1280);
  const t = (v) => Math.round(v * height / 720);
  const bx = Math.round(fixtureClick.x * width);
  const by = Math.round(fixtureClick.y * height);
  const filters = [
    `drawgrid=w=${s(40)}:h=${t(40)}:t=2:c=0xdfe3ea`,
    `drawbox=x=0:y=0:w=${s(220)}:h=${height}:c=0x1f2433:t=fill`,
    `drawbox=x=${s(24)}:y=${t(90)}:w=${s(170)}:h=${t(28)}:c=0x3b4263:t=fill`,
    `drawbox=x=${s(24)}:y=${t(136)}:w=${s(150)}:h=${t(18)}:c=0x2c3247:t=fill`,
    `drawbox=x=${s(24)}:y=${t(170)}:w=${s(130)}:h=${t(18)}:c=0x2c3247:t=fill`,
    `drawbox=x=${s(220)}:y=0:w=${width - s(220)}:h=${t(64)}:c=0xffffff:t=fill`,
    `drawbox=x=${s(260)}:y=${t(100)}:w=${s(420)}:h=${t(220)}:c=0xffffff:t=fill`,
    `drawbox=x=${s(260)}:y=${t(100)}:w=${s(420)}:h=${t(220)}:c=0xc9ced9:t=2`,
    `drawbox=x=${s(260)}:y=${t(360)}:w=${s(940)}:h=${t(300)}:c=0xffffff:t=fill`,
    `drawbox=x=${s(260)}:y=${t(360)}:w=${s(940)}:h=${t(300)}:c=0xc9ced9:t=2`,
    `drawbox=x=${bx - s(40)}:y=${by - t(40)}:w=${s(80)}:h=${t(80)}:c=0xe11d48:t=fill`,
    `drawbox=x='${s(300)}+mod(t*${s(300)}\\,${s(820)})':y=${t(560)}:w=${s(60)}:h=${t(60)}:c=0x2563eb:t=fill`,
    ...(noise ? ['noise=alls=24:allf=t'] : []),
  ].join(',');
  run('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `color=c=0xf4f5f8:s=${width}x${height}:r=${fps}:d=${seconds}`,
    '-vf', filters,
    '-c:v', encoder, '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', String(fps),
    '-movflags', '+faststart',
    file,
  ]);
}

// One session folder with a video and a project file written by the program's writer.
export function makeFixtureSession(root, name, { width, height, fps, seconds, preset = 'saas', clicks, noise = false }) {
  const folder = path.join(root, name);
  mkdirSync(folder, { recursive: true });
  makeFixtureVideo(path.join(folder, 'recording.mp4'), { width, height, fps, seconds, noise });
  const clickText = clicks.map((c) => `${Math.round(c.tUs)}:${c.x}:${c.y}`).join(',');
  run(requireEnv('VELTRANO_FIXTURE_SERVER'), [
    'make-session', folder, String(width), String(height), String(fps), String(Math.round(seconds * 1e6)), preset, clickText,
  ]);
  return folder;
}

// A session whose recording has sound as the recorder writes it: the video, then a
// microphone track, then the system's sound, AAC at 48 kHz stereo. The microphone beeps at
// 880 Hz, half scale, from 3.0 to 3.3 s; the system plays 440 Hz at 0.2 from 0 to 1 s and
// from 2 to 2.8 s (`seconds` should be 4 or more). `named` adds the recorder's list of the
// tracks to the project file; without it the session is like an older or recovered one.
export function makeSoundFixtureSession(root, name, { width, height, fps, seconds, clicks, named = true }) {
  const folder = makeFixtureSession(root, name, { width, height, fps, seconds, clicks });
  const video = path.join(folder, 'recording.mp4');
  const picture = path.join(folder, 'picture.mp4');
  renameSync(video, picture);
  const tone = (expr) => ['-f', 'lavfi', '-i', `aevalsrc=exprs=${expr}|${expr}:s=48000:d=${seconds}`];
  run('ffmpeg', [
    '-v', 'error', '-y', '-i', picture,
    ...tone('0.5*sin(2*PI*880*t)*between(t\\,3\\,3.3)'),
    ...tone('0.2*sin(2*PI*440*t)*(lt(t\\,1)+between(t\\,2\\,2.8))'),
    '-map', '0:v', '-map', '1:a', '-map', '2:a', '-c:v', 'copy', '-c:a', 'aac', '-b:a', '192k', '-ar', '48000', '-ac', '2',
    '-movflags', '+faststart', video,
  ]);
  rmSync(picture);
  if (named) {
    const projectPath = path.join(folder, 'project.kettu');
    const tracks = [
      { kind: 'microphone', stream: 1, device: 'alsa_input.usb-mic', state: 'ok' },
      { kind: 'system', stream: 2, device: 'alsa_output.monitor', state: 'ok' },
    ];
    // Added after the program's keys, in its layout, as the recorder adds it at the stop.
    const text = JSON.stringify(tracks, null, 2).replace(/\n/g, '\n  ');
    writeFileSync(projectPath, readFileSync(projectPath, 'utf8').replace(/\n}\s*$/, `,\n  "audioTracks": ${text}\n}\n`));
  }
  return folder;
}

// A session of a mouse that never rests for `seconds` (an hour makes a project file of some
// 70 MB), over a short video: what is measured is the project file, not the pictures.
export function makeBusyFixtureSession(root, name, { width, height, fps, seconds, videoSeconds, preset = 'saas' }) {
  const folder = path.join(root, name);
  mkdirSync(folder, { recursive: true });
  makeFixtureVideo(path.join(folder, 'recording.mp4'), { width, height, fps, seconds: videoSeconds });
  run(requireEnv('VELTRANO_FIXTURE_SERVER'), [
    'make-busy-session', folder, String(width), String(height), String(fps), String(Math.round(seconds * 1e6)), preset,
  ]);
  return folder;
}

// Gathers the page's long tasks (over 50 ms on its main thread) from its first script on;
// read them with longTasks(page).
export function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ startMs: entry.startTime, ms: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
}

export async function longTasks(page, { clear = false } = {}) {
  return page.evaluate((reset) => {
    const tasks = window.__longTasks ?? [];
    if (reset) window.__longTasks = [];
    return { count: tasks.length, longestMs: Math.max(0, ...tasks.map((t) => t.ms)) };
  }, clear);
}

// Starts the real studio server on the sessions under `root`; resolves once it listens.
export async function startStudioServer(root) {
  const child = spawn(requireEnv('VELTRANO_FIXTURE_SERVER'), ['serve', root, requireEnv('VELTRANO_STUDIO_DIST')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const sessions = new Map();
  const exports = [];
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`studio server exited with ${code}`)));
    lines.on('line', (line) => {
      const [kind, a, b] = line.split(' ');
      if (kind === 'session') sessions.set(a, b);
      else if (kind === 'exported') exports.push({ sessionId: a, path: line.slice(line.indexOf(a) + a.length + 1) });
      else if (kind === 'ready') resolve(Number(a));
    });
  });
  return {
    port,
    sessions,
    exports,
    editorUrl(sessionId, lang) {
      const url = new URL(sessions.get(sessionId));
      url.searchParams.set('lang', lang);
      return url.toString();
    },
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await exited;
    },
  };
}

export async function launchChromium() {
  const args = [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: process.env.VELTRANO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
}

// Debian's Firefox ESR over WebDriver BiDi, through firefox_bidi_relay.mjs, which answers the
// one command of playwright-core's that this Firefox does not know.
export async function launchFirefox() {
  return firefox.launch({
    channel: 'moz-firefox',
    executablePath: path.join(here, 'firefox_bidi_relay.mjs'),
    env: { ...process.env, VELTRANO_FIREFOX: process.env.VELTRANO_FIREFOX || '/usr/bin/firefox-esr' },
    headless: true,
    firefoxUserPrefs: {
      'media.autoplay.default': 0,
      'datareporting.policy.dataSubmissionEnabled': false,
    },
  });
}

// The browser a test or benchmark runs in, by name: 'chromium' (the default) or 'firefox'.
export async function launchBrowser(name = 'chromium') {
  if (name === 'chromium') return launchChromium();
  if (name === 'firefox') return launchFirefox();
  throw new Error(`unknown browser ${name}: chromium or firefox`);
}

// The box around the red button's pixels in one decoded frame of a video (rgb24 from
// ffmpeg).
export function redBoxInFile(file, frameIndex, width, height) {
  const raw = run('ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${frameIndex})`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer' });
  let x0 = width, x1 = -1, y0 = height, y1 = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      if (raw[i] > 170 && raw[i + 1] < 80 && raw[i + 2] < 110) {
        x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
      }
    }
  }
  return { w: x1 - x0 + 1, h: y1 - y0 + 1, cx: (x0 + x1) / 2, cy: (y0 + y1) / 2 };
}

// Checks an export of the fixture session with its one click: an H.264 MP4 that ffprobe
// reads with the size, frame rate and frame count asked for, whose frame `zoomedFrame`
// shows the button enlarged 1.85 times and centred, against frame `plainFrame`.
export function assertZoomedExport(file, { width, height, fps, frames, plainFrame, zoomedFrame }) {
  const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=codec_name,width,height,avg_frame_rate,nb_read_frames', '-show_entries', 'format=format_name', '-of', 'json', file]));
  const stream = probe.streams[0];
  assert.equal(stream.codec_name, 'h264');
  assert.match(probe.format.format_name, /mp4/);
  assert.equal(stream.width, width);
  assert.equal(stream.height, height);
  assert.equal(stream.avg_frame_rate, `${fps}/1`);
  assert.equal(Number(stream.nb_read_frames), frames);
  const plain = redBoxInFile(file, plainFrame, width, height);
  const zoomed = redBoxInFile(file, zoomedFrame, width, height);
  const ratio = zoomed.w / plain.w;
  assert.ok(Math.abs(ratio - 1.85) < 0.1, `exported frame enlarged ${ratio.toFixed(3)}`);
  assert.ok(Math.abs(zoomed.cx - width / 2) < (26 * width) / 1280 && Math.abs(zoomed.cy - height / 2) < (15 * height) / 720,
    `exported zoom centred (${zoomed.cx}, ${zoomed.cy})`);
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// The test runner of a browser test file. `test(name, body, { context })` runs `body(page)`
// on a new page, in a fresh context of `viewport` unless a shared one is given; a script
// error on the page fails it, and a failing test leaves a screenshot in `root`.
// VELTRANO_E2E_ONLY (a regular expression) runs only the tests whose names match it.
// `finish()` prints the count, removes `root` when all passed (keeps it otherwise) and
// ends the process with the outcome.
export function browserTests(browser, root, viewport = { width: 1280, height: 800 }) {
  const results = [];
  const only = process.env.VELTRANO_E2E_ONLY ? new RegExp(process.env.VELTRANO_E2E_ONLY) : null;
  async function test(name, body, { context: shared } = {}) {
    if (only && !only.test(name)) return;
    const context = shared ?? (await browser.newContext({ viewport }));
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    try {
      await body(page);
      assert.deepEqual(problems, [], 'no script errors on the page');
      results.push([name, null]);
      console.log(`ok   ${name}`);
    } catch (error) {
      results.push([name, error]);
      console.log(`FAIL ${name}\n${error.stack ?? error}`);
      await page.screenshot({ path: path.join(root, `${name.replace(/\W+/g, '_')}.png`) }).catch(() => {});
    } finally {
      if (shared) await page.close();
      else await context.close();
    }
  }
  function finish() {
    const failed = results.filter(([, error]) => error).length;
    console.log(`${results.length - failed} passed, ${failed} failed`);
    if (failed === 0) removeDir(root);
    else console.log(`fixture and screenshots kept in ${root}`);
    process.exit(failed === 0 ? 0 : 1);
  }
  return { test, finish };
}

// Files under a folder, with their sizes, to see that nothing was left behind.
export function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(full));
    else out.push(`${full} ${statSync(full).size}`);
  }
  return out.sort();
}

// After a cancelled export: the server drops its parts when told, so given a moment the
// files under `root` are those of `before`, and the server reported no export.
export async function expectNothingLeft(page, root, before, server, exportsBefore) {
  const deadline = Date.now() + 10000;
  let after = filesUnder(root);
  while (JSON.stringify(after) !== JSON.stringify(before) && Date.now() < deadline) {
    await page.waitForTimeout(200);
    after = filesUnder(root);
  }
  assert.deepEqual(after, before, 'the files are as before the export');
  assert.equal(server.exports.length, exportsBefore, 'no export reported');
}
