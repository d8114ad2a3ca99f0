// The studio editor in Debian's Chromium against the real studio server: a fixture session
// (a grid-pattern video with a red button where the recorded click lands, and a project
// file written by the program's writer) is loaded, played, zoomed, exported and edited.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const sessionId = 'session-20250303-090507';
const fps = 30;
const seconds = 4;
const clickUs = 1_000_000; // zoom auto-1 then runs from 0.86 s to 2.8 s, fully in from 1.22 s

const root = h.makeTempDir('veltrano-editor-e2e-');
const folder = h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps, seconds, preset: 'saas', clicks: [{ tUs: clickUs, ...h.fixtureClick }],
});
// A second session whose video is not a video at all.
const brokenId = 'session-20250303-091500';
const brokenFolder = h.makeFixtureSession(root, brokenId, {
  width: 320, height: 180, fps, seconds: 1, preset: 'saas', clicks: [{ tUs: 500_000, ...h.fixtureClick }],
});
writeFileSync(path.join(brokenFolder, 'recording.mp4'), 'these bytes are no video at all\n'.repeat(64));
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();

const results = [];
async function test(name, body) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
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
    await context.close();
  }
}

async function open(page, lang) {
  await page.goto(server.editorUrl(sessionId, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
  // The first picture is drawn once the video has data.
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
}

// Seeks by clicking the ruler, as a user would, and waits for that frame to be drawn.
async function seekTo(page, tUs) {
  const ruler = await page.$('[data-testid="ruler"]');
  const box = await ruler.boundingBox();
  await page.mouse.click(box.x + (box.width * tUs) / (seconds * 1e6), box.y + box.height / 2);
  await page.waitForFunction(
    (target) => {
      const v = document.querySelector('video');
      const drawn = Number(document.querySelector('[data-testid="preview"]').dataset.timeUs);
      return v.paused && !v.seeking && Math.abs(drawn - target) < 40000;
    },
    tUs,
  );
  return Number(await page.$eval('[data-testid="preview"]', (c) => c.dataset.timeUs));
}

// The box around the red button's pixels on the preview canvas.
async function redBox(page) {
  return page.$eval('[data-testid="preview"]', (canvas) => {
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        if (data[i] > 170 && data[i + 1] < 80 && data[i + 2] < 110) {
          x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
        }
      }
    }
    return { w: x1 - x0 + 1, h: y1 - y0 + 1, cx: (x0 + x1) / 2, cy: (y0 + y1) / 2, canvasW: width, canvasH: height };
  });
}

try {
  await test('loads the session with English texts', async (page) => {
    await open(page, 'en');
    assert.equal((await page.textContent('[data-action="export"]')).trim(), 'Export');
    assert.match(await page.textContent('[data-action="play"]'), /Play/);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.deepEqual(await page.$$eval('[data-segment-id]', (els) => els.map((e) => e.dataset.segmentId)), ['auto-1']);
  });

  await test('loads the session with Chinese texts', async (page) => {
    await open(page, 'zh');
    assert.equal((await page.textContent('[data-action="export"]')).trim(), '导出');
    assert.match(await page.textContent('[data-action="play"]'), /播放/);
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  });

  await test('says plainly when the session is unknown', async (page) => {
    const url = new URL(server.editorUrl(sessionId, 'en'));
    url.searchParams.set('sessionUrl', url.searchParams.get('sessionUrl').replace(sessionId, 'session-nosuch'));
    await page.goto(url.toString());
    await page.waitForSelector('[data-state="error"]');
    assert.match(await page.textContent('.error-message'), /not found/);
  });

  await test('says plainly when the video cannot be decoded', async (page) => {
    await page.goto(server.editorUrl(brokenId, 'en'));
    await page.waitForSelector('.stage-error', { timeout: 20000 });
    assert.match(await page.textContent('.stage-error'), /cannot decode the recorded video/);
    assert.equal(await page.isDisabled('[data-action="export"]'), true, 'nothing to export');
  });

  await test('plays the recording frame by frame', async (page) => {
    await open(page, 'en');
    const before = await page.evaluate(() => window.__veltranoStudio.framesDrawn);
    await page.click('[data-action="play"]');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="preview"]').dataset.timeUs) > 1_000_000, null, { timeout: 10000 });
    assert.match(await page.textContent('[data-action="play"]'), /Pause/);
    const after = await page.evaluate(() => window.__veltranoStudio.framesDrawn);
    assert.ok(after - before >= 10, `drew ${after - before} frames while playing`);
    await page.click('[data-action="play"]');
    await page.waitForFunction(() => document.querySelector('video').paused);
  });

  // A browser whose VideoFrame.copyTo ignores the pixel format asked for, as older Chromium
  // versions do; the preview then draws the video element itself.
  const withoutPixelConversion = () => {
    const size = VideoFrame.prototype.allocationSize;
    VideoFrame.prototype.allocationSize = function (options) {
      const { format, ...rest } = options ?? {};
      return size.call(this, rest);
    };
  };
  for (const [name, degrade] of [
    ['zooms in on the click: the area around it is enlarged', null],
    ['zooms in the same without pixel conversion', withoutPixelConversion],
  ]) {
    await test(name, async (page) => {
      if (degrade) await page.addInitScript(degrade);
      await open(page, 'en');
      await seekTo(page, 300_000);
      const plain = await redBox(page);
      const atUs = await seekTo(page, 1_600_000);
      assert.ok(atUs >= 1_250_000 && atUs <= 2_300_000, `drawn at ${atUs} µs, inside the full zoom`);
      const zoomed = await redBox(page);
      assert.ok(plain.w > 10 && zoomed.w > 10, `red button found (${plain.w}, ${zoomed.w} px wide)`);
      const ratioW = zoomed.w / plain.w;
      const ratioH = zoomed.h / plain.h;
      assert.ok(Math.abs(ratioW - 1.85) < 0.1 && Math.abs(ratioH - 1.85) < 0.1, `enlarged ${ratioW.toFixed(3)} × ${ratioH.toFixed(3)}`);
      // The zoom is centred on the click, which lies on the button's centre.
      assert.ok(Math.abs(zoomed.cx - zoomed.canvasW / 2) < zoomed.canvasW * 0.02, `centred across (${zoomed.cx} of ${zoomed.canvasW})`);
      assert.ok(Math.abs(zoomed.cy - zoomed.canvasH / 2) < zoomed.canvasH * 0.02, `centred down (${zoomed.cy} of ${zoomed.canvasH})`);
    });
  }

  // Browsers without workers that draw, or whose VideoFrame.copyTo cannot convert pixels,
  // take slower paths to the same frames.
  const exportPaths = [
    ['exports at 720p into the session folder, one frame per source frame', null, { workers: true, converted: true }],
    ['exports the same without drawing workers or pixel conversion', `delete window.Worker; (${withoutPixelConversion})();`,
      { workers: false, converted: false }],
  ];
  for (const [name, degrade, expected] of exportPaths) {
    await test(name, async (page) => {
      if (degrade) await page.addInitScript(degrade);
      await open(page, 'en');
      await page.click('[data-action="export"]');
      await page.click('[data-resolution="720p"]');
      await page.click('[data-action="start-export"]');
      await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
      const savedPath = (await page.textContent('[data-testid="saved-path"]')).trim();
      const how = await page.evaluate(() => window.__veltranoStudio.lastExport);
      assert.deepEqual({ workers: how.drawingWorkers > 0, converted: how.convertedPixels }, expected, 'the path the frames took');
      assert.equal(path.dirname(savedPath), folder);
      assert.ok(existsSync(savedPath), `${savedPath} exists`);
      assert.ok(server.exports.some((e) => e.sessionId === sessionId && e.path === savedPath), 'the server announced the export');
      // The exported frames are the preview's: the button is enlarged by the zoom at 1.6 s.
      h.assertZoomedExport(savedPath, { width: 1280, height: 720, fps, frames: fps * seconds, plainFrame: 9, zoomedFrame: 48 });
    });
  }

  await test('a cancelled export stops and saves nothing; the next one runs', async (page) => {
    await open(page, 'en');
    const exportsBefore = server.exports.length;
    await page.click('[data-action="export"]');
    await page.click('[data-resolution="720p"]');
    await page.click('[data-action="start-export"]');
    await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')) >= 10);
    await page.click('[data-action="cancel-export"]');
    await page.waitForSelector('.modal[data-phase="cancelled"]');
    assert.match(await page.textContent('[data-testid="export-message"]'), /cancelled/);
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    assert.equal(server.exports.length, exportsBefore + 1, 'only the finished export reached the server');
  });

  await test('a zoom edit survives a reload', async (page) => {
    await open(page, 'en');
    await page.click('[data-segment-id="auto-1"]');
    await page.keyboard.press('Delete');
    await seekTo(page, 500_000);
    await page.click('[data-action="add-zoom"]');
    const ids = () => page.$$eval('[data-segment-id]', (els) => els.map((e) => e.dataset.segmentId));
    assert.deepEqual(await ids(), ['manual-1']);
    await page.waitForSelector('[data-save="server"], [data-save="local"]', { timeout: 10000 });
    const savedWhere = await page.getAttribute('[data-save]', 'data-save');
    await page.reload();
    await page.waitForSelector('[data-state="ready"]');
    assert.deepEqual(await ids(), ['manual-1']);
    const left = await page.$eval('[data-segment-id="manual-1"]', (e) => parseFloat(e.style.left));
    assert.ok(Math.abs(left - 12.5) < 1.5, `new zoom starts at the playhead (${left}%)`);
    const onDisk = readFileSync(path.join(folder, 'project.kettu'), 'utf8');
    if (savedWhere === 'server') {
      assert.match(onDisk, /"id": "manual-1"/);
      assert.doesNotMatch(onDisk, /"id": "auto-1"/);
    } else {
      assert.match(onDisk, /"id": "auto-1"/, 'the server kept its file');
    }
    console.log(`     (edits kept by the ${savedWhere === 'server' ? 'studio server' : 'browser\'s local storage'})`);
  });
} finally {
  await browser.close();
  await server.stop();
}

const failed = results.filter(([, error]) => error).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
if (failed === 0) h.removeDir(root);
else console.log(`fixture and screenshots kept in ${root}`);
process.exit(failed === 0 ? 0 : 1);
