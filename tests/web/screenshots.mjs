// Screenshots of the studio editor on a fixture session, in Chinese and English: idle,
// playing inside a zoom, and exporting. Writes PNG files into the folder given as the first
// argument.

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

const out = path.resolve(process.argv[2] ?? h.makeTempDir('veltrano-editor-shots-'));
mkdirSync(out, { recursive: true });
const sessionId = 'session-20250303-090507';
const root = h.makeTempDir('veltrano-editor-shots-session-');
h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps: 30, seconds: 6, preset: 'saas',
  clicks: [{ tUs: 1_000_000, ...h.fixtureClick }, { tUs: 3_900_000, x: 0.36, y: 0.62 }],
});
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();
try {
  for (const lang of ['en', 'zh']) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(server.editorUrl(sessionId, lang));
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(out, `editor_idle_${lang}.png`) });

    await page.click('[data-segment-id="auto-1"]');
    await page.click('[data-action="play"]');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="preview"]').dataset.timeUs) >= 1_450_000, null, { timeout: 10000 });
    await page.screenshot({ path: path.join(out, `editor_playing_zoom_${lang}.png`) });
    await page.click('[data-action="play"]');

    // A short export may finish between the progress check and the picture; then the
    // picture shows the finished dialog, and the export is started again.
    await page.click('[data-action="export"]');
    await page.click('[data-resolution="1080p"]');
    for (let attempt = 1; ; attempt++) {
      await page.click('[data-action="start-export"]');
      await page.waitForFunction(() => {
        const bar = document.querySelector('[role="progressbar"]');
        return bar && Number(bar.getAttribute('aria-valuenow')) >= 30;
      }, null, { timeout: 60000 });
      await page.screenshot({ path: path.join(out, `editor_exporting_${lang}.png`) });
      if ((await page.getAttribute('.modal', 'data-phase')) === 'running') break;
      if (attempt === 3) throw new Error('every export finished before its picture was taken');
      await page.waitForSelector('.modal[data-phase="done"]');
    }
    await page.close(); // ends the export still running
  }
} finally {
  await browser.close();
  await server.stop();
  h.removeDir(root);
}
console.log(out);
