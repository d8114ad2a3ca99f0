// The studio editor in Debian's Firefox ESR (driven over WebDriver BiDi) against the real
// studio server: a fixture session loads, plays and exports, the export checked with
// ffprobe; and the export dialog warns before a long export when the encoder it measures is
// slower than real time, as Firefox's is at 1080p.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const sessionId = 'session-20250303-090507';
const fps = 30;
const seconds = 4;
const clickUs = 1_000_000; // zoom auto-1 then runs from 0.86 s to 2.8 s, fully in from 1.22 s

const root = h.makeTempDir('veltrano-editor-firefox-e2e-');
const folder = h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps, seconds, preset: 'saas', clicks: [{ tUs: clickUs, ...h.fixtureClick }],
});
// Long enough for its encoder to be measured before an export.
const longId = 'session-20250303-093000';
const longSeconds = 8;
h.makeFixtureSession(root, longId, {
  width: 1280, height: 720, fps, seconds: longSeconds, preset: 'saas', clicks: [{ tUs: clickUs, ...h.fixtureClick }],
});
const server = await h.startStudioServer(root);
const browser = await h.launchBrowser('firefox');
const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 800 });

async function open(page, id, lang) {
  await page.goto(server.editorUrl(id, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 30000 * h.timeFactor });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2,
    null, { timeout: 30000 * h.timeFactor });
}

// An encoder that takes a quarter of a second more for each frame it is given, whatever the
// machine: the dialog's measurement then finds it far slower than real time.
const slowEncoder = () => {
  // Pages without WebCodecs (the blank page before the editor) are left alone.
  if (typeof VideoEncoder === 'undefined') return;
  const encode = VideoEncoder.prototype.encode;
  const flush = VideoEncoder.prototype.flush;
  const given = new WeakMap();
  VideoEncoder.prototype.encode = function (...args) {
    given.set(this, (given.get(this) ?? 0) + 1);
    return encode.apply(this, args);
  };
  VideoEncoder.prototype.flush = async function () {
    await flush.call(this);
    const frames = given.get(this) ?? 0;
    given.set(this, 0);
    await new Promise((resolve) => setTimeout(resolve, frames * 250));
  };
};

try {
  await test('loads the session with English texts', async (page) => {
    await open(page, sessionId, 'en');
    assert.equal((await page.textContent('[data-action="export"]')).trim(), 'Export');
    assert.match(await page.textContent('[data-action="play"]'), /Play/);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.deepEqual(await page.$$eval('[data-segment-id]', (els) => els.map((e) => e.dataset.segmentId)), ['auto-1']);
  });

  await test('plays the recording frame by frame', async (page) => {
    await open(page, sessionId, 'en');
    const before = await page.evaluate(() => window.__veltranoStudio.framesDrawn);
    await page.click('[data-action="play"]');
    assert.match(await page.textContent('[data-action="play"]'), /Pause/);
    // Ten new pictures, at moments that move on. How many a second Firefox draws depends on
    // the machine; that they come while the video plays does not.
    await page.waitForFunction(
      (start) => window.__veltranoStudio.framesDrawn - start >= 10
        && Number(document.querySelector('[data-testid="preview"]').dataset.timeUs) > 300_000,
      before, { timeout: 30000 * h.timeFactor },
    );
    const drawnAtUs = Number(await page.$eval('[data-testid="preview"]', (c) => c.dataset.timeUs));
    assert.ok(drawnAtUs <= seconds * 1e6, `drawn at ${drawnAtUs} µs`);
    // On a slow machine the recording may have played to its end meanwhile.
    if (!(await page.evaluate(() => document.querySelector('video').paused))) await page.click('[data-action="play"]');
    await page.waitForFunction(() => document.querySelector('video').paused);
  });

  await test('exports at 720p into the session folder, one frame per source frame', async (page) => {
    await open(page, sessionId, 'en');
    await page.click('[data-action="export"]');
    await page.click('[data-resolution="720p"]');
    await page.click(`[data-fps="${fps}"]`);
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 300000 * h.timeFactor });
    const savedPath = (await page.textContent('[data-testid="saved-path"]')).trim();
    assert.equal(path.dirname(savedPath), folder);
    assert.ok(existsSync(savedPath), `${savedPath} exists`);
    assert.ok(server.exports.some((e) => e.sessionId === sessionId && e.path === savedPath), 'the server announced the export');
    const how = await page.evaluate(() => window.__veltranoStudio.lastExport);
    assert.equal(how.frames, fps * seconds);
    assert.ok(how.drawingWorkers > 0, 'drawn in workers');
    // Frames, size, rate and the zoom's enlargement, as ffprobe and ffmpeg read the file.
    h.assertZoomedExport(savedPath, { width: 1280, height: 720, fps, frames: fps * seconds, plainFrame: 9, zoomedFrame: 48 });
    const duration = Number(h.run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', savedPath]).trim());
    assert.ok(Math.abs(duration - seconds) < 0.05, `lasts ${duration} s`);
    // A recording this short is not measured: no warning, however slow the browser.
    assert.equal(await page.$('[data-testid="export-slow"]'), null);
  });

  for (const [lang, fast, own] of [
    ['en', /Chrome/, /program's own window/],
    ['zh', /Chromium/, /本程序自己的窗口/],
  ]) {
    await test(`warns before a long export with an encoder slower than real time (${lang})`, async (page) => {
      await page.addInitScript(slowEncoder);
      await open(page, longId, lang);
      await page.click('[data-action="export"]');
      await page.click('[data-resolution="1080p"]');
      await page.click('[data-fps="60"]');
      await page.waitForSelector('[data-testid="export-slow"]', { timeout: 60000 * h.timeFactor });
      const text = await page.textContent('[data-testid="export-slow"]');
      assert.match(text, fast);
      assert.match(text, own);
      // 480 frames at more than a quarter of a second each: two minutes at least.
      assert.match(text, lang === 'en' ? /at least (\d+) min/ : /至少需要 (\d+) 分/);
      const minutes = Number(text.match(/(\d+) (min|分)/)[1]);
      assert.ok(minutes >= 2, `at least ${minutes} min`);
      assert.equal(await page.isDisabled('[data-action="start-export"]'), false, 'the export can still be started');
    });
  }
} finally {
  await browser.close();
  await server.stop();
}

finish();
