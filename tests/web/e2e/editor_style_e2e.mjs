// The style and cursor panels of the studio editor, in Debian's Chromium against the real
// studio server: each control changes what the preview draws (read back as pixels at known
// points), undo takes a change back, the settings are saved in the project file and read
// again after a reload, a picture the user picks goes up to the session folder (and one
// that is no picture is refused), and an export has the chosen shape and backdrop (checked
// with ffprobe and in a decoded frame).

import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const sessionId = 'session-20250305-111111';
const fps = 30;
const seconds = 2;
const width = 1280;
const height = 720;

const root = h.makeTempDir('veltrano-editor-style-e2e-');
const folder = h.makeFixtureSession(root, sessionId, {
  width, height, fps, seconds, preset: 'saas', clicks: [{ tUs: 1_000_000, ...h.fixtureClick }],
});
const projectPath = path.join(folder, 'project.kettu');
const originalProject = readFileSync(projectPath, 'utf8');
const writeProject = (text) => writeFileSync(projectPath, text);
// A picture to pick: 64x64 of one colour, and a text file that only has a picture's name.
const picturePath = path.join(root, 'backdrop.png');
h.run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xff00ff:s=64x64', '-frames:v', '1', picturePath]);
const fakePicturePath = path.join(root, 'not-a-picture.png');
writeFileSync(fakePicturePath, 'just some text with a picture\'s name\n');
const server = await h.startStudioServer(root);
const browser = await h.launchChromium();

const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 900 });

async function open(page, lang = 'en') {
  await page.goto(server.editorUrl(sessionId, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
}

// Sets a slider or colour field the way a user's drag ends: input events, then change.
async function setControl(page, control, value) {
  await page.$eval(`[data-control="${control}"]`, (input, v) => {
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

const hex = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
const near = (a, b, within) => a.every((v, i) => Math.abs(v - b[i]) <= within);

// Waits until the preview's pixel at (fx, fy) of its size is (or, with `not`, is not)
// within `within` of `rgb`; returns the pixel.
async function expectPixel(page, [fx, fy], rgb, { not = false, within = 10 } = {}) {
  try {
    await page.waitForFunction(
      ([x, y, want, slack, negate]) => {
        const canvas = document.querySelector('[data-testid="preview"]');
        const px = Math.min(canvas.width - 1, Math.round(x * canvas.width));
        const py = Math.min(canvas.height - 1, Math.round(y * canvas.height));
        const d = canvas.getContext('2d').getImageData(px, py, 1, 1).data;
        const close = want.every((v, i) => Math.abs(v - d[i]) <= slack);
        return negate ? !close : close;
      },
      [fx, fy, rgb, within, not],
      { timeout: 10000 },
    );
  } catch {
    const seen = await pixel(page, [fx, fy]);
    assert.fail(`pixel at (${fx}, ${fy}) is ${seen}, ${not ? 'not ' : ''}expected near ${rgb}`);
  }
  return pixel(page, [fx, fy]);
}

const pixel = (page, [fx, fy]) =>
  page.$eval('[data-testid="preview"]', (canvas, [x, y]) => {
    const px = Math.min(canvas.width - 1, Math.round(x * canvas.width));
    const py = Math.min(canvas.height - 1, Math.round(y * canvas.height));
    return Array.from(canvas.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3));
  }, [fx, fy]);

const canvasShape = (page) => page.$eval('[data-testid="preview"]', (c) => c.width / c.height);
async function expectShape(page, ratio) {
  await page.waitForFunction((want) => {
    const c = document.querySelector('[data-testid="preview"]');
    return Math.abs(c.width / c.height - want) < 0.02;
  }, ratio, { timeout: 10000 }).catch(async () => assert.fail(`preview shape ${await canvasShape(page)}, expected ${ratio}`));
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

// Pixels of the preview inside the recording, right of its dark sidebar and clear of the
// backdrop, that pass `kind`: 'dark' (nothing of the fixture's screen there is that dark,
// only a drawn arrow's fill or edge) or 'magenta' (only the picked picture).
const countIn = (page, kind) =>
  page.$eval('[data-testid="preview"]', (canvas, which) => {
    const x0 = Math.round(canvas.width * 0.45);
    const y0 = Math.round(canvas.height * 0.15);
    const w = Math.round(canvas.width * 0.45);
    const hh = Math.round(canvas.height * 0.5);
    const { data } = canvas.getContext('2d').getImageData(x0, y0, w, hh);
    let count = 0;
    let left = Infinity;
    let right = -1;
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      const hit = which === 'dark' ? r < 60 && g < 60 && b < 60 : r > 200 && g < 70 && b > 200;
      if (hit) {
        count++;
        left = Math.min(left, (i / 4) % w);
        right = Math.max(right, (i / 4) % w);
      }
    }
    return { count, left, right };
  }, kind);

// The count and place of `kind` pixels once two readings a moment apart agree.
async function steady(page, kind) {
  let last = await countIn(page, kind);
  for (let i = 0; i < 100; i++) {
    await page.waitForTimeout(100);
    const now = await countIn(page, kind);
    if (now.count === last.count && now.left === last.left && now.right === last.right) return now;
    last = now;
  }
  assert.fail(`the ${kind} pixels never settled`);
}

async function expectCount(page, kind, test, what) {
  try {
    await page.waitForFunction(
      async ([k, source]) => {
        const check = new Function('n', `return ${source}`);
        const canvas = document.querySelector('[data-testid="preview"]');
        const x0 = Math.round(canvas.width * 0.45);
        const y0 = Math.round(canvas.height * 0.15);
        const { data } = canvas.getContext('2d').getImageData(x0, y0, Math.round(canvas.width * 0.45), Math.round(canvas.height * 0.5));
        let n = 0;
        for (let i = 0; i < data.length; i += 4) {
          const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
          if (k === 'dark' ? r < 60 && g < 60 && b < 60 : r > 200 && g < 70 && b > 200) n++;
        }
        return check(n);
      },
      [kind, test],
      { timeout: 10000 },
    );
  } catch {
    assert.fail(`${what}: ${kind} pixels ${(await countIn(page, kind)).count}, wanted ${test}`);
  }
  return (await countIn(page, kind)).count;
}

const savedPhysics = () => JSON.parse(readFileSync(projectPath, 'utf8')).cursorPhysics;
const savedStyle = () => JSON.parse(readFileSync(projectPath, 'utf8')).style;
const corner = [0.004, 0.006];
const green = '#10e020';

try {
  await test('a project nobody edits keeps its file byte for byte', async (page) => {
    writeProject(originalProject);
    await open(page);
    await page.waitForTimeout(800); // longer than the pause before a save would go out
    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    assert.equal(readFileSync(projectPath, 'utf8'), originalProject);
  });

  await test('each style control changes the preview; undo takes a change back', async (page) => {
    writeProject(originalProject);
    await open(page);
    // The program's gradient starts at its first stop in the top left corner.
    await expectPixel(page, corner, hex('#1e1b4b'), { within: 14 });
    await page.click('[data-gradient="sunrise"]');
    await expectPixel(page, corner, hex('#f43f5e'), { within: 14 });
    assert.equal(await page.getAttribute('[data-gradient="sunrise"]', 'aria-checked'), 'true');

    await setControl(page, 'background-color', green);
    await expectPixel(page, corner, hex(green));
    await expectPixel(page, [0.5, 0.02], hex(green)); // above the recording, inside the padding
    assert.equal(await page.getAttribute('[data-background-kind="solid"]', 'aria-checked'), 'true');

    // Padding: with none, the recording reaches the edge; with 20 %, the backdrop shows there.
    await setControl(page, 'padding', 0);
    await setControl(page, 'radius', 0);
    await expectPixel(page, [0.5, 0.02], hex(green), { not: true, within: 40 });
    await expectPixel(page, corner, hex(green), { not: true, within: 40 });
    // Rounded corners let the backdrop through at the corner and nowhere near the middle.
    await setControl(page, 'radius', 80);
    await expectPixel(page, corner, hex(green));
    await expectPixel(page, [0.5, 0.02], hex(green), { not: true, within: 40 });
    await setControl(page, 'padding', 20);
    await expectPixel(page, [0.5, 0.1], hex(green));

    // The shadow darkens the backdrop just under the recording.
    await setControl(page, 'shadow', 0);
    const underFrame = [0.5, 0.815];
    await expectPixel(page, underFrame, hex(green), { within: 4 });
    await setControl(page, 'shadow', 1);
    const shaded = await expectPixel(page, underFrame, hex(green), { not: true, within: 20 });
    assert.ok(shaded[1] < hex(green)[1] - 20, `shaded ${shaded}`);

    // The shape of the output.
    for (const [aspect, ratio] of [['9:16', 9 / 16], ['1:1', 1], ['4:5', 4 / 5], ['4:3', 4 / 3], ['source', 16 / 9], ['16:9', 16 / 9]]) {
      await page.click(`[data-aspect="${aspect}"]`);
      await expectShape(page, ratio);
    }
    await page.click('[data-aspect="9:16"]');
    await expectShape(page, 9 / 16);
    await page.click('[data-testid="preview"]'); // the keys go to the page
    await page.keyboard.press('Control+z');
    await expectShape(page, 16 / 9);
    await page.keyboard.press('Control+Shift+z');
    await expectShape(page, 9 / 16);
    await waitSaved(page);
    const style = savedStyle();
    assert.equal(style.aspectRatio, '9:16');
    assert.equal(style.backgroundType, 'solid');
    assert.equal(style.backgroundColor, green);
    assert.equal(style.paddingPct, 20);
    assert.equal(style.radiusPx, 80);
    assert.equal(style.shadowStrength, 1.0);
    // The new key comes after the program's own, which are all still there.
    assert.deepEqual(Object.keys(style), [...Object.keys(JSON.parse(originalProject).style), 'backgroundColor']);

    // Read again after a reload: the controls and the preview.
    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await expectShape(page, 9 / 16);
    await expectPixel(page, corner, hex(green));
    assert.equal(await page.textContent('[data-testid="padding-value"]'), '20%');
    assert.equal(await page.getAttribute('[data-aspect="9:16"]', 'aria-checked'), 'true');
  });

  await test('a picture picked as the backdrop is stored in the session; a file that is no picture is refused', async (page) => {
    writeProject(originalProject);
    await open(page);
    const before = readdirSync(folder).sort();
    await page.setInputFiles('[data-control="background-image"]', fakePicturePath);
    await page.waitForSelector('[data-testid="image-error"]');
    assert.match(await page.textContent('[data-testid="image-error"]'), /not a PNG, JPEG or WebP/);
    assert.deepEqual(readdirSync(folder).sort(), before);
    await expectPixel(page, corner, hex('#1e1b4b'), { within: 14 });

    await page.setInputFiles('[data-control="background-image"]', picturePath);
    await expectPixel(page, corner, [255, 0, 255], { within: 12 });
    assert.equal(await page.getAttribute('[data-background-kind="image"]', 'aria-checked'), 'true');
    await waitSaved(page);
    const style = savedStyle();
    assert.equal(style.backgroundType, 'image');
    assert.match(style.backgroundImage, /^image-[0-9a-f]{16}\.png$/);
    assert.deepEqual(readFileSync(path.join(folder, style.backgroundImage)), readFileSync(picturePath));
    // Back to a gradient, then undo: the picture again.
    await page.click('[data-gradient="lagoon"]');
    await expectPixel(page, corner, hex('#064e3b'), { within: 14 });
    await page.click('[data-testid="preview"]');
    await page.keyboard.press('Control+z');
    await expectPixel(page, corner, [255, 0, 255], { within: 12 });
    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await expectPixel(page, corner, [255, 0, 255], { within: 12 });

    // The export draws the picture too (its frames may be drawn in workers, which get it).
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    await page.click('[data-resolution="720p"]');
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    const file = (await page.textContent('[data-testid="saved-path"]')).trim();
    const raw = h.run('ffmpeg', ['-v', 'error', '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer' });
    const first = Array.from(raw.subarray((4 * 1280 + 4) * 3, (4 * 1280 + 4) * 3 + 3));
    assert.ok(near(first, [255, 0, 255], 30), `exported backdrop corner ${first}`);
  });

  await test('an export has the chosen shape and draws the chosen backdrop', async (page) => {
    writeProject(originalProject);
    await open(page);
    await setControl(page, 'background-color', green);
    await page.click('[data-aspect="1:1"]');
    await expectShape(page, 1);
    assert.equal((await page.textContent('[data-testid="output-size"]')).trim(), '720×720');
    await waitSaved(page);
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    await page.click('[data-resolution="source"]');
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    const file = (await page.textContent('[data-testid="saved-path"]')).trim();
    const stream = JSON.parse(h.run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
      'stream=width,height', '-of', 'json', file])).streams[0];
    assert.deepEqual([stream.width, stream.height], [720, 720], 'the short side of the source, square');
    const raw = h.run('ffmpeg', ['-v', 'error', '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer' });
    const at = (x, y) => Array.from(raw.subarray((y * 720 + x) * 3, (y * 720 + x) * 3 + 3));
    // Above and below the letterboxed recording the backdrop shows; in the middle, the recording.
    for (const [x, y] of [[4, 4], [360, 60], [715, 715]]) {
      assert.ok(near(at(x, y), hex(green), 24), `exported backdrop at (${x}, ${y}) is ${at(x, y)}`);
    }
    assert.ok(!near(at(360, 360), hex(green), 60), `the recording at the centre, ${at(360, 360)}`);
  });

  await test('each cursor control changes the preview; the settings are saved and read again', async (page) => {
    writeProject(originalProject);
    await open(page);
    await seekTo(page, 1_600_000); // after the click, the pointer resting on the button
    const lightEdge = await expectCount(page, 'dark', 'n > 5', 'the light arrow\'s edge');
    await page.click('[data-look="dark"]');
    const dark = await expectCount(page, 'dark', `n > ${lightEdge * 3}`, 'the dark arrow is filled');
    // Twice the size: four times the pixels.
    const before = Number(await page.$eval('[data-control="cursor-size"]', (e) => e.value));
    await setControl(page, 'cursor-size', before * 2);
    const bigger = await expectCount(page, 'dark', `n > ${dark * 3}`, 'the arrow at twice the size');
    assert.ok(bigger < dark * 5.5, `twice the size gave ${bigger / dark} times the pixels`);
    // Hidden, then shown again.
    await page.check('[data-control="cursor-hidden"]');
    await expectCount(page, 'dark', 'n === 0', 'the hidden cursor');
    await page.uncheck('[data-control="cursor-hidden"]');
    await expectCount(page, 'dark', `n === ${bigger}`, 'the cursor shown again');

    // A picture as the pointer, its hot spot moved from its top left to its right edge.
    await page.setInputFiles('[data-control="cursor-image"]', picturePath);
    await expectCount(page, 'magenta', 'n > 50', 'the picked pointer');
    const placed = await steady(page, 'magenta');
    const picture = placed.count;
    const right = placed.right;
    await expectCount(page, 'dark', 'n === 0', 'no arrow under the picture');
    await setControl(page, 'hot-spot-x', 1);
    // Moved left by the picture's width: its hot spot is now its right edge.
    const width = placed.right - placed.left + 1;
    const moveDeadline = Date.now() + 10000;
    for (;;) {
      const now = await countIn(page, 'magenta');
      if (Math.abs(right - now.right - width) <= 3) break;
      assert.ok(Date.now() < moveDeadline, `picture right edge ${now.right}, was ${right}, ${width} wide`);
      await page.waitForTimeout(50);
    }
    await page.click('[data-action="undo"]');
    // Undo puts the hot spot back: the picture ends where it did.
    const deadline = Date.now() + 10000;
    while ((await countIn(page, 'magenta')).right !== right) {
      assert.ok(Date.now() < deadline, `after undo the picture ends at ${(await countIn(page, 'magenta')).right}, not ${right}`);
      await page.waitForTimeout(50);
    }

    // Motion: a preset, then a spring of one's own; the ripple and the idle time.
    await page.click('[data-motion="game"]');
    await setControl(page, 'stiffness', 500);
    await page.uncheck('[data-control="click-ripple"]');
    await page.uncheck('[data-control="hide-idle"]');
    await waitSaved(page);
    await page.waitForFunction(() => document.querySelector('[data-control="hide-idle"]').checked === false);
    const physics = savedPhysics();
    assert.equal(physics.presetId, 'custom');
    assert.equal(physics.passthrough, false);
    assert.equal(physics.stiffness, 500.0);
    assert.equal(physics.clickRipple, false);
    assert.equal(physics.hideIdleAfterMs, 0);
    assert.equal(physics.look, 'image');
    assert.match(physics.cursorImage, /^image-[0-9a-f]{16}\.png$/);
    assert.equal(physics.hotSpotX ?? 0, 0);
    assert.equal(physics.cursorScale, before * 2);
    const programKeys = Object.keys(JSON.parse(originalProject).cursorPhysics);
    assert.deepEqual(Object.keys(physics).slice(0, programKeys.length), programKeys);

    await page.reload();
    await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
    await seekTo(page, 1_600_000);
    await expectCount(page, 'magenta', `n === ${picture}`, 'the picked pointer after a reload');
    assert.equal(await page.getAttribute('[data-motion="custom"]', 'aria-checked'), 'true');
    assert.equal(await page.isChecked('[data-control="click-ripple"]'), false);
    await page.click('[data-look="dark"]');
    await expectCount(page, 'dark', `n === ${bigger}`, 'the dark arrow at the saved size');
  });

  for (const lang of ['en', 'zh']) {
    await test(`the style panel speaks ${lang} and names every gradient`, async (page) => {
      writeProject(originalProject);
      await open(page, lang);
      const names = await page.$$eval('[data-gradient]', (els) => els.map((e) => e.getAttribute('aria-label')));
      assert.ok(names.length >= 8, `${names.length} gradients`);
      assert.equal(new Set(names).size, names.length);
      for (const name of names) assert.ok(lang === 'zh' ? /[\u4e00-\u9fff]/.test(name) : /^[A-Z][a-z ]+$/.test(name), name);
      const title = await page.textContent('[data-testid="style-panel"] h2');
      assert.equal(title, lang === 'zh' ? '样式' : 'Style');
    });
  }
} finally {
  await browser.close();
  await server.stop();
}

finish();
