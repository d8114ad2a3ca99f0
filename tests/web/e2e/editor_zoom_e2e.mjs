// Zoom timing and the MP4 export's choices in the studio editor, in Debian's Chromium
// against the real studio server: a zoom's scale, easing and lead change what the preview
// shows at known moments (the fixture's red button measured in the preview's pixels), the
// changes are saved in the project file and read again after a reload, undo takes them
// back, a default timing set for new zooms is used by the next zoom added and kept by the
// browser, an export at 720p and 30 or 60 fps has the size, rate and frame count asked for
// (ffprobe), and a cancelled export leaves no file behind.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const sessionId = 'session-20250306-101010';
const fps = 30;
const seconds = 3;
// The program's zoom on this click runs from 0.86 s, fully in 360 ms later, at 1.85x.
const clickUs = 1_000_000;

const root = h.makeTempDir('veltrano-editor-zoom-e2e-');
const folder = h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps, seconds, preset: 'saas', clicks: [{ tUs: clickUs, ...h.fixtureClick }],
});
const projectPath = path.join(folder, 'project.kettu');
const originalProject = readFileSync(projectPath, 'utf8');
const restoreProject = () => writeFileSync(projectPath, originalProject);
// A longer session to cancel an export of while it runs.
const longId = 'session-20250306-111111';
h.makeFixtureSession(root, longId, {
  width: 1280, height: 720, fps, seconds: 20, preset: 'saas', clicks: [{ tUs: 2_000_000, ...h.fixtureClick }],
});
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();

const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 900 });

async function open(page, id = sessionId, lang = 'en') {
  await page.goto(server.editorUrl(id, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
}

// Sets a slider the way a user's drag ends: input events, then change.
async function setControl(page, control, value) {
  await page.$eval(`[data-control="${control}"]`, (input, v) => {
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

async function waitSaved(page) {
  await page.waitForSelector('[data-save="saved"]', { timeout: 10000 });
}

// Seeks by clicking the ruler, as a user would, and waits for that frame to be drawn.
async function seekTo(page, tUs) {
  const box = await (await page.$('[data-testid="ruler"]')).boundingBox();
  await page.mouse.click(box.x + (box.width * tUs) / (seconds * 1e6), box.y + box.height / 2);
  await page.waitForFunction((target) => {
    const v = document.querySelector('video');
    const drawn = Number(document.querySelector('[data-testid="preview"]').dataset.timeUs);
    return v.paused && !v.seeking && Math.abs(drawn - target) < 40000;
  }, tUs);
}

// The width of the red button in the preview, in pixels.
function redWidth(page) {
  return page.$eval('[data-testid="preview"]', (canvas) => {
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let x0 = width;
    let x1 = -1;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        if (data[i] > 170 && data[i + 1] < 80 && data[i + 2] < 110) {
          x0 = Math.min(x0, x);
          x1 = Math.max(x1, x);
        }
      }
    }
    return x1 - x0 + 1;
  });
}

// How much the button is enlarged at `tUs` against `plain`, once the frame there is drawn
// after the last change (the preview redraws a paused frame when the edits change).
async function enlargementAt(page, tUs, plain) {
  await seekTo(page, tUs);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return (await redWidth(page)) / plain;
}

const savedSegments = () => JSON.parse(readFileSync(projectPath, 'utf8')).zoomSegments;
// The first zoom as saved, once it passes `ready` (the editor saves a moment after a change).
async function savedWhen(ready) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const first = savedSegments()[0];
    if (ready(first)) return first;
    if (Date.now() > deadline) assert.fail(`the saved zoom is still ${JSON.stringify(first)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
const near = (value, want, within, what) => assert.ok(Math.abs(value - want) <= within, `${what}: ${value.toFixed(3)}, expected ${want} ± ${within}`);


async function exportWith(page, { resolution, fps: rate, quality }) {
  await page.click('[data-action="export"]');
  await page.waitForSelector('[data-action="start-export"]');
  await page.click(`[data-resolution="${resolution}"]`);
  await page.click(`[data-fps="${rate}"]`);
  if (quality) await page.click(`[data-quality="${quality}"]`);
  await page.waitForSelector('[data-action="start-export"]:not([disabled])');
  await page.click('[data-action="start-export"]');
  await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
  return (await page.textContent('[data-testid="saved-path"]')).trim();
}

function probe(file) {
  return JSON.parse(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height,avg_frame_rate,nb_read_frames', '-of', 'json', file])).streams[0];
}

try {
  await test('a zoom\'s scale, easing and lead change the preview at known moments; saved, reloaded, undone', async (page) => {
    restoreProject();
    await open(page);
    await seekTo(page, 300_000); // before any zoom
    const plain = await redWidth(page);
    assert.ok(plain > 10, `the red button is seen (${plain} px)`);
    // 0.14 s into the program's 360 ms ease in: part of the way.
    const easing = await enlargementAt(page, clickUs, plain);
    assert.ok(easing > 1.05 && easing < 1.6, `easing in at the click: ${easing.toFixed(3)}`);

    await page.click('[data-segment-id="auto-1"]');
    await page.waitForSelector('[data-selected="auto-1"]');
    await setControl(page, 'zoom-easeInMs', 0);
    near(await enlargementAt(page, clickUs, plain), 1.85, 0.08, 'no ease in: fully in at the click');
    await setControl(page, 'zoom-scale', 3);
    near(await enlargementAt(page, 1_500_000, plain), 3, 0.12, 'scale 3 once in');
    // Before the program's start of 0.86 s nothing is zoomed; with a lead of 600 ms the
    // zoom starts 0.4 s, and (without easing) is fully in by 0.6 s.
    near(await enlargementAt(page, 600_000, plain), 1, 0.04, 'no zoom before the start');
    await setControl(page, 'zoom-leadMs', 600);
    assert.equal((await page.textContent('[data-testid="zoom-leadMs-value"]')).trim(), '0.60 s');
    near(await enlargementAt(page, 600_000, plain), 3, 0.12, 'a lead of 600 ms: in at 0.6 s');
    // A long ease out: half a second before the end the zoom is still letting go.
    await setControl(page, 'zoom-easeOutMs', 1000);
    // Following the cursor: at 0.6 s the pointer is still gliding towards the button from
    // the left, and the zoom (3x, a third of the screen) goes with it, leaving the button
    // out of the picture; once the pointer rests on the button, the button is in the middle.
    await page.click('[data-control="zoom-followCursor"]');
    assert.ok((await enlargementAt(page, 600_000, plain)) <= 0, 'following the gliding cursor, the button is out of view');
    near(await enlargementAt(page, 1_500_000, plain), 3, 0.12, 'following the cursor resting on the button');
    await savedWhen((z) => z.followCursor === true);

    // Undo the follow switch: the zoom is on the button at 0.6 s again; then the ease out
    // and the lead: no zoom at 0.6 s, and the file as the program wrote it but for the
    // easing and scale.
    await page.click('[data-action="undo"]');
    near(await enlargementAt(page, 600_000, plain), 3, 0.12, 'undoing follow-the-cursor');
    for (let i = 0; i < 2; i++) await page.click('[data-action="undo"]');
    near(await enlargementAt(page, 600_000, plain), 1, 0.04, 'after undoing the lead');
    const undone = await savedWhen((z) => z.easeOutMs === 480);
    assert.equal(undone.startUs, JSON.parse(originalProject).zoomSegments[0].startUs);
    assert.deepEqual([undone.easeInMs, undone.easeOutMs, undone.scale, undone.followCursor], [0, 480, 3, undefined]);
    for (let i = 0; i < 3; i++) await page.click('[data-action="redo"]');
    assert.ok((await enlargementAt(page, 600_000, plain)) <= 0, 'redone: following the cursor again');
    const saved = await savedWhen((z) => z.followCursor === true);
    assert.equal(saved.startUs, 400_000);
    assert.deepEqual([saved.easeInMs, saved.easeOutMs, saved.scale, saved.followCursor], [0, 1000, 3, true]);
    const programKeys = Object.keys(JSON.parse(originalProject).zoomSegments[0]);
    assert.deepEqual(Object.keys(saved), [...programKeys, 'followCursor'], 'the program\'s keys first, in their order');
    const easingOut = await enlargementAt(page, saved.endUs - 500_000, plain);
    assert.ok(easingOut > 1.2 && easingOut < 2.8, `easing out half a second before the end: ${easingOut.toFixed(3)}`);

    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0);
    await page.click('[data-segment-id="auto-1"]');
    assert.equal((await page.textContent('[data-testid="zoom-easeInMs-value"]')).trim(), '0.00 s');
    assert.equal((await page.textContent('[data-testid="zoom-leadMs-value"]')).trim(), '0.60 s');
    assert.equal(await page.isChecked('[data-control="zoom-followCursor"]'), true);
    assert.ok((await enlargementAt(page, 600_000, plain)) <= 0, 'after a reload, still following the cursor at 0.6 s');
  });

  {
    // One browser profile for both pages, so the second sees what the first stored.
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await test('the timing set for new zooms is used by the next zoom added', async (page) => {
      restoreProject();
      await open(page);
      await page.click('[data-testid="zoom-defaults"] summary');
      await setControl(page, 'default-scale', 2.5);
      await setControl(page, 'default-easeInMs', 800);
      await setControl(page, 'default-easeOutMs', 200);
      await setControl(page, 'default-leadMs', 300);
      await page.click('[data-control="default-followCursor"]');
      await seekTo(page, 500_000);
      await page.click('[data-action="add-zoom"]');
      const deadline = Date.now() + 10000;
      while (!savedSegments().some((s) => s.source === 'manual') && Date.now() < deadline) await page.waitForTimeout(100);
      const added = savedSegments().find((s) => s.source === 'manual');
      assert.ok(added, 'a manual zoom is saved');
      assert.deepEqual([added.scale, added.easeInMs, added.easeOutMs, added.followCursor], [2.5, 800, 200, true]);
      near(added.keyframes[0].tUs - added.startUs, 300_000, 1, 'lead before the zoom\'s point');
      near(added.keyframes[0].tUs, 500_000, 40_000, 'the zoom\'s point at the playhead');
    }, { context });
    await test('the timing for new zooms is kept by the browser', async (page) => {
      await open(page);
      await page.click('[data-testid="zoom-defaults"] summary');
      assert.equal((await page.textContent('[data-testid="default-scale-value"]')).trim(), '2.50×');
      assert.equal((await page.textContent('[data-testid="default-easeInMs-value"]')).trim(), '0.80 s');
      assert.equal(await page.isChecked('[data-control="default-followCursor"]'), true);
    }, { context });
    await context.close();
  }

  await test('an export at 720p has the size, rate and frame count chosen; the choices are kept', async (page) => {
    restoreProject();
    await open(page);
    // The 16:9 recording at 720p: 1280x720; 30 fps gives one frame per recorded frame,
    // 60 fps twice as many.
    const at30 = probe(await exportWith(page, { resolution: '720p', fps: 30, quality: 'small' }));
    assert.deepEqual([at30.width, at30.height, at30.avg_frame_rate, Number(at30.nb_read_frames)], [1280, 720, '30/1', 30 * seconds]);
    await page.click('.modal-head button');
    // The square style keeps the output square at 720p.
    await page.click('[data-aspect="1:1"]');
    await waitSaved(page);
    const at60 = probe(await exportWith(page, { resolution: '720p', fps: 60 }));
    assert.deepEqual([at60.width, at60.height, at60.avg_frame_rate, Number(at60.nb_read_frames)], [720, 720, '60/1', 60 * seconds]);
    // The next export starts from these choices, in a new page too.
    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]');
    assert.equal(await page.getAttribute('[data-resolution="720p"]', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('[data-fps="60"]', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('[data-quality="small"]', 'aria-checked'), 'true');
    assert.match(await page.textContent('[data-testid="export-estimate"]'), /About \d+\.\d MB/);
  });

  await test('a cancelled export leaves no file', async (page) => {
    const before = h.filesUnder(root);
    const exportsBefore = server.exports.length;
    await open(page, longId);
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]');
    await page.click('[data-resolution="720p"]');
    await page.click('[data-fps="60"]');
    await page.click('[data-action="start-export"]');
    // Cancelled once some of it has been made and sent.
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="export-percent"]')?.textContent.replace('%', '')) >= 5, null, { timeout: 120000 });
    await page.click('[data-action="cancel-export"]');
    await page.waitForSelector('[data-phase="cancelled"]', { timeout: 20000 });
    await h.expectNothingLeft(page, root, before, server, exportsBefore);
  });
} finally {
  await browser.close();
  await server.stop();
}

finish();
