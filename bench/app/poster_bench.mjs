// The pictures on the session cards, in Debian's Chromium against the real workflow and studio
// server (app_harness). Prints, one per line:
//   app.posters_first_paint_to_visible: N ms   from the first frame that draws the session
//       list to the frame in which every card in view shows its picture, with 300 sessions
//       whose posters exist (median of 5 page loads)
//   app.poster_make: N ms   making one poster: from the answer that the session has none to
//       the studio server's answer that it stored the new one (a 1280 x 720 recording;
//       median of 5)
//
// Needs VELTRANO_APP_HARNESS, VELTRANO_FIXTURE_SERVER, VELTRANO_STUDIO_DIST (a built web app)
// and optionally VELTRANO_CHROMIUM, as the app's browser tests do (tests/web/CMakeLists.txt).

import { cpSync, rmSync } from 'node:fs';
import path from 'node:path';
import * as h from '../../tests/web/harness.mjs';
import { startHarness } from '../../tests/web/app_harness.mjs';

const runs = 5;
const sessionCount = 300;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Watches, frame by frame, for the first painted frame with session cards and the first in
// which every card in view shows its picture.
function watchPictures() {
  const times = { listMs: null, allShownMs: null };
  window.__posterBench = times;
  const check = () => {
    const cards = document.querySelectorAll('.session-card');
    if (cards.length > 0) {
      // The frame this callback runs before draws the cards; a task queued from here runs
      // once that frame is painted.
      if (times.listMs === null) setTimeout(() => { times.listMs ??= performance.now(); }, 0);
      const list = document.querySelector('.session-scroll').getBoundingClientRect();
      // The cards from the top down to the first below the list's visible part.
      const inView = [];
      for (const c of cards) {
        const r = c.getBoundingClientRect();
        if (r.top >= list.bottom) break;
        if (r.bottom > list.top) inView.push(c);
      }
      if (times.listMs !== null && inView.every((c) => c.querySelector('[data-poster="shown"]'))) {
        // Measured the same way: once the frame that shows them all is painted.
        setTimeout(() => { times.allShownMs = performance.now(); }, 0);
        return;
      }
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

async function listToPictures(browser) {
  const root = h.makeTempDir('veltrano-poster-bench-');
  try {
    const ids = Array.from({ length: sessionCount }, (_, i) => `session-20250101-${String(1000000 + i).slice(1)}`);
    const first = h.makeFixtureSession(root, ids[0], { width: 1280, height: 720, fps: 30, seconds: 2, clicks: [{ tUs: 500000, ...h.fixtureClick }] });
    h.run('ffmpeg', ['-v', 'error', '-y', '-ss', '1', '-i', path.join(first, 'recording.mp4'), '-frames:v', '1', '-vf', 'scale=320:-2', '-c:v', 'libwebp', path.join(first, 'poster.webp')]);
    for (const id of ids.slice(1)) cpSync(first, path.join(root, id), { recursive: true });
    const harness = await startHarness({ root });
    const times = [];
    try {
      for (let run = 0; run < runs; run++) {
        // A new context each time: nothing from the browser's cache.
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        await page.addInitScript(watchPictures);
        await page.goto(harness.appUrl);
        await page.waitForFunction(() => window.__posterBench?.allShownMs != null, null, { timeout: 60000 });
        const { listMs, allShownMs } = await page.evaluate(() => window.__posterBench);
        times.push(allShownMs - listMs);
        await context.close();
      }
    } finally {
      await harness.stop();
    }
    return median(times);
  } finally {
    h.removeDir(root);
  }
}

async function makeOne(browser) {
  const root = h.makeTempDir('veltrano-poster-bench-make-');
  try {
    const id = 'session-20250101-120000';
    const folder = h.makeFixtureSession(root, id, { width: 1280, height: 720, fps: 30, seconds: 6, clicks: [{ tUs: 500000, ...h.fixtureClick }] });
    const harness = await startHarness({ root });
    const times = [];
    try {
      for (let run = 0; run < runs; run++) {
        rmSync(path.join(folder, 'poster.webp'), { force: true });
        rmSync(path.join(folder, 'poster.jpg'), { force: true });
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        await page.goto(harness.appUrl);
        await page.waitForSelector('[data-poster="shown"]', { timeout: 60000 });
        times.push(await page.evaluate(() => {
          const entries = performance.getEntriesByType('resource').filter((e) => e.name.includes('/poster'));
          const missing = entries.find((e) => e.initiatorType === 'img');
          const stored = entries.find((e) => e.initiatorType === 'fetch');
          return stored.responseEnd - missing.responseEnd;
        }));
        await context.close();
      }
    } finally {
      await harness.stop();
    }
    return median(times);
  } finally {
    h.removeDir(root);
  }
}

const browser = await h.launchChromium();
try {
  console.log(`app.posters_first_paint_to_visible: ${(await listToPictures(browser)).toFixed(0)} ms`);
  console.log(`app.poster_make: ${(await makeOne(browser)).toFixed(0)} ms`);
} finally {
  await browser.close();
}
