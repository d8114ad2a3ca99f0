// Animated GIF export in the studio editor, in Debian's Chromium against the real studio
// server: a GIF of an edited session (a cut and a faster range) has the width, frame count,
// timing and looping chosen (ffprobe, and the file's own blocks read here), the choices are
// kept for the next export, the GIF reaches the disk in parts while it is made, and a
// cancelled GIF export leaves no file behind.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const sessionId = 'session-20250307-101010';
const fps = 30;
const seconds = 4;

const root = h.makeTempDir('veltrano-editor-gif-e2e-');
const folder = h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps, seconds, preset: 'saas', clicks: [{ tUs: 1_000_000, ...h.fixtureClick }],
});
const projectPath = path.join(folder, 'project.kettu');
const originalProject = readFileSync(projectPath, 'utf8');
// The program's project with a cut from 1 s to 2 s and twice the speed from 2 s to 4 s: two
// seconds of edited time.
const editedProject = JSON.stringify({
  ...JSON.parse(originalProject),
  cuts: [{ startUs: 1_000_000, endUs: 2_000_000 }],
  speeds: [{ startUs: 2_000_000, endUs: 4_000_000, factor: 2 }],
}, null, 2);
// A session of grain over everything, so every frame of its GIF is large: its parts reach the
// disk early, and it is cancelled while it runs.
const longId = 'session-20250307-111111';
h.makeFixtureSession(root, longId, {
  width: 1280, height: 720, fps, seconds: 8, preset: 'saas', clicks: [{ tUs: 2_000_000, ...h.fixtureClick }], noise: true,
});
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();

const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 900 });

async function open(page, id = sessionId, lang = 'en') {
  await page.goto(server.editorUrl(id, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
}

async function openGifDialog(page, { width, rate, loop }) {
  await page.click('[data-action="export"]');
  await page.waitForSelector('[data-action="start-export"]');
  await page.click('[data-format="gif"]');
  await page.click(`[data-gif-width="${width}"]`);
  await page.click(`[data-gif-fps="${rate}"]`);
  await page.click(`[data-gif-loop="${loop}"]`);
}

async function exportGif(page, choices) {
  await openGifDialog(page, choices);
  await page.click('[data-action="start-export"]');
  await page.waitForSelector('[data-testid="saved-path"], [data-phase="error"]', { timeout: 180000 });
  const message = await page.$('[data-testid="export-message"]');
  if (message) assert.fail(`the export failed: ${await message.textContent()}`);
  return (await page.textContent('[data-testid="saved-path"]')).trim();
}

function probe(file) {
  return JSON.parse(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=codec_name,width,height,nb_read_frames:format=duration', '-of', 'json', file]));
}

// Reads a GIF's blocks: its screen size, each image's place, size, delay and whether it
// carries its own palette, and the loop count of a NETSCAPE2.0 block (null when there is
// none: the GIF plays once).
function readGif(file) {
  const b = readFileSync(file);
  assert.equal(b.subarray(0, 6).toString('latin1'), 'GIF89a');
  const u16 = (at) => b[at] | (b[at + 1] << 8);
  const screen = { width: u16(6), height: u16(8) };
  let at = 13;
  if (b[10] & 0x80) at += 3 * (2 << (b[10] & 7));
  const skipSubBlocks = () => {
    while (b[at] !== 0) at += b[at] + 1;
    at++;
  };
  const images = [];
  let loop = null;
  let delay = 0;
  for (;;) {
    const kind = b[at++];
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      const label = b[at++];
      if (label === 0xf9) delay = u16(at + 2);
      if (label === 0xff && b.subarray(at + 1, at + 12).toString('latin1') === 'NETSCAPE2.0') loop = u16(at + 14);
      at += b[at] + 1;
      skipSubBlocks();
    } else if (kind === 0x2c) {
      const image = { x: u16(at), y: u16(at + 2), width: u16(at + 4), height: u16(at + 6), delay, ownPalette: Boolean(b[at + 8] & 0x80) };
      images.push(image);
      at += 9;
      if (image.ownPalette) at += 3 * (2 << (b[at - 1] & 7));
      at++; // LZW minimum code size
      skipSubBlocks();
    } else {
      assert.fail(`unexpected GIF block 0x${kind.toString(16)} at ${at - 1}`);
    }
    assert.ok(at < b.length, 'the GIF ends with its trailer');
  }
  assert.equal(at, b.length, 'nothing after the trailer');
  return { screen, images, loop };
}


try {
  await test('a GIF of an edited session has the width, frames, timing and loop chosen; the choices are kept', async (page) => {
    writeFileSync(projectPath, editedProject);
    await open(page);
    const file = await exportGif(page, { width: 640, rate: 15, loop: 'forever' });
    assert.match(file, /\.gif$/);
    assert.ok(server.exports.some((e) => e.path === file), 'the export was announced');
    const probed = probe(file);
    const stream = probed.streams[0];
    assert.deepEqual([stream.codec_name, stream.width, stream.height], ['gif', 640, 360]);
    // Two seconds of edited time at 15 fps.
    assert.ok(Math.abs(Number(stream.nb_read_frames) - 30) <= 1, `${stream.nb_read_frames} frames`);
    assert.ok(Math.abs(Number(probed.format.duration) - 2) < 0.05, `lasts ${probed.format.duration} s`);
    const gif = readGif(file);
    assert.deepEqual(gif.screen, { width: 640, height: 360 });
    assert.equal(gif.images.length, Number(stream.nb_read_frames));
    assert.equal(gif.images.reduce((sum, image) => sum + image.delay, 0), 200, 'delays add up to 2 s');
    assert.equal(gif.loop, 0, 'loops for ever');
    // The first frame is whole; later ones only keep what changed, inside the picture.
    assert.deepEqual(gif.images[0], { x: 0, y: 0, width: 640, height: 360, delay: 7, ownPalette: false });
    for (const image of gif.images) {
      assert.ok(image.x + image.width <= 640 && image.y + image.height <= 360, JSON.stringify(image));
    }
    assert.ok(gif.images.some((image) => image.width * image.height < 640 * 360 / 2), 'some frames store only a part');
    // What ffmpeg decodes of the last frame: the moving bar is blue somewhere in the picture.
    const last = h.run('ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${gif.images.length - 1})`, '-frames:v', '1',
      '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer' });
    assert.equal(last.length, 640 * 360 * 3);
    let blue = 0;
    for (let i = 0; i < last.length; i += 3) if (last[i + 2] > 180 && last[i] < 90 && last[i + 1] < 140) blue++;
    assert.ok(blue > 100, `the bar is in the last frame (${blue} blue pixels)`);

    // The next export starts from these choices, in a new page too.
    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]');
    for (const selector of ['[data-format="gif"]', '[data-gif-width="640"]', '[data-gif-fps="15"]', '[data-gif-loop="forever"]']) {
      assert.equal(await page.getAttribute(selector, 'aria-checked'), 'true', selector);
    }
    assert.match(await page.textContent('[data-testid="export-output"]'), /640×360 · 15 fps · GIF/);
    assert.match(await page.textContent('[data-testid="export-estimate"]'), /About \d+\.\d MB/);
  });

  await test('a GIF played once at 480 wide and 10 fps has no loop block', async (page) => {
    writeFileSync(projectPath, originalProject);
    await open(page);
    const file = await exportGif(page, { width: 480, rate: 10, loop: 'once' });
    const stream = probe(file).streams[0];
    assert.deepEqual([stream.width, stream.height], [480, 270]);
    assert.ok(Math.abs(Number(stream.nb_read_frames) - 10 * seconds) <= 1, `${stream.nb_read_frames} frames`);
    const gif = readGif(file);
    assert.equal(gif.loop, null, 'no NETSCAPE2.0 block: plays once');
    assert.ok(gif.images.every((image) => image.delay === 10), 'every frame lasts a tenth of a second');
  });

  await test('a GIF reaches the disk in parts while it is made; cancelled, it leaves no file', async (page) => {
    const before = h.filesUnder(root);
    const exportsBefore = server.exports.length;
    await open(page, longId);
    await openGifDialog(page, { width: 1280, rate: 25, loop: 'forever' });
    await page.click('[data-action="start-export"]');
    // More than a part (a mebibyte) is in the session folder before the export is done.
    const longFolder = path.join(root, longId);
    const partBytes = () => readdirSync(longFolder).filter((name) => name.endsWith('.part'))
      .reduce((sum, name) => sum + statSync(path.join(longFolder, name)).size, 0);
    const partsDeadline = Date.now() + 120000;
    while (partBytes() < 1 << 20) {
      assert.ok(Date.now() < partsDeadline, `parts of the GIF on disk while it is made (${partBytes()} bytes)`);
      assert.equal(await page.$('[data-testid="saved-path"]'), null, 'the export ended before a part was on disk');
      await page.waitForTimeout(100);
    }
    await page.click('[data-action="cancel-export"]');
    await page.waitForSelector('[data-phase="cancelled"]', { timeout: 20000 });
    await h.expectNothingLeft(page, root, before, server, exportsBefore);
  });
} finally {
  await browser.close();
  await server.stop();
}

finish();
