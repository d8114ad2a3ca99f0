// The studio editor in Debian's Chromium against the real studio server: a fixture session
// (a grid-pattern video with a red button where the recorded click lands, and a project
// file written by the program's writer) is loaded, played, zoomed, exported and edited.

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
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
// An hour of a mouse that never rests: a project file of some 70 MB.
const busyId = 'session-20250303-100000';
const busyFolder = h.makeBusyFixtureSession(root, busyId, { width: 1280, height: 720, fps, seconds: 3600, videoSeconds: 2 });
const busyProjectPath = path.join(busyFolder, 'project.kettu');
const busyOriginal = readFileSync(busyProjectPath, 'utf8');
const trackText = (text) => text.slice(text.indexOf('"cursorEvents"'), text.indexOf('"zoomSegments"'));
const projectPath = path.join(folder, 'project.kettu');
const originalProject = readFileSync(projectPath, 'utf8');
// Puts the program's own project file back, for tests that start from it.
const restoreProject = () => writeFileSync(projectPath, originalProject);
let server = await h.startStudioServer(root);
const browser = await h.launchChromium();

const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 800 });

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

// The files an export leaves in the session folder while its parts arrive.
const partFiles = () => readdirSync(folder).filter((name) => name.endsWith('.part'));
async function waitUntilNoPartFiles() {
  const deadline = Date.now() + 10000;
  while (partFiles().length > 0) {
    assert.ok(Date.now() < deadline, `part files left: ${partFiles().join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const ids = (page) => page.$$eval('[data-segment-id]', (els) => els.map((e) => e.dataset.segmentId));

// Drags the end of the trim to `fraction` of the recording, as a user would.
async function dragTrimEnd(page, fraction) {
  const handle = await (await page.$('[data-trim="end"]')).boundingBox();
  const track = await (await page.$('[data-testid="timeline"]')).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(track.x + track.width * fraction, handle.y + handle.height / 2, { steps: 5 });
  await page.mouse.up();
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
    await waitUntilNoPartFiles();
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    assert.equal(server.exports.length, exportsBefore + 1, 'only the finished export reached the server');
  });

  await test('switching the language changes the texts in place; a running export goes on', async (page) => {
    await open(page, 'en');
    const exportsBefore = server.exports.length;
    await page.evaluate(() => {
      window.__samePage = true;
    });
    await page.click('[data-action="export"]');
    await page.click('[data-resolution="720p"]');
    await page.click('[data-action="start-export"]');
    await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')) >= 10);
    // What the program does when the user picks another language: a new fragment.
    await page.evaluate(() => {
      window.location.hash = 'lang=zh';
    });
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.equal((await page.textContent('.modal h2')).trim(), '导出');
    assert.equal((await page.textContent('[data-action="cancel-export"]')).trim(), '取消');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    assert.equal(await page.evaluate(() => window.__samePage), true, 'the page was not reloaded');
    assert.equal(server.exports.length, exportsBefore + 1, 'the export was stored');
    assert.match(await page.textContent('.modal'), /已保存到/);
  });

  await test('an export is sent in parts as it is made; a page closed in the middle leaves no file', async (page) => {
    const filesBefore = readdirSync(folder).sort();
    await open(page, 'en');
    await page.click('[data-action="export"]');
    await page.click('[data-resolution="720p"]');
    await page.click('[data-action="start-export"]');
    // Parts reach the folder while the export still runs.
    await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')) >= 30);
    const deadline = Date.now() + 10000;
    while (partFiles().length === 0) {
      assert.ok(Date.now() < deadline, 'a part file while exporting');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // Leaving asks first.
    let asked = false;
    page.once('dialog', (dialog) => {
      asked = dialog.type() === 'beforeunload';
      void dialog.accept();
    });
    await page.close({ runBeforeUnload: true });
    const closeDeadline = Date.now() + 10000;
    while (!asked || !page.isClosed()) {
      assert.ok(Date.now() < closeDeadline, 'the page asked before it went');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await waitUntilNoPartFiles();
    assert.deepEqual(readdirSync(folder).sort(), filesBefore, 'nothing new in the session folder');
  });

  await test('a zoom edit survives a reload', async (page) => {
    restoreProject();
    await open(page, 'en');
    await page.click('[data-segment-id="auto-1"]');
    await page.keyboard.press('Delete');
    await seekTo(page, 500_000);
    await page.click('[data-action="add-zoom"]');
    assert.deepEqual(await ids(page), ['manual-1']);
    // The trim is an edit like any other: pull its end to three quarters of the recording.
    await dragTrimEnd(page, 0.75);
    // Said only once the studio server answered that it stored the edit.
    await page.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    assert.equal((await page.textContent('[data-save]')).trim(), 'Changes saved');

    const onDisk = JSON.parse(readFileSync(projectPath, 'utf8'));
    assert.deepEqual(onDisk.zoomSegments.map((z) => z.id), ['manual-1']);
    assert.ok(Math.abs(onDisk.trim.endUs - 3_000_000) < 150_000, `trim saved to ${onDisk.trim.endUs} µs`);
    assert.deepEqual(onDisk.cursorEvents, JSON.parse(originalProject).cursorEvents, 'the track is untouched');

    // A browser with nothing stored, first against the same server, then against the
    // server started again on another port.
    const ports = [server.port];
    for (const where of ['a fresh browser', 'a restarted server']) {
      if (where === 'a restarted server') {
        await server.stop();
        server = await h.startStudioServer(root);
        ports.push(server.port);
        assert.notEqual(ports[1], ports[0], 'the server came back on another port');
      }
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      try {
        const fresh = await context.newPage();
        await open(fresh, 'en');
        assert.equal(await fresh.evaluate(() => localStorage.length), 0, `${where}: nothing in local storage`);
        assert.deepEqual(await ids(fresh), ['manual-1'], where);
        const left = await fresh.$eval('[data-segment-id="manual-1"]', (e) => parseFloat(e.style.left));
        assert.ok(Math.abs(left - 12.5) < 1.5, `${where}: new zoom starts at the playhead (${left}%)`);
        const trimEnd = await fresh.$eval('[data-trim="end"]', (e) => parseFloat(e.style.left));
        assert.ok(Math.abs(trimEnd - 75) < 3, `${where}: trim end at ${trimEnd}%`);
      } finally {
        await context.close();
      }
    }
  });

  await test('says when a save did not reach the server, and saves once it can', async (page) => {
    restoreProject();
    const failing = (route) =>
      route.request().method() === 'PATCH'
        ? route.fulfill({ status: 500, contentType: 'text/plain', body: 'Server error: disk full' })
        : route.continue();
    await page.route('**/project.kettu', failing);
    await open(page, 'en');
    await page.click('[data-segment-id="auto-1"]');
    await page.keyboard.press('Delete');
    await page.waitForSelector('[data-save="failed"]', { timeout: 10000 });
    assert.match(await page.textContent('[data-save]'), /Not saved/);
    assert.match(readFileSync(projectPath, 'utf8'), /"id": "auto-1"/, 'the server kept its file');
    await page.unroute('**/project.kettu', failing);
    await page.click('[data-action="retry-save"]');
    await page.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    assert.doesNotMatch(readFileSync(projectPath, 'utf8'), /"id": "auto-1"/);
  });

  await test('an edit made just before the page goes away is still saved', async (page) => {
    restoreProject();
    await open(page, 'en');
    await page.click('[data-segment-id="auto-1"]');
    await page.keyboard.press('Delete');
    // Gone well within the pause after which the page would have saved by itself.
    await page.goto('about:blank');
    const deadline = Date.now() + 10000;
    while (/"id": "auto-1"/.test(readFileSync(projectPath, 'utf8'))) {
      assert.ok(Date.now() < deadline, 'the edit reached the server after the page went away');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  });

  await test('an edit made on an older version is refused; the page shows the newer file and keeps the change', async (page) => {
    restoreProject();
    await open(page, 'en');
    // Another editor on the same session saves first.
    const otherContext = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const other = await otherContext.newPage();
      await open(other, 'zh');
      await other.click('[data-segment-id="auto-1"]');
      await other.keyboard.press('Delete');
      await other.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    } finally {
      await otherContext.close();
    }
    await seekTo(page, 3_000_000);
    await page.click('[data-action="add-zoom"]');
    await page.waitForSelector('[data-testid="conflict"]', { timeout: 10000 });
    assert.match(await page.textContent('[data-testid="conflict"]'), /changed in another editor/);
    // The newer file is what the page shows now, and the server kept it.
    assert.deepEqual(await ids(page), []);
    assert.deepEqual(JSON.parse(readFileSync(projectPath, 'utf8')).zoomSegments, []);
    await page.click('[data-action="reapply"]');
    await page.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    assert.deepEqual(await ids(page), ['auto-1', 'manual-1']);
    assert.deepEqual(JSON.parse(readFileSync(projectPath, 'utf8')).zoomSegments.map((z) => z.id), ['auto-1', 'manual-1']);
  });
  // The page must not freeze on a long recording. Its first pictures cost the same for any
  // length of recording (and much on a machine without a GPU), so the long session's
  // longest task is held against the short session's, opened the same way; the edit gets
  // a generous bound of its own. The figures themselves are the benchmark's (bench/editor).
  const freezeBoundMs = 250;

  await test('an hour of busy track loads and saves an edit without freezing the page', async (page) => {
    writeFileSync(busyProjectPath, busyOriginal);
    restoreProject();
    // Without its video the page draws no frames of it; what is left is the work on the
    // project file and the page's own drawing.
    await page.route('**/recording.mp4', (route) => route.abort());
    await page.addInitScript(h.watchLongTasks);
    const loadLongest = async (id) => {
      await page.goto(server.editorUrl(id, 'en'));
      await page.waitForSelector('[data-state="ready"]', { timeout: 120000 });
      await page.waitForTimeout(1500);
      return (await h.longTasks(page, { clear: true })).longestMs;
    };
    const shortMs = await loadLongest(sessionId);
    const busyMs = await loadLongest(busyId);
    const segments = await ids(page);
    assert.ok(segments.length > 100, `${segments.length} zooms on the timeline`);
    await page.click(`[data-segment-id="${segments[0]}"]`);
    await page.keyboard.press('Delete');
    await page.waitForSelector('[data-save="saved"]', { timeout: 30000 });
    const save = await h.longTasks(page);
    console.log(`     (longest task: ${busyMs.toFixed(0)} ms loading an hour, ${shortMs.toFixed(0)} ms loading 4 s, ` +
      `${save.longestMs.toFixed(0)} ms editing and saving)`);
    assert.ok(busyMs <= shortMs * 1.5 + 100, `loading an hour held the page for ${busyMs} ms at once, 4 s for ${shortMs} ms`);
    assert.ok(save.longestMs < freezeBoundMs, `the edit held the page for ${save.longestMs} ms at once`);
    const saved = readFileSync(busyProjectPath, 'utf8');
    assert.equal(trackText(saved), trackText(busyOriginal), 'the track is kept byte for byte');
    assert.deepEqual(JSON.parse(saved).zoomSegments.map((z) => z.id), segments.slice(1));
  });

  await test('an hour of busy track: an edit on an older version is refused and the page recovers', async (page) => {
    writeFileSync(busyProjectPath, busyOriginal);
    await page.goto(server.editorUrl(busyId, 'en'));
    await page.waitForSelector('[data-state="ready"]', { timeout: 120000 });
    const segments = await ids(page);
    // Another editor trims the recording meanwhile, on the version it read.
    const projectUrl = `http://127.0.0.1:${server.port}/api/sessions/${busyId}/project.kettu`;
    const read = await fetch(projectUrl);
    const version = read.headers.get('etag');
    await read.body.cancel();
    const other = await fetch(projectUrl, {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json', 'If-Match': version },
      body: JSON.stringify({ trim: { startUs: 0, endUs: 1_800_000_000 } }),
    });
    assert.equal(other.status, 204);
    await page.click(`[data-segment-id="${segments[0]}"]`);
    await page.keyboard.press('Delete');
    await page.waitForSelector('[data-testid="conflict"]', { timeout: 120000 });
    await page.waitForSelector('[data-state="ready"]');
    // The newer file is shown: the other editor's trim, and the zoom this page deleted.
    const trimEnd = await page.$eval('[data-trim="end"]', (e) => parseFloat(e.style.left));
    assert.ok(Math.abs(trimEnd - 50) < 0.5, `trim end at ${trimEnd}%`);
    assert.deepEqual(await ids(page), segments);
    await page.click('[data-action="reapply"]');
    await page.waitForSelector('[data-save="saved"]', { timeout: 30000 });
    const saved = JSON.parse(readFileSync(busyProjectPath, 'utf8'));
    assert.deepEqual(saved.zoomSegments.map((z) => z.id), segments.slice(1));
    assert.equal(trackText(readFileSync(busyProjectPath, 'utf8')), trackText(busyOriginal));
  });
} finally {
  await browser.close();
  await server.stop();
}

finish();
