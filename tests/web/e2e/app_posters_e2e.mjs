// The pictures on the session cards, in Debian's Chromium against the real module services
// (app_harness: the workflow and its studio server over a scripted host): a session without
// a poster gets one made and stored in its folder and its card shows it; a recording that
// cannot be decoded shows the drawn placeholder with the reason and is not tried again; a
// list of 300 sessions is drawn before any picture, and pictures load as it scrolls; the
// preview plays on hover and focus.

import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';
import { startHarness } from '../app_harness.mjs';

const browser = await h.launchChromium();
const shotsDir = h.makeTempDir('veltrano-app-posters-e2e-');
const results = [];
const only = process.env.VELTRANO_E2E_ONLY ? new RegExp(process.env.VELTRANO_E2E_ONLY) : null;

// A session of the fixture video (320 x 180, the red button at 70 % across, 35 % down).
const fixtureId = 'session-20260101-120000';
const fixture = { width: 320, height: 180, fps: 30, seconds: 1, clicks: [{ tUs: 400000, x: 0.7, y: 0.35 }] };
// Two seconds of one colour a second (red, then blue).
const laterFixtureId = 'session-20260101-130000';

// Runs one test with its own root folder (filled by `prepare`), harness and browser context.
async function test(name, body, { prepare = () => {}, countdownStepMs = null } = {}) {
  if (only && !only.test(name)) return;
  const root = h.makeTempDir('veltrano-app-posters-root-');
  let harness = null;
  let context = null;
  let page = null;
  const problems = [];
  try {
    prepare(root);
    harness = await startHarness({ root, countdownStepMs });
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await body(page, harness);
    assert.deepEqual(problems, [], 'no script errors on the page');
    await context.close();
    context = null;
    await harness.stop();
    harness = null;
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push([name, error]);
    console.log(`FAIL ${name}\n${error.stack ?? error}`);
    if (page) await page.screenshot({ path: path.join(shotsDir, `${name.replace(/\W+/g, '_')}.png`) }).catch(() => {});
  } finally {
    if (context) await context.close().catch(() => {});
    if (harness) harness.kill();
    h.removeDir(root);
  }
}

async function open(page, harness) {
  const from = harness.mark();
  await page.goto(harness.appUrl);
  await page.waitForSelector('.frame');
  await harness.waitForPageReady({ from });
}

const card = (id) => `[data-session-id="${id}"]`;
const pictureOf = (id) => `${card(id)} [data-testid="session-picture"]`;
const waitForPoster = (page, id, state) =>
  page.waitForSelector(`${pictureOf(id)}[data-poster="${state}"]`, { timeout: 30000 * h.timeFactor });

// The colour of the card's picture at a point given as shares of its width and height, read
// from the picture's own pixels.
const colourAt = (page, id, x, y) => page.$eval(`${pictureOf(id)} img`, (img, [x, y]) => {
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0);
  const [r, g, b] = ctx.getImageData(Math.floor(x * img.naturalWidth), Math.floor(y * img.naturalHeight), 1, 1).data;
  return { r, g, b };
}, [x, y]);

const near = (colour, [r, g, b], tolerance = 30) =>
  Math.abs(colour.r - r) <= tolerance && Math.abs(colour.g - g) <= tolerance && Math.abs(colour.b - b) <= tolerance;

// What kind of picture the bytes are, from their first bytes.
function pictureKind(file) {
  const bytes = readFileSync(file);
  if (bytes.subarray(0, 4).toString('latin1') === 'RIFF' && bytes.subarray(8, 12).toString('latin1') === 'WEBP') return 'webp';
  if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg';
  return 'other';
}

const posterFiles = (folder) => readdirSync(folder).filter((name) => name.startsWith('poster'));

// ---- A poster made and shown ----------------------------------------------------------------

await test('sessions without a poster get one stored beside the video, and the card shows it', async (page, harness) => {
  await open(page, harness);
  // The earlier session, listed without a poster, gets one.
  await waitForPoster(page, fixtureId, 'shown');
  const folder = path.join(harness.root, fixtureId);
  assert.deepEqual(posterFiles(folder), ['poster.webp'], 'one WebP poster in the session folder');
  assert.equal(pictureKind(path.join(folder, 'poster.webp')), 'webp');
  const size = await page.$eval(`${pictureOf(fixtureId)} img`, (img) => [img.naturalWidth, img.naturalHeight]);
  assert.deepEqual(size, [320, 180], 'twice the card\'s width, never wider than the recording');
  // The fixture's colours where they are drawn: the red button, the dark sidebar, the white header.
  const red = await colourAt(page, fixtureId, 0.7, 0.35);
  assert.ok(near(red, [0xe1, 0x1d, 0x48]), `the red button at its place (${JSON.stringify(red)})`);
  const sidebar = await colourAt(page, fixtureId, 0.05, 0.6);
  assert.ok(near(sidebar, [0x1f, 0x24, 0x33]), `the dark sidebar (${JSON.stringify(sidebar)})`);
  const header = await colourAt(page, fixtureId, 0.6, 0.04);
  assert.ok(near(header, [0xff, 0xff, 0xff]), `the white header (${JSON.stringify(header)})`);
  assert.equal(await page.$eval(`${pictureOf(fixtureId)} [data-testid="session-duration"]`, (e) => e.textContent), '00:01.0');
  // A longer recording's poster is its frame at one second: red for the first second, blue
  // from then on.
  await waitForPoster(page, laterFixtureId, 'shown');
  for (const [x, y] of [[0.1, 0.1], [0.5, 0.5], [0.9, 0.9]]) {
    const colour = await colourAt(page, laterFixtureId, x, y);
    assert.ok(near(colour, [0x25, 0x63, 0xeb]), `blue, the frame at 1 s (${JSON.stringify(colour)})`);
  }

  // A new recording gets its poster once it is listed.
  await page.click('[data-option="openEditor"]');
  await page.waitForFunction(() => document.querySelector('[data-option="openEditor"]').getAttribute('aria-checked') === 'false');
  await page.click('[data-action="start"]');
  await page.waitForSelector('[data-action="stop"]:not([disabled])', { timeout: 15000 * h.timeFactor });
  const start = harness.calls('startRecording').at(-1);
  const newId = path.basename(path.dirname(start.arguments.outputVideoPath));
  await page.click('[data-action="stop"]');
  await page.waitForSelector(card(newId), { timeout: 20000 * h.timeFactor });
  await waitForPoster(page, newId, 'shown');
  assert.deepEqual(posterFiles(path.join(harness.root, newId)), ['poster.webp']);
  const newSize = await page.$eval(`${pictureOf(newId)} img`, (img) => [img.naturalWidth, img.naturalHeight]);
  assert.deepEqual(newSize, [160, 96], 'a recording narrower than the poster keeps its own size');

  // A page opened later reads the stored posters and makes none.
  const puts = [];
  const later = await page.context().newPage();
  later.on('request', (request) => { if (request.method() === 'PUT') puts.push(request.url()); });
  await open(later, harness);
  await waitForPoster(later, fixtureId, 'shown');
  await waitForPoster(later, newId, 'shown');
  assert.deepEqual(puts, [], 'no poster made twice');
  await later.close();
}, {
  prepare: (root) => {
    h.makeFixtureSession(root, fixtureId, fixture);
    const later = h.makeFixtureSession(root, laterFixtureId, { ...fixture, seconds: 2 });
    const colour = (c) => ['-f', 'lavfi', '-i', `color=c=${c}:s=320x180:r=30:d=1`];
    h.run('ffmpeg', ['-v', 'error', '-y', ...colour('0xe11d48'), ...colour('0x2563eb'), '-filter_complex', 'concat=n=2:v=1',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '30', path.join(later, 'recording.mp4')]);
  },
  countdownStepMs: 50,
});

// ---- A recording that cannot be decoded ----------------------------------------------------

await test('a session whose video is text shows the drawn placeholder with the reason, tried once', async (page, harness) => {
  const brokenId = 'session-20260102-120000';
  const requests = [];
  page.on('request', (request) => { if (request.url().includes(brokenId)) requests.push(`${request.method()} ${new URL(request.url()).pathname}`); });
  await open(page, harness);
  await waitForPoster(page, brokenId, 'failed');
  const picture = pictureOf(brokenId);
  assert.match(await page.$eval(picture, (e) => e.title), /^No picture of this recording: .+/);
  assert.equal(await page.$$eval(`${picture} img`, (es) => es.length), 0, 'no broken image');
  assert.equal(await page.$$eval(`${picture} svg[data-testid="picture-placeholder"]`, (es) => es.length), 1, 'the drawn placeholder');
  assert.equal(await page.$eval(`${picture} [data-testid="session-duration"]`, (e) => e.textContent), '00:01.0');
  assert.deepEqual(posterFiles(path.join(harness.root, brokenId)), [], 'no poster stored');
  // The good session beside it is unaffected.
  await waitForPoster(page, fixtureId, 'shown');

  // Drawn again (About and back), the list remembers the failure and asks for nothing.
  const asked = requests.length;
  await page.click('[data-tab="about"]');
  await page.waitForSelector('[data-testid="about"]');
  await page.click('[data-tab="workbench"]');
  await waitForPoster(page, brokenId, 'failed');
  await page.hover(picture);
  await page.waitForTimeout(300);
  assert.deepEqual(requests.slice(asked), [], 'the failed session is not tried again');
  assert.equal(await page.$$eval(`${picture} video`, (es) => es.length), 0, 'no preview of what cannot play');
}, {
  prepare: (root) => {
    h.makeFixtureSession(root, fixtureId, fixture);
    const folder = h.makeFixtureSession(root, 'session-20260102-120000', fixture);
    writeFileSync(path.join(folder, 'recording.mp4'), 'these are not the bytes of a video\n'.repeat(40));
  },
});

// ---- The preview -----------------------------------------------------------------------------

await test('hover and keyboard focus play the recording\'s start in the picture, silent, until they leave', async (page, harness) => {
  await open(page, harness);
  await waitForPoster(page, fixtureId, 'shown');
  const preview = `${pictureOf(fixtureId)} [data-testid="session-preview"]`;
  assert.equal(await page.$(preview), null);
  await page.hover(pictureOf(fixtureId));
  await page.waitForFunction((s) => {
    const video = document.querySelector(s);
    return video && !video.paused && video.currentTime > 0;
  }, preview, { timeout: 15000 * h.timeFactor });
  assert.deepEqual(await page.$eval(preview, (v) => [v.muted, v.loop]), [true, true]);
  await page.mouse.move(5, 5);
  await page.waitForSelector(preview, { state: 'detached' });

  await page.focus(`${card(fixtureId)} [data-action="edit"]`);
  await page.waitForSelector(preview);
  await page.keyboard.press('Tab'); // still in the card
  assert.ok(await page.$(preview), 'moving between the card\'s buttons keeps it playing');
  await page.focus('[data-action="start"]');
  await page.waitForSelector(preview, { state: 'detached' });
}, { prepare: (root) => h.makeFixtureSession(root, fixtureId, fixture) });

// ---- Hundreds of sessions --------------------------------------------------------------------

const manyCount = 300;
const manyIds = Array.from({ length: manyCount }, (_, i) => `session-20250101-${String(1000000 + i).slice(1)}`);

// Every one of them a copy of the fixture session with its poster, made here once.
function prepareMany(root) {
  const first = h.makeFixtureSession(root, manyIds[manyIds.length - 1], fixture);
  h.run('ffmpeg', ['-v', 'error', '-y', '-i', path.join(first, 'recording.mp4'), '-frames:v', '1', '-vf', 'scale=320:-2', path.join(first, 'poster.jpg')]);
  for (const id of manyIds.slice(0, -1)) cpSync(first, path.join(root, id), { recursive: true });
}

await test('300 sessions: the cards are drawn before any picture, and scrolling loads more', async (page, harness) => {
  // Pictures are held back until the test lets them through.
  const held = [];
  const asked = new Set();
  let holding = true;
  await page.route('**/api/sessions/*/poster*', (route) => {
    asked.add(decodeURIComponent(new URL(route.request().url()).pathname.split('/')[3]));
    if (holding) held.push(route);
    else route.continue();
  });
  await open(page, harness);
  const listed = await page.$$eval('[data-session-id]', (es) => es.map((e) => e.dataset.sessionId));
  assert.deepEqual([...listed].sort(), [...manyIds].sort(), 'every session listed');
  const [firstId, lastId] = [listed[0], listed.at(-1)];
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="session-picture"] img').length > 0);
  assert.deepEqual(await page.$$eval('[data-poster="shown"]', (es) => es.length), 0, 'no picture loaded yet');
  assert.ok(await page.isVisible(`${card(firstId)} .session-title`), 'the first card is drawn meanwhile');
  const visibleCards = await page.$$eval('.session-card', (cards) => {
    const list = document.querySelector('.session-scroll').getBoundingClientRect();
    return cards.filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > list.top && r.top < list.bottom; }).length;
  });
  assert.ok(asked.size >= visibleCards && asked.size < visibleCards + 6,
    `only the cards in view (${visibleCards}) and just below ask for their pictures (${asked.size})`);
  assert.ok(!asked.has(lastId), 'the last card asks for nothing yet');

  holding = false;
  for (const route of held.splice(0)) await route.continue();
  await waitForPoster(page, firstId, 'shown');
  const before = asked.size;
  await page.$eval('.session-scroll', (e) => { e.scrollTop = e.scrollHeight; });
  await waitForPoster(page, lastId, 'shown');
  assert.ok(asked.has(lastId) && asked.size > before, 'scrolled into view, the last cards load theirs');
  assert.ok(asked.size < manyCount / 2, `the cards scrolled past ask for nothing (${asked.size} asked)`);
  assert.equal(await page.$$eval('[data-poster="failed"]', (es) => es.length), 0);
  assert.ok(existsSync(path.join(harness.root, lastId, 'poster.jpg')));
}, { prepare: prepareMany });

await browser.close();
const failed = results.filter(([, error]) => error).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
if (failed === 0) h.removeDir(shotsDir);
else console.log(`screenshots of the failures in ${shotsDir}`);
process.exit(failed === 0 ? 0 : 1);
