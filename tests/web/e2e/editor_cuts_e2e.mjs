// Cut, speed and split in the studio editor, in Debian's Chromium against the real studio
// server: edits made with the buttons and the keys, undone and redone, saved in the project
// file, read again after a reload, and exported in edited time (checked with ffprobe and
// by where the fixture's moving bar stands in the exported frames).

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const sessionId = 'session-20250304-101010';
const fps = 30;
const seconds = 4;
const width = 1280;
const height = 720;

const root = h.makeTempDir('veltrano-editor-cuts-e2e-');
const folder = h.makeFixtureSession(root, sessionId, {
  width, height, fps, seconds, preset: 'saas', clicks: [{ tUs: 1_000_000, ...h.fixtureClick }],
});
const projectPath = path.join(folder, 'project.kettu');
const originalProject = readFileSync(projectPath, 'utf8');
// Each test starts from the program's own project file.
const writeProject = (text) => writeFileSync(projectPath, text);
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();

const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 800 });

async function open(page, lang = 'en') {
  await page.goto(server.editorUrl(sessionId, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
  // Keys go to the page, not to a control a click left focused.
  await page.click('[data-testid="preview"]');
}

const laneLength = (page) => page.$eval('[data-testid="clock"]', (e) => Number(e.dataset.durationUs));
const editedLength = (page) => page.$eval('[data-testid="edited-length"]', (e) => Number(e.dataset.us));
const playhead = (page) => page.$eval('[data-testid="clock"]', (e) => Number(e.dataset.timeUs));
const clips = (page) => page.$$eval('[data-clip-start]', (els) =>
  els.filter((e) => e.classList.contains('clip')).map((e) => [Number(e.dataset.clipStart), Number(e.dataset.clipEnd)]));
const zoomCount = (page) => page.$$eval('[data-segment-id]', (els) => els.length);

// Waits until the timeline is `us` long (cuts closed, speeds applied).
async function expectLaneLength(page, us) {
  await page.waitForFunction((want) => Math.abs(Number(document.querySelector('[data-testid="clock"]').dataset.durationUs) - want) < 2, us);
}

// Waits for the paused playhead to settle at `us` of the timeline.
async function expectPlayhead(page, us, within = 2) {
  await page.waitForFunction(
    ([want, slack]) => {
      const v = document.querySelector('video');
      return v.paused && !v.seeking && Math.abs(Number(document.querySelector('[data-testid="clock"]').dataset.timeUs) - want) <= slack;
    },
    [us, within],
  );
}

async function clickClip(page, startUs) {
  await page.click(`.clip[data-clip-start="${startUs}"]`);
  await page.waitForSelector(`.selected-clip[data-clip-start="${startUs}"]`);
}

// From a fresh load: split at 1 s and 2 s (Shift+→ moves a second), delete the middle clip
// with the key, and play the rest at twice the speed with the inspector's control.
async function cutAndSpeedUp(page) {
  await page.keyboard.press('Shift+ArrowRight');
  await expectPlayhead(page, 1_000_000);
  await page.keyboard.press('s');
  await page.keyboard.press('Shift+ArrowRight');
  await expectPlayhead(page, 2_000_000);
  await page.click('[data-action="split"]');
  await page.waitForFunction(() => document.querySelectorAll('.clip').length === 3);
  assert.deepEqual(await clips(page), [[0, 1_000_000], [1_000_000, 2_000_000], [2_000_000, 4_000_000]]);

  await clickClip(page, 1_000_000);
  await page.keyboard.press('Delete');
  await expectLaneLength(page, 3_000_000);
  assert.deepEqual(await clips(page), [[0, 1_000_000], [2_000_000, 4_000_000]]);

  await clickClip(page, 2_000_000);
  await page.click('[data-speed="2"]');
  await expectLaneLength(page, 2_000_000);
  assert.equal((await page.textContent('[data-testid="clip-speed"]')).trim(), '2×');
  assert.equal(await editedLength(page), 2_000_000);
}

// The centre of the fixture's blue bar (it moves 300 px a second) in one exported frame,
// looked for inside the recording's place only (the backdrop's gradient has blues too).
function barCentreInFile(file, frameIndex) {
  const raw = h.run('ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${frameIndex})`, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer' });
  let x0 = width, x1 = -1;
  for (let y = 120; y < height - 60; y++) {
    for (let x = 120; x < width - 120; x++) {
      const i = (y * width + x) * 3;
      if (raw[i] < 80 && raw[i + 1] > 70 && raw[i + 1] < 130 && raw[i + 2] > 200) {
        x0 = Math.min(x0, x);
        x1 = Math.max(x1, x);
      }
    }
  }
  assert.ok(x1 >= 0, `the bar is in frame ${frameIndex}`);
  return (x0 + x1) / 2;
}

// Where the bar's centre is in the recording at `sourceS` seconds (the fixture's filter).
const barCentreAt = (sourceS) => 300 + ((sourceS * 300) % 820) + 30;

try {
  await test('split, delete and speed; undo and redo cover them and the zoom and trim edits', async (page) => {
    writeProject(originalProject);
    await open(page);
    assert.equal(await laneLength(page), 4_000_000);
    await cutAndSpeedUp(page);

    // Back through the speed change and the delete, and forward again.
    await page.keyboard.press('Control+z');
    await expectLaneLength(page, 3_000_000);
    await page.keyboard.press('Control+z');
    await expectLaneLength(page, 4_000_000);
    assert.equal((await clips(page)).length, 3);
    await page.keyboard.press('Control+Shift+z');
    await expectLaneLength(page, 3_000_000);
    await page.click('[data-action="redo"]');
    await expectLaneLength(page, 2_000_000);
    await page.click('[data-action="undo"]');
    await expectLaneLength(page, 3_000_000);
    await page.keyboard.press('Control+Shift+Z');
    await expectLaneLength(page, 2_000_000);

    // The zoom and trim edits are in the same history.
    const zooms = await zoomCount(page);
    await page.click('[data-action="add-zoom"]');
    await page.waitForFunction((n) => document.querySelectorAll('[data-segment-id]').length === n + 1, zooms);
    await page.keyboard.press('Control+z');
    await page.waitForFunction((n) => document.querySelectorAll('[data-segment-id]').length === n, zooms);
    const handle = await (await page.$('[data-trim="end"]')).boundingBox();
    const track = await (await page.$('[data-testid="timeline"]')).boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width * 0.75, handle.y + handle.height / 2, { steps: 5 });
    await page.mouse.up();
    const trimmed = await editedLength(page);
    assert.ok(Math.abs(trimmed - 1_500_000) < 40_000, `trimmed to a quarter less: ${trimmed}`);
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="edited-length"]').dataset.us) === 2_000_000);

    // Deleting all that is left to play is refused and says so.
    await clickClip(page, 0);
    await page.keyboard.press('Delete');
    await clickClip(page, 2_000_000);
    await page.keyboard.press('Delete');
    await page.waitForSelector('[data-testid="edit-notice"]');
    assert.match(await page.textContent('[data-testid="edit-notice"]'), /left to play/);
    await expectLaneLength(page, 1_000_000);
  });

  await test('cuts, speeds and splits are saved and read again; exports leave cuts out and drop or repeat frames', async (page) => {
    writeProject(originalProject);
    await open(page);
    await cutAndSpeedUp(page);
    // Saves come a moment after the edits, merged: wait for the one of the last edit.
    await page.waitForFunction(() => document.querySelector('[data-save]').dataset.save === 'saving', null, { timeout: 2000 }).catch(() => {});
    await page.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    const savedText = readFileSync(projectPath, 'utf8');
    const saved = JSON.parse(savedText);
    assert.deepEqual(saved.cuts, [{ startUs: 1_000_000, endUs: 2_000_000 }]);
    assert.deepEqual(saved.speeds, [{ startUs: 2_000_000, endUs: 4_000_000, factor: 2 }]);
    // The delete took the split points with it; the list is there, empty, only when a save
    // went out while it had some.
    assert.deepEqual(saved.splits ?? [], []);
    assert.match(savedText, /"factor": 2\.0/);
    // The track was not sent: the file keeps the program's bytes up to the zooms.
    const head = (text) => text.slice(0, text.indexOf('"zoomSegments"'));
    assert.equal(head(savedText), head(originalProject));

    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await expectLaneLength(page, 2_000_000);
    assert.deepEqual(await clips(page), [[0, 1_000_000], [2_000_000, 4_000_000]]);
    assert.equal((await page.textContent('.clip.timed .clip-label')).trim(), '2×');

    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    assert.equal((await page.textContent('[data-testid="export-length"]')).trim(), '0:02.0');
    await page.click('[data-resolution="source"]');
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    const file = (await page.textContent('[data-testid="saved-path"]')).trim();
    const probe = JSON.parse(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
      'stream=width,height,avg_frame_rate,nb_read_frames,duration', '-of', 'json', file]));
    const stream = probe.streams[0];
    assert.equal(stream.avg_frame_rate, `${fps}/1`);
    assert.equal(Number(stream.nb_read_frames), 2 * fps, 'one second as recorded and two at twice the speed');
    assert.ok(Math.abs(Number(stream.duration) - 2) < 0.05, `lasts ${stream.duration} s`);

    // The bar moves 300 px a second in the recording. Frames 0 and 15 (0 s and 0.5 s, before
    // the cut and the zoom) tell where the recording is placed; frame 45 (1.5 s of edited
    // time) then shows 3 s of the recording, frame 57 shows 3.8 s.
    const a = barCentreInFile(file, 0);
    const b = barCentreInFile(file, 15);
    const scale = (b - a) / (barCentreAt(0.5) - barCentreAt(0));
    const place = (sourceS) => a + (barCentreAt(sourceS) - barCentreAt(0)) * scale;
    for (const [frame, sourceS] of [[45, 3.0], [57, 3.8]]) {
      const found = barCentreInFile(file, frame);
      assert.ok(Math.abs(found - place(sourceS)) < 8, `frame ${frame} shows ${sourceS} s: bar at ${found}, expected ${place(sourceS)}`);
    }

    // The first clip at half the speed: each of its frames is shown twice.
    await page.click('.modal [aria-label="Close"]');
    await clickClip(page, 0);
    await page.click('[data-speed="0.5"]');
    await expectLaneLength(page, 3_000_000);
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    await page.click('[data-resolution="source"]');
    await page.click('[data-action="start-export"]');
    await page.waitForFunction((before) => {
      const shown = document.querySelector('[data-testid="saved-path"]');
      return shown && shown.textContent.trim() !== before;
    }, file, { timeout: 180000 });
    const slow = (await page.textContent('[data-testid="saved-path"]')).trim();
    const frames = JSON.parse(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
      'stream=nb_read_frames', '-of', 'json', slow])).streams[0].nb_read_frames;
    assert.equal(Number(frames), 3 * fps);
    for (const [frame, sourceS] of [[30, 0.5], [31, 0.5], [75, 3.0]]) {
      const found = barCentreInFile(slow, frame);
      assert.ok(Math.abs(found - place(sourceS)) < 8, `slow frame ${frame} shows ${sourceS} s: bar at ${found}, expected ${place(sourceS)}`);
    }
  });

  await test('the keys play, pause, step, split and delete; not while a field has focus', async (page) => {
    writeProject(originalProject);
    await open(page);
    // Arrows step one frame; J goes back a second.
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await expectPlayhead(page, 2_000_000);
    await page.keyboard.press('ArrowRight');
    await expectPlayhead(page, 2_033_333);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await expectPlayhead(page, 1_966_667);
    await page.keyboard.press('j');
    await expectPlayhead(page, 966_667);

    // S splits at the playhead; Delete deletes the selected clip.
    await page.keyboard.press('S');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 2);
    assert.deepEqual(await clips(page), [[0, 966_667], [966_667, 4_000_000]]);
    await clickClip(page, 0);
    await page.keyboard.press('Backspace');
    await expectLaneLength(page, 4_000_000 - 966_667);

    // Nothing plays before the cut at the start: stepping back from there stays put, and
    // a step on shows the next frame after the cut.
    await page.keyboard.press('Shift+ArrowLeft');
    await expectPlayhead(page, 0);
    await page.keyboard.press('ArrowLeft');
    await expectPlayhead(page, 0);
    await page.keyboard.press('ArrowRight');
    await expectPlayhead(page, 33_333, 2);

    // Keys typed into a text field are the field's.
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.type = 'text';
      field.id = 'typing';
      document.body.append(field);
      field.focus();
    });
    await page.keyboard.type('s ?');
    await page.keyboard.press('Delete');
    assert.equal(await page.inputValue('#typing'), 's ?');
    await page.keyboard.press('Control+z');
    assert.equal((await clips(page)).length, 1);
    assert.equal(await page.$('[data-testid="keyboard-help"]'), null);
    assert.equal(await page.evaluate(() => window.__veltranoStudio.playing), false);
    await expectLaneLength(page, 4_000_000 - 966_667);
    await page.evaluate(() => document.getElementById('typing').remove());

    // Ctrl+Z brings the clip back.
    await page.click('[data-testid="preview"]');
    await page.keyboard.press('Control+z');
    await expectLaneLength(page, 4_000_000);

    // Space plays and pauses.
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.__veltranoStudio.playing);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !window.__veltranoStudio.playing && document.querySelector('video').paused);
    // L plays, K pauses.
    await page.keyboard.press('l');
    await page.waitForFunction(() => window.__veltranoStudio.playing);
    await page.keyboard.press('k');
    await page.waitForFunction(() => !window.__veltranoStudio.playing);
  });

  await test('playback jumps over a cut and plays a sped-up clip at its speed', async (page) => {
    writeProject(originalProject);
    await open(page);
    await cutAndSpeedUp(page);
    // Every picture the video presents while playing, with the rate it played at.
    await page.evaluate(() => {
      const video = document.querySelector('video');
      window.__presented = [];
      const onFrame = (_now, meta) => {
        if (!video.paused) window.__presented.push([meta.mediaTime, video.playbackRate]);
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
    });
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+ArrowLeft');
    await expectPlayhead(page, 0);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.__veltranoStudio.playing);
    await page.waitForFunction(() => !window.__veltranoStudio.playing, null, { timeout: 30000 });
    const presented = await page.evaluate(() => window.__presented);
    assert.ok(presented.length > 10, `${presented.length} pictures presented`);
    // The picture that shows the cut was reached is the only one inside it.
    const inCut = presented.filter(([t]) => t > 1.04 && t < 2);
    assert.ok(inCut.length <= 1, `pictures from inside the cut: ${JSON.stringify(inCut)}`);
    assert.ok(presented.some(([t]) => t > 2.1), 'the clip after the cut played');
    for (const [t, rate] of presented) {
      if (t < 0.96) assert.equal(rate, 1, `rate at ${t}`);
      if (t > 2.1) assert.equal(rate, 2, `rate at ${t}`);
    }
    // It stops at the end of the edited timeline.
    await expectPlayhead(page, 2_000_000, 40_000);
  });

  for (const [lang, title, row] of [['en', 'Keyboard shortcuts', 'Split at the playhead'], ['zh', '键盘快捷键', '在播放头处分割']]) {
    await test(`"?" opens the list of keys in ${lang}; Escape closes it`, async (page) => {
      writeProject(originalProject);
      await open(page, lang);
      await page.keyboard.press('?');
      await page.waitForSelector('[data-testid="keyboard-help"]');
      const text = await page.textContent('[data-testid="keyboard-help"]');
      assert.ok(text.includes(title), text);
      assert.ok(text.includes(row), text);
      for (const key of ['J', 'K', 'L', 'S', 'Ctrl+Z', 'Ctrl+Shift+Z', '←', '→']) assert.ok(text.includes(key), `${key} listed`);
      // Keys other than Escape and "?" do nothing while it is open.
      await page.keyboard.press('s');
      assert.equal((await clips(page)).length, 1);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid="keyboard-help"]', { state: 'detached' });
      await page.click('[data-action="keyboard-help"]');
      await page.waitForSelector('[data-testid="keyboard-help"]');
    });
  }
} finally {
  await browser.close();
  await server.stop();
}

finish();
