// The Windows program's own page, served by its UI module running under Wine, driven from
// Debian's Chromium on this side of loopback. The Wine side (windows_program_e2e.py) starts
// the program from its unzipped folder and hands over the address with its token, which the
// program gave the "system browser" when the web view's runtime turned out to be missing.
//
// Checks the app API's token on the Windows build, then does what a user would: finds the
// Wine window to record, switches the language, records it while clicking into it twice,
// stops, and sees the new session. Prints one JSON line of what it saw (the clicks' screen
// positions among it) for the Wine side's own checks of the files.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import * as h from '../harness.mjs';

const appUrl = new URL(h.requireEnv('VELTRANO_APP_URL'));
const targetTitle = h.requireEnv('VELTRANO_TARGET_TITLE');
const screenshots = process.env.VELTRANO_SCREENSHOT_DIR || '';
const token = new URLSearchParams(appUrl.hash.slice(1)).get('token');
assert.match(token ?? '', /^[0-9a-f]{32}$/, `the address has no 128-bit token: ${appUrl}`);

// Wine runs the program several times slower than a native one.
const slow = 4 * h.timeFactor;

async function appApi() {
  const events = (query) => fetch(`${appUrl.origin}/api/app/events${query}`);
  assert.equal((await events('')).status, 403, 'state stream without a token');
  assert.equal((await events(`?token=${'0'.repeat(32)}`)).status, 403, 'state stream with a wrong token');
  const intent = (body, sentToken = token) =>
    fetch(`${appUrl.origin}/api/app/intent`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Veltrano-Token': sentToken },
      body: JSON.stringify(body),
    });
  assert.equal((await intent({ intent: 'setFps', fps: 60 }, 'f'.repeat(32))).status, 403, 'intent with a wrong token');
  const unknown = await intent({ intent: 'formatDisk' });
  assert.equal(unknown.status, 400, 'an unknown intent');
  assert.match(await unknown.text(), /formatDisk/);
  const wrongType = await intent({ intent: 'setFps', fps: 'sixty' });
  assert.equal(wrongType.status, 400, 'a field of the wrong type');
  assert.match(await wrongType.text(), /fps/);
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());
const sessionCount = (page) => page.$$eval('[data-session-id]', (es) => es.length);

const elapsedSeconds = () => {
  const [m, s] = document.querySelector('[data-testid="elapsed"]').textContent.trim().split(':');
  return Number(m) * 60 + Number(s);
};

// Clicks into the recorded window at a quarter and at three quarters of its width, half way
// down, as the X server sees it (Wine's screen is the X screen); returns where.
function clickIntoTarget() {
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', targetTitle], { encoding: 'utf8' })
    .trim().split('\n')[0];
  const geometry = Object.fromEntries(
    execFileSync('xdotool', ['getwindowgeometry', '--shell', window], { encoding: 'utf8' })
      .trim().split('\n').map((line) => line.split('=')));
  const [x, y, width, height] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((key) => Number(geometry[key]));
  const clicks = [
    { x: x + Math.round(width / 4), y: y + Math.round(height / 2) },
    { x: x + Math.round((width * 3) / 4), y: y + Math.round(height / 2) },
  ];
  for (const click of clicks) {
    execFileSync('xdotool', ['mousemove', '--sync', String(click.x), String(click.y)]);
    execFileSync('xdotool', ['click', '1']);
    execFileSync('sleep', ['0.4']);
  }
  return { window: { x, y, width, height }, clicks };
}

async function shoot(page, name) {
  if (screenshots) await page.screenshot({ path: path.join(screenshots, `${name}.png`) });
}

// The picker's entry for the Wine window; the list is refreshed until it shows up, since
// that window may have opened after the program listed the desktop.
async function findTarget(page) {
  const deadline = Date.now() + 60000 * slow;
  for (;;) {
    const options = await page.$$eval('[data-testid="target-picker"] option', (es) =>
      es.map((e) => ({ value: e.value, label: e.textContent.trim(), type: e.dataset.type })));
    const found = options.find((o) => o.type === 'window' && o.label.includes(targetTitle));
    if (found) return { found, options };
    if (Date.now() > deadline) {
      throw new Error(`no window "${targetTitle}" among the targets: ${JSON.stringify(options)}`);
    }
    const refresh = page.locator('[data-action="refresh-targets"]');
    if (await refresh.isEnabled()) await refresh.click();
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

async function main() {
  await appApi();
  const browser = await h.launchChromium();
  const seen = {};
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(appUrl.href);
    await page.waitForSelector('.frame[data-connected="yes"]', { timeout: 30000 * slow });
    const { found, options } = await findTarget(page);
    seen.targets = options.filter((o) => o.value !== '').map((o) => o.label);
    assert.ok(options.some((o) => o.type === 'monitor'), 'no monitor among the targets');

    // The language: every text of the page, and (seen by the Wine side) the tray's.
    await page.click('[data-locale="zh"]');
    await page.waitForSelector('.frame[data-locale="zh"]', { timeout: 15000 * slow });
    assert.equal(await text(page, '[data-testid="state-line"]'), '就绪');
    await shoot(page, 'windows_recorder_zh');
    await page.click('[data-locale="en"]');
    await page.waitForSelector('.frame[data-locale="en"]', { timeout: 15000 * slow });
    assert.equal(await text(page, '[data-testid="state-line"]'), 'Ready');

    await page.selectOption('[data-testid="target-picker"]', found.value);
    await page.waitForFunction((value) => document.querySelector('[data-testid="target-picker"]').value === value,
      found.value, { timeout: 15000 * slow });
    const sessionsBefore = await sessionCount(page);
    await shoot(page, 'windows_recorder_en');

    // Start, through the countdown; frames come (or the engine loses the recording and the
    // page says why, which the Wine side reports as a failure). Two clicks into the window
    // while it records, then a few seconds more.
    await page.click('[data-action="start"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="state-line"]')?.textContent.trim() === '● Recording',
      null, { timeout: 60000 * slow });
    const recordingOrLost = (seconds) => page.waitForFunction(`(${elapsedSeconds})() >= ${seconds}
      || document.querySelector('[data-testid="notice-banner"]') !== null`, null, { timeout: 60000 * slow });
    await recordingOrLost(1);
    if (!(await page.$('[data-testid="notice-banner"]'))) {
      seen.injected = clickIntoTarget();
      await recordingOrLost(4);
    }
    seen.liveStats = await text(page, '[data-testid="live-stats"]');
    const banner = await page.$('[data-testid="notice-banner"]');
    seen.outcome = banner ? 'lost' : 'recording';
    if (banner) seen.notice = await text(page, '[data-testid="notice-banner"] .banner-text');
    await shoot(page, 'windows_recording');

    await page.click('[data-action="stop"]');
    if (seen.outcome === 'recording') {
      // The editor opens on the new session by itself and plays the video the Windows
      // program wrote, as the program's studio server serves it.
      await page.waitForSelector('[data-testid="editor-route"]', { timeout: 120000 * slow });
      await page.waitForSelector('.editor-body [data-state="ready"]', { timeout: 60000 * slow });
      await page.waitForFunction(() => document.querySelector('.editor-body video')?.readyState >= 2,
        null, { timeout: 60000 * slow });
      seen.editorVideoSeconds = await page.$eval('.editor-body video', (v) => v.duration);
      await shoot(page, 'windows_editor');
      await page.click('[data-action="back"]');
      await page.waitForSelector('[data-testid="recorder"]', { timeout: 30000 * slow });
    }
    await page.waitForFunction(() => document.querySelector('[data-testid="state-line"]')?.textContent.trim() === 'Ready',
      null, { timeout: 120000 * slow });
    seen.sessionsAdded = (await sessionCount(page)) - sessionsBefore;
    seen.afterStop = await page.$eval('[data-testid="notice-banner"] .banner-text', (e) => e.textContent.trim()).catch(() => null);
    if (seen.sessionsAdded > 0) seen.newestSession = await page.$eval('[data-session-id]', (e) => e.dataset.sessionId);
    await shoot(page, 'windows_after_stop');
    // Ready for another try either way.
    assert.equal(await page.isEnabled('[data-action="start"]'), true);
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(seen));
}

await main();
