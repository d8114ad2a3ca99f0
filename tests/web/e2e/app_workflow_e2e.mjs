// The app's pages in Debian's Chromium against the real module services: the workflow and
// its studio server run in app_harness, whose host end is scripted (a make-believe engine
// whose status follows real time and whose stop hands back a real MP4). Whole recordings,
// the token, bad intents, a reload mid-recording, every screen in both languages, and the
// host calls the pages lead to.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';
import { startHarness } from '../app_harness.mjs';

const browser = await h.launchChromium();
const shotsDir = h.makeTempDir('veltrano-app-workflow-e2e-');
const results = [];
const only = process.env.VELTRANO_E2E_ONLY ? new RegExp(process.env.VELTRANO_E2E_ONLY) : null;

// A session from an earlier day, in the root before the harness starts.
const earlierId = 'session-20260101-120000';

// Runs one test with its own root folder, harness and browser context.
async function test(name, body, { locale = 'en', clipboard = true, endBySignal = false, countdownStepMs = null } = {}) {
  if (only && !only.test(name)) return;
  const root = h.makeTempDir('veltrano-app-workflow-root-');
  h.makeFixtureSession(root, earlierId, { width: 320, height: 180, fps: 30, seconds: 1, clicks: [{ tUs: 400000, x: 0.7, y: 0.35 }] });
  let harness = null;
  let lines = [];
  let context = null;
  let page = null;
  const problems = [];
  try {
    harness = await startHarness({ root, locale, countdownStepMs });
    lines = harness.lines;
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
    page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await body(page, harness);
    assert.deepEqual(problems, [], 'no script errors on the page');
    const dropped = harness.lines.filter((l) => l.event === 'log' && /was not carried out/.test(l.line));
    assert.deepEqual(dropped, [], 'every intent the page sent was carried out');
    await context.close();
    context = null;
    await harness.stop({ signal: endBySignal });
    harness = null;
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push([name, error]);
    console.log(`FAIL ${name}\n${error.stack ?? error}`);
    if (page) await page.screenshot({ path: path.join(shotsDir, `${name.replace(/\W+/g, '_')}.png`) }).catch(() => {});
  } finally {
    // VELTRANO_E2E_LOG=1 prints what the workflow logged during the test.
    if (process.env.VELTRANO_E2E_LOG) {
      for (const line of lines.filter((l) => l.event === 'log')) console.log(`     log: ${line.line}`);
    }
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

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());
const texts = (page, selector) => page.$$eval(selector, (es) => es.map((e) => e.textContent.trim()));
const visible = async (page, selector) => (await page.$(selector)) !== null;
const waitText = (page, selector, expected, timeout = 15000) =>
  page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent.trim() === t, [selector, expected], { timeout: timeout * h.timeFactor })
    .catch(async (error) => {
      const now = await page.$eval(selector, (e) => e.textContent.trim()).catch(() => '(absent)');
      throw new Error(`${selector} never showed "${expected}" (shows "${now}"): ${error.message}`);
    });
const sessionIds = (page) => page.$$eval('[data-session-id]', (es) => es.map((e) => e.dataset.sessionId));

// "mm:ss.t" as the page shows the elapsed time, in ms.
const elapsedMs = async (page) => {
  const [minutes, seconds] = (await text(page, '[data-testid="elapsed"]')).split(':');
  return Math.round((Number(minutes) * 60 + Number(seconds)) * 1000);
};
const framesShown = async (page) => Number(/(\d+)/.exec(await text(page, '[data-testid="live-stats"]'))[1]);
const waitForElapsedOver = (page, ms) => page.waitForFunction((limit) => {
  const [m, s] = document.querySelector('[data-testid="elapsed"]').textContent.trim().split(':');
  return (Number(m) * 60 + Number(s)) * 1000 > limit;
}, ms, { timeout: 15000 * h.timeFactor });

// Waits until the host has answered `count` more status polls.
async function pollsPass(harness, count) {
  let from = harness.mark();
  for (let i = 0; i < count; i++) {
    await harness.waitForCall('getStatus', { from });
    from = harness.lines.lastIndexOf(harness.calls('getStatus').at(-1)) + 1;
  }
}

const tray = (l) => l.arguments;
const lastTray = (harness) => harness.calls('updateTrayState').map(tray).at(-1);

// The session the engine's last start wrote into.
function startedSessionId(harness) {
  const start = harness.calls('startRecording').at(-1);
  return path.basename(path.dirname(start.arguments.outputVideoPath));
}

async function waitForEditorWithVideo(page) {
  await page.waitForSelector('.editor-body [data-state="ready"]', { timeout: 30000 * h.timeFactor });
  await page.waitForFunction(() => {
    const video = document.querySelector('.editor-body video');
    return video && video.readyState >= 2;
  }, null, { timeout: 30000 * h.timeFactor });
}

const copy = {
  en: {
    recorderTitle: 'Linux Native Recorder', editorTitle: 'Desktop Studio Editor', aboutTitle: 'Product Overview & Official Links',
    targets: ['[Display] Display 1 (Primary) (1920x1080)', '[Display] Display 2 (2560x1440)', '[Window] Terminal — bash (1100x700)', '[Window] Docs (1280x800)'],
    ready: 'Ready', recording: '● Recording', paused: '⏸ Paused', starting: (n) => `⏳ Starting in ${n}s...`,
    cancel: (n) => `Cancel Countdown (${n})`, pause: 'Pause', resume: 'Resume', stop: 'Stop & Edit',
    start: 'Start Native Capture (Global Cursor)',
    editorHeading: (id) => `Studio Editor · ${id} (160x96 · 2 clicks)`,
    editorButtons: ['Back to Recorder', 'Reload Editor', 'Open in Browser'],
    stats: /^2 clicks captured · \d+ auto-zooms · Engine XSHM$/,
    version: 'Installed Version: v1.0.6 · Standalone Linux Edition',
    links: ['Visit Official Website (site.test)', 'Open Web Studio', 'Features', 'Download Page',
      'Support (help@site.test)', 'Terms & Refunds', 'Privacy Policy'],
    lang: 'en', pathCopied: 'Copied project directory path',
  },
  zh: {
    recorderTitle: 'Linux 原生采集端', editorTitle: 'Linux 精修工作台', aboutTitle: '产品介绍与官方链接',
    targets: ['[屏幕] Display 1 (Primary) (1920x1080)', '[屏幕] Display 2 (2560x1440)', '[窗口] Terminal — bash (1100x700)', '[窗口] Docs (1280x800)'],
    ready: '就绪', recording: '● 正在采集', paused: '⏸ 已暂停采集', starting: (n) => `⏳ ${n} 秒后开始采集...`,
    cancel: (n) => `取消倒计时 (${n})`, pause: '暂停', resume: '继续', stop: '停止并进入精修',
    start: '开始原生采集 (含全局光标)',
    editorHeading: (id) => `精修编辑器 · ${id} (160x96 · 2 次点击)`,
    editorButtons: ['返回录制', '刷新编辑器', '外部浏览器打开'],
    stats: /^捕获 2 次点击 · 自动生成 \d+ 段缩放 · 引擎 XSHM$/,
    version: '当前客户端：v1.0.6 · Linux 独立安装版',
    links: ['访问产品官网 (site.test)', '打开在线工作台', '核心功能介绍', '下载页与更新说明',
      '联系支持 (help@site.test)', '服务条款与退款政策', '隐私政策'],
    lang: 'zh-CN', pathCopied: '已复制工程目录路径',
  },
};

// Where each link of About leads with the harness's site settings (app_harness.mjs).
const linkAddresses = {
  en: {
    website: 'https://site.test/', webStudio: 'https://studio.site.test/?lang=en', features: 'https://site.test/features',
    download: 'https://site.test/download', terms: 'https://site.test/terms', privacy: 'https://site.test/privacy',
    support: 'mailto:help@site.test',
  },
  zh: {
    website: 'https://site.test/zh', webStudio: 'https://studio.site.test/?lang=zh', features: 'https://site.test/zh/features',
    download: 'https://site.test/zh/download', terms: 'https://site.test/zh/terms', privacy: 'https://site.test/zh/privacy',
    support: 'mailto:help@site.test',
  },
};

// ---- A whole recording -------------------------------------------------------------------

await test('a whole recording: countdown, start, pause, resume, stop, then the editor', async (page, harness) => {
  await open(page, harness);
  const t = copy.en;
  assert.equal(await text(page, '[data-testid="state-line"]'), t.ready);
  assert.deepEqual(await sessionIds(page), [earlierId]);

  // Each countdown number with the state line it came with, as the page drew them.
  await page.evaluate(() => {
    window.__countdown = [];
    new MutationObserver(() => {
      const number = document.querySelector('[data-testid="countdown-number"]')?.textContent.trim();
      if (!number) return;
      const seen = `${number}|${document.querySelector('[data-testid="state-line"]').textContent.trim()}`;
      if (window.__countdown.at(-1) !== seen) window.__countdown.push(seen);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const beforeStart = harness.mark();
  await page.click('[data-action="start"]');
  await waitText(page, '[data-testid="countdown-number"]', '2');
  assert.deepEqual(harness.calls('startRecording', beforeStart), [], 'the engine waits for the countdown');
  await waitText(page, '[data-testid="state-line"]', t.recording);
  assert.deepEqual(await page.evaluate(() => window.__countdown),
    [3, 2, 1].map((n) => `${n}|${t.starting(n)}`), 'the countdown counted 3, 2, 1');
  assert.equal(await visible(page, '[data-testid="countdown"]'), false);

  const [start] = harness.calls('startRecording', beforeStart);
  assert.equal(start.arguments.targetType, 'monitor');
  assert.equal(start.arguments.targetId, 1);
  assert.equal(start.arguments.fps, 60);
  assert.equal(path.dirname(path.dirname(start.arguments.outputVideoPath)), harness.root, 'the video goes into a session folder of the root');
  await harness.waitForCall('updateTrayState', { from: beforeStart, where: (a) => a.isRecording && !a.isPaused });

  // The status follows the engine's clock.
  await waitForElapsedOver(page, 300);
  assert.ok(await framesShown(page) > 0, 'frames counted');
  assert.equal(await text(page, '[data-action="toggle-pause"]'), t.pause);

  const beforePause = harness.mark();
  await page.click('[data-action="toggle-pause"]');
  await waitText(page, '[data-testid="state-line"]', t.paused);
  await waitText(page, '[data-action="toggle-pause"]', t.resume);
  assert.equal(harness.calls('pauseRecording', beforePause).length, 1);
  await harness.waitForCall('updateTrayState', { from: beforePause, where: (a) => a.isRecording && a.isPaused });
  // While paused, polls go on and bring the engine's stopped clock.
  await pollsPass(harness, 2);
  const pausedAt = (await harness.snapshot()).recorder.status.elapsedMs;
  await pollsPass(harness, 3);
  assert.equal((await harness.snapshot()).recorder.status.elapsedMs, pausedAt, 'the elapsed time stands still while paused');
  await page.waitForFunction((ms) => {
    const [m, s] = document.querySelector('[data-testid="elapsed"]').textContent.trim().split(':');
    return Math.abs((Number(m) * 60 + Number(s)) * 1000 - ms) <= 100;
  }, pausedAt);

  const beforeResume = harness.mark();
  await page.click('[data-action="toggle-pause"]');
  await waitText(page, '[data-testid="state-line"]', t.recording);
  assert.equal(harness.calls('resumeRecording', beforeResume).length, 1);
  await harness.waitForCall('updateTrayState', { from: beforeResume, where: (a) => a.isRecording && !a.isPaused });
  await waitForElapsedOver(page, pausedAt);

  const beforeStop = harness.mark();
  const newId = startedSessionId(harness);
  await page.click('[data-action="stop"]');
  await harness.waitForCall('stopRecording', { from: beforeStop });
  // The editor opens on the new session by itself and plays its video.
  await page.waitForSelector('[data-testid="editor-route"]', { timeout: 20000 * h.timeFactor });
  assert.equal(await text(page, '[data-testid="editor-title"]'), t.editorHeading(newId));
  await waitForEditorWithVideo(page);
  const duration = await page.$eval('.editor-body video', (v) => v.duration);
  assert.ok(Math.abs(duration - 2) < 0.1, `the editor plays the two-second video (${duration} s)`);
  await harness.waitForCall('updateTrayState', { from: beforeStop, where: (a) => !a.isRecording && !a.isPaused });

  // Back in the recorder, the new session heads the list.
  await page.click('[data-action="back"]');
  await page.waitForSelector('[data-testid="recorder"]');
  assert.deepEqual(await sessionIds(page), [newId, earlierId]);
  assert.equal(await text(page, `[data-session-id="${newId}"] .session-title`), `${newId} · 160x96 · 30fps · 00:02.0`);
  assert.equal(await text(page, '[data-testid="state-line"]'), t.ready);
  const state = await harness.snapshot();
  assert.equal(state.sessions[0].sessionId, newId);
  assert.equal(state.sessions[0].clickCount, 2);
  assert.ok(existsSync(state.sessions[0].videoPath) && existsSync(state.sessions[0].kettuPath), 'video and project file on disk');
  assert.equal(state.recorder.isRecording, false);
  assert.equal(state.editor.sessionId, null);
});

// ---- The host's hotkeys ------------------------------------------------------------------

await test('hotkeys from the host drive the recording the page shows', async (page, harness) => {
  await open(page, harness);
  const t = copy.en;
  // From About, the start hotkey brings the recorder back and counts down; again, it cancels.
  await page.click('[data-tab="about"]');
  await page.waitForSelector('[data-testid="about"]');
  await harness.action('toggleRecord');
  await page.waitForSelector('[data-testid="countdown-number"]');
  assert.equal(await visible(page, '[data-testid="recorder"]'), true);
  await harness.action('toggleRecord');
  await page.waitForSelector('[data-testid="countdown"]', { state: 'detached' });
  await waitText(page, '[data-testid="state-line"]', t.ready);
  assert.deepEqual(harness.calls('startRecording'), []);

  // Without the countdown and hiding to the tray: start, pause, resume and stop, each drawn
  // on the page; the window hides while recording and comes back with the session.
  await page.click('[data-option="countdown"]');
  await page.waitForFunction(() => document.querySelector('[data-option="countdown"]').getAttribute('aria-checked') === 'false');
  await page.click('[data-option="hideToTray"]');
  await page.waitForFunction(() => document.querySelector('[data-option="hideToTray"]').getAttribute('aria-checked') === 'true');
  await harness.action('toggleRecord');
  await waitText(page, '[data-testid="state-line"]', t.recording);
  await harness.waitForCall('minimizeToTray');
  assert.deepEqual(harness.calls('restoreFromTray'), []);
  await harness.action('togglePause');
  await waitText(page, '[data-testid="state-line"]', t.paused);
  await harness.action('togglePause');
  await waitText(page, '[data-testid="state-line"]', t.recording);
  const newId = startedSessionId(harness);
  await harness.action('toggleRecord');
  await page.waitForSelector('[data-testid="editor-route"]', { timeout: 20000 * h.timeFactor });
  assert.equal(await text(page, '[data-testid="editor-title"]'), t.editorHeading(newId));
  assert.equal(harness.calls('startRecording').length, 1);
  assert.equal(harness.calls('stopRecording').length, 1);
  assert.equal(harness.calls('restoreFromTray').length, 1);
}, { countdownStepMs: 5000 });

// ---- The token ---------------------------------------------------------------------------

await test('without the right token both app routes answer 403 and the page draws nothing', async (page, harness) => {
  const refused = { error: 'app token missing or wrong' };
  const wrong = 'f'.repeat(32);
  for (const [what, pathAndQuery] of [
    ['no token', '/api/app/events'],
    ['empty token', '/api/app/events?token='],
    ['wrong token', `/api/app/events?token=${wrong}`],
    ['token cut short', `/api/app/events?token=${harness.token.slice(0, 31)}`],
  ]) {
    const reply = await harness.request('GET', pathAndQuery);
    assert.equal(reply.status, 403, `events, ${what}`);
    assert.deepEqual(JSON.parse(reply.text), refused, `events, ${what}`);
  }
  const before = harness.mark();
  for (const [what, tokenSent] of [['no token', null], ['wrong token', wrong], ['token in another case', harness.token.toUpperCase()]]) {
    const reply = await harness.intent({ intent: 'startRecording' }, tokenSent);
    assert.equal(reply.status, 403, `intent, ${what}`);
    assert.deepEqual(JSON.parse(reply.text), refused, `intent, ${what}`);
  }
  // The right token does not lift the loopback rules: only the module's own page, addressed
  // by the loopback name, gets in; not even the web studio, which may use the editor's routes.
  for (const [what, headers] of [
    ['another site', { Origin: 'https://elsewhere.test' }],
    ['the web studio', { Origin: 'https://studio.site.test' }],
    ['another host name', { Host: `elsewhere.test:${harness.port}` }],
  ]) {
    const events = await harness.request('GET', `/api/app/events?token=${harness.token}`, { headers });
    assert.equal(events.status, 403, `events from ${what}`);
    const intent = await harness.request('POST', '/api/app/intent', {
      headers: { ...headers, 'Content-Type': 'application/json', 'X-Veltrano-Token': harness.token },
      body: JSON.stringify({ intent: 'startRecording' }),
    });
    assert.equal(intent.status, 403, `intent from ${what}`);
  }
  assert.deepEqual(harness.calls('startRecording', before), [], 'a refused intent starts nothing');
  const state = await harness.snapshot();
  assert.equal(state.recorder.countdown, 0, 'no countdown from a refused intent');

  // The page opened without the token, or with a wrong one, draws no screen and sends nothing.
  await page.goto(`${harness.origin}/index.html`);
  await page.waitForSelector('[data-state="no-token"]');
  await page.goto('about:blank');
  await page.goto(`${harness.origin}/index.html#token=${wrong}`);
  await page.waitForSelector('[data-state="connecting"]');
  await page.waitForTimeout(1500);
  assert.equal(await visible(page, '.frame'), false);
  assert.equal(harness.pageReadyCount(), 0);

  // The editor's own pages need no token; the right token opens the app.
  assert.equal((await harness.request('GET', '/studio.html')).status, 200);
  assert.equal((await harness.intent({ intent: 'setFps', fps: 30 })).status, 204);
  await page.goto('about:blank');
  await open(page, harness);
  assert.equal(await page.getAttribute('[data-fps="30"]', 'aria-checked'), 'true');
}, { endBySignal: true });

// ---- Bad intents -------------------------------------------------------------------------

await test('a bad intent is answered 400 naming the problem, and nothing changes', async (page, harness) => {
  await open(page, harness);
  const before = await harness.snapshot();
  const mark = harness.mark();
  const cases = [
    ['not JSON', '{"intent": "startRecording"', 'body is not a JSON object'],
    ['an array', '["startRecording"]', 'body is not a JSON object'],
    ['no intent', {}, 'missing field: intent'],
    ['intent not a string', { intent: 7 }, 'field intent: expected a string'],
    ['unknown intent', { intent: 'formatDisk' }, 'unknown intent: formatDisk'],
    ['missing field', { intent: 'setFps' }, 'missing field: fps'],
    ['value out of range', { intent: 'setFps', fps: 45 }, 'field fps: expected 30 or 60'],
    ['wrong type', { intent: 'selectTarget', id: '2' }, 'field id: expected an integer'],
    ['unknown locale', { intent: 'setLocale', locale: 'fr' }, 'field locale: expected "en" or "zh"'],
    ['unexpected field', { intent: 'startRecording', now: true }, 'unexpected field: now'],
    ['a path where none is taken', { intent: 'openFolder', sessionId: earlierId, path: '/etc' }, 'unexpected field: path'],
    ['a URL where none is taken', { intent: 'openLink', link: 'https://elsewhere.test/' }, null],
  ];
  for (const [what, body, error] of cases) {
    const reply = await harness.intent(body);
    assert.equal(reply.status, 400, what);
    const message = JSON.parse(reply.text).error;
    if (error) assert.equal(message, error, what);
    else assert.match(message, /^field link: expected /, what);
  }
  // Every stream sends its events in order, so a change made by any of these would be in a
  // new stream's snapshot; the page is still drawn as before.
  assert.deepEqual(await harness.snapshot(), before, 'the state is as it was');
  for (const method of ['startRecording', 'openExternalUrl', 'revealInExplorer', 'updateTrayState']) {
    assert.deepEqual(harness.calls(method, mark), [], `no ${method}`);
  }
  assert.equal(await text(page, '[data-testid="state-line"]'), copy.en.ready);
  assert.equal(await page.getAttribute('[data-fps="60"]', 'aria-checked'), 'true');

  // The same snapshot shows a change when one is made.
  assert.equal((await harness.intent({ intent: 'setFps', fps: 30 })).status, 204);
  await page.waitForFunction(() => document.querySelector('[data-fps="30"]').getAttribute('aria-checked') === 'true');
  assert.equal((await harness.snapshot()).recorder.fps, 30);
});

// ---- A reload mid-recording ----------------------------------------------------------------

await test('a reload mid-recording shows the recording still running', async (page, harness) => {
  await open(page, harness);
  await page.click('[data-option="countdown"]');
  await page.waitForFunction(() => document.querySelector('[data-option="countdown"]').getAttribute('aria-checked') === 'false');
  await page.click('[data-action="start"]');
  await waitText(page, '[data-testid="state-line"]', copy.en.recording);
  await waitForElapsedOver(page, 300);
  const beforeReload = await elapsedMs(page);

  const mark = harness.mark();
  await page.reload();
  await page.waitForSelector('.frame');
  await harness.waitForPageReady({ from: mark });
  assert.equal(await text(page, '[data-testid="state-line"]'), copy.en.recording);
  assert.equal(await text(page, '[data-action="toggle-pause"]'), copy.en.pause);
  assert.equal(await visible(page, '[data-action="start"]'), false);
  assert.ok(await elapsedMs(page) >= beforeReload, 'the elapsed time goes on from where it was');
  await waitForElapsedOver(page, beforeReload + 250);
  assert.equal(harness.calls('startRecording').length, 1, 'the reload started nothing');
  assert.equal(await page.getAttribute('[data-option="countdown"]', 'aria-checked'), 'false', 'settings kept');

  await page.click('[data-action="stop"]');
  await page.waitForSelector('[data-testid="editor-route"]', { timeout: 20000 * h.timeFactor });
  await waitForEditorWithVideo(page);
});

// ---- Every screen in both languages ------------------------------------------------------

for (const locale of ['en', 'zh']) {
  await test(`every screen in ${locale}: recorder, countdown, recording, editor, sessions, About`, async (page, harness) => {
    const t = copy[locale];
    await open(page, harness);
    assert.equal(await page.evaluate(() => document.documentElement.lang), t.lang);

    // The recorder, with the host's targets.
    assert.equal(await text(page, '[data-testid="page-title"]'), t.recorderTitle);
    assert.deepEqual(await texts(page, '[data-testid="target-picker"] option:not([value=""])'), t.targets);
    assert.equal(await page.$eval('[data-testid="target-picker"]', (e) => e.value), '1');
    assert.equal(await text(page, '[data-testid="state-line"]'), t.ready);
    assert.equal(await text(page, '[data-action="start"]'), t.start);
    assert.match(await text(page, '[data-testid="folder-line"]'), new RegExp(`${harness.root.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}.*127\\.0\\.0\\.1:${harness.port}$`));

    // Picking the second window: the start goes to it.
    await page.selectOption('[data-testid="target-picker"]', String(0x3a00011));
    await page.waitForFunction(() => document.querySelector('[data-testid="target-picker"]').value === String(0x3a00011));

    // The countdown, cancelled.
    const beforeCountdown = harness.mark();
    await page.click('[data-action="start"]');
    // Its steps are long here, so the page is read while it still shows 3.
    await page.waitForSelector('[data-testid="countdown-number"]');
    assert.equal(await text(page, '[data-testid="countdown-number"]'), '3');
    assert.equal(await text(page, '[data-testid="state-line"]'), t.starting(3));
    assert.equal(await text(page, '[data-action="cancel-countdown-overlay"]'), t.cancel(3));
    await page.click('[data-action="cancel-countdown-overlay"]');
    await waitText(page, '[data-testid="state-line"]', t.ready);
    assert.equal(await visible(page, '[data-testid="countdown"]'), false);
    assert.deepEqual(harness.calls('startRecording', beforeCountdown), [], 'a cancelled countdown starts nothing');

    // Recording and paused.
    await page.click('[data-option="countdown"]');
    await page.waitForFunction(() => document.querySelector('[data-option="countdown"]').getAttribute('aria-checked') === 'false');
    await page.click('[data-action="start"]');
    await waitText(page, '[data-testid="state-line"]', t.recording);
    assert.equal(harness.calls('startRecording').at(-1).arguments.targetId, 0x3a00011);
    assert.equal(harness.calls('startRecording').at(-1).arguments.targetType, 'window');
    assert.equal(await text(page, '[data-action="toggle-pause"]'), t.pause);
    assert.equal(await text(page, '[data-action="stop"]'), t.stop);
    await page.click('[data-action="toggle-pause"]');
    await waitText(page, '[data-testid="state-line"]', t.paused);
    assert.equal(await text(page, '[data-action="toggle-pause"]'), t.resume);
    await page.click('[data-action="toggle-pause"]');
    await waitText(page, '[data-testid="state-line"]', t.recording);

    // The editor route on the new session.
    const newId = startedSessionId(harness);
    await page.click('[data-action="stop"]');
    await page.waitForSelector('[data-testid="editor-route"]', { timeout: 20000 * h.timeFactor });
    assert.equal(await text(page, '[data-testid="page-title"]'), t.editorTitle);
    assert.equal(await text(page, '[data-testid="editor-title"]'), t.editorHeading(newId));
    assert.deepEqual(await texts(page, '.editor-bar .ui-btn'), t.editorButtons);
    await waitForEditorWithVideo(page);
    assert.equal(await page.evaluate(() => document.documentElement.lang), t.lang, 'the editor in the app\'s language');

    // The sessions, newest first.
    await page.click('[data-action="back"]');
    await page.waitForSelector('[data-testid="recorder"]');
    assert.deepEqual(await sessionIds(page), [newId, earlierId]);
    assert.match(await text(page, `[data-session-id="${newId}"] .session-stats`), t.stats);
    assert.equal(await text(page, `[data-session-id="${newId}"] .session-title`), `${newId} · 160x96 · 30fps · 00:02.0`);

    // About.
    await page.click('[data-tab="about"]');
    await page.waitForSelector('[data-testid="about"]');
    assert.equal(await text(page, '[data-testid="page-title"]'), t.aboutTitle);
    assert.equal(await text(page, '[data-testid="version-line"]'), t.version);
    assert.deepEqual(await texts(page, '.ui-btn.link'), t.links);
  }, { locale, countdownStepMs: 5000 });
}

// ---- Host calls the pages lead to --------------------------------------------------------

await test('links, copying, the folder and the language reach the host', async (page, harness) => {
  await open(page, harness);
  const [session] = (await harness.snapshot()).sessions;
  assert.equal(session.sessionId, earlierId);

  // Each link of About opens the address the module resolves, never one the page names.
  await page.click('[data-tab="about"]');
  await page.waitForSelector('[data-testid="about"]');
  for (const [link, address] of Object.entries(linkAddresses.en)) {
    const from = harness.mark();
    await page.click(`[data-link="${link}"]`);
    const call = await harness.waitForCall('openExternalUrl', { from });
    assert.deepEqual(call.arguments, { url: address }, link);
  }
  await page.click('[data-tab="workbench"]');
  await page.waitForSelector('[data-testid="recorder"]');

  // Copy Path: the page's clipboard took it, so the host is not asked.
  let from = harness.mark();
  await page.click(`[data-session-id="${earlierId}"] [data-action="copy-path"]`);
  await waitText(page, '[data-testid="notice-banner"] .banner-text', copy.en.pathCopied);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), session.sessionDir);
  assert.deepEqual(harness.calls('copyToClipboard', from), []);
  await page.click('[data-action="dismiss-notice"]');
  await page.waitForSelector('[data-testid="notice-banner"]', { state: 'detached' });

  // Copy Path with the clipboard refused: the host copies it.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  from = harness.mark();
  await page.click(`[data-session-id="${earlierId}"] [data-action="copy-path"]`);
  const copied = await harness.waitForCall('copyToClipboard', { from });
  assert.deepEqual(copied.arguments, { text: session.sessionDir });
  await waitText(page, '[data-testid="notice-banner"] .banner-text', copy.en.pathCopied);

  // Open Folder shows the session's project file in its folder.
  from = harness.mark();
  await page.click(`[data-session-id="${earlierId}"] [data-action="open-folder"]`);
  const revealed = await harness.waitForCall('revealInExplorer', { from });
  assert.deepEqual(revealed.arguments, { path: session.kettuPath });
  assert.equal(path.dirname(revealed.arguments.path), session.sessionDir);

  // The window goes to the tray.
  from = harness.mark();
  await page.click('[data-action="minimize"]');
  await harness.waitForCall('minimizeToTray', { from });

  // The language goes to the tray.
  from = harness.mark();
  await page.click('[data-locale="zh"]');
  await waitText(page, '[data-testid="page-title"]', copy.zh.recorderTitle);
  const trayCall = await harness.waitForCall('updateTrayState', { from });
  assert.deepEqual(trayCall.arguments, { isRecording: false, isPaused: false, locale: 'zh' });
  assert.deepEqual(lastTray(harness), { isRecording: false, isPaused: false, locale: 'zh' });

  // Links now lead to the Chinese site.
  await page.click('[data-tab="about"]');
  await page.waitForSelector('[data-testid="about"]');
  for (const link of ['website', 'features', 'webStudio']) {
    from = harness.mark();
    await page.click(`[data-link="${link}"]`);
    assert.deepEqual((await harness.waitForCall('openExternalUrl', { from })).arguments, { url: linkAddresses.zh[link] }, link);
  }

  // "Open in browser" gives the standalone editor's address, which works without the token.
  await page.click('[data-tab="workbench"]');
  await page.click(`[data-session-id="${earlierId}"] [data-action="edit"]`);
  await page.waitForSelector('[data-testid="editor-route"]');
  from = harness.mark();
  await page.click('[data-action="open-in-browser"]');
  const opened = new URL((await harness.waitForCall('openExternalUrl', { from })).arguments.url);
  assert.equal(opened.origin, harness.origin);
  assert.equal(opened.pathname, '/studio.html');
  assert.equal(opened.searchParams.get('lang'), 'zh');
  assert.ok(!opened.hash.includes(harness.token) && !opened.search.includes(harness.token), 'the token stays with the app');
  const other = await page.context().newPage();
  await other.goto(opened.toString());
  await other.waitForSelector('[data-state="ready"]', { timeout: 30000 * h.timeFactor });
  await other.close();
});

// ---- Sound ----------------------------------------------------------------------------------

const soundCopy = {
  en: {
    none: 'No microphone',
    entries: ['No microphone', 'Default (Built-in Audio Analog Stereo)', 'Built-in Audio Analog Stereo', 'USB Headset 麦克风'],
    systemAudio: 'Record system audio (what the computer plays)',
    microphone: 'Microphone', system: 'System audio', disconnected: 'Microphone disconnected',
    notice: 'The microphone was disconnected at 0:01; the video was recorded to the end without it.',
  },
  zh: {
    none: '不录麦克风',
    entries: ['不录麦克风', '系统默认（Built-in Audio Analog Stereo）', 'Built-in Audio Analog Stereo', 'USB Headset 麦克风'],
    systemAudio: '录制系统声音（电脑播放的声音）',
    microphone: '麦克风', system: '系统声音', disconnected: '麦克风已断开',
    notice: '麦克风在 0:01 断开了连接；视频已完整录制到结束，但没有麦克风此后的声音。',
  },
};
// Pictures of the picker and the meters for a person to look at; kept when a folder is named.
const soundShots = process.env.VELTRANO_SOUND_SHOTS || null;
const headsetId = 'alsa_input.usb-headset';

for (const locale of ['en', 'zh']) {
  await test(`sound (${locale}): the picker, the system audio and the meters reach the host and come back`, async (page, harness) => {
    const s = soundCopy[locale];
    await open(page, harness);
    const picker = '[data-testid="microphone-picker"]';
    await waitText(page, picker, s.none);
    assert.equal(await page.$eval(picker, (e) => e.dataset.choice), 'none');
    assert.equal(await visible(page, '[data-testid="microphone-list"]'), false);

    // Opening the picker lists the inputs afresh; the monitor is the system audio, not a microphone.
    let from = harness.mark();
    await page.click(picker);
    await harness.waitForCall('listAudioInputs', { from });
    await page.waitForSelector('[data-testid="microphone-list"]');
    assert.deepEqual(await texts(page, '[data-testid="microphone-list"] .mic-option'), s.entries);
    if (soundShots) await page.screenshot({ path: path.join(soundShots, `picker_open_${locale}.png`) });

    // The choice goes to the module and comes back as the picker's state.
    await page.click(`[data-testid="microphone-list"] [data-choice="id:${headsetId}"]`);
    await page.waitForFunction(([sel, id]) => document.querySelector(sel)?.dataset.choice === `id:${id}`, [picker, headsetId]);
    assert.equal(await visible(page, '[data-testid="microphone-list"]'), false, 'a choice closes the list');
    await page.click('[data-option="systemAudio"]');
    await page.waitForFunction(() => document.querySelector('[data-option="systemAudio"]').getAttribute('aria-checked') === 'true');
    assert.equal(await text(page, '.control-group.sound .toggle-row span'), s.systemAudio);

    // Escape and a press outside close an open list without choosing.
    await page.click(picker);
    await page.waitForSelector('[data-testid="microphone-list"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="microphone-list"]', { state: 'detached' });
    await page.click(picker);
    await page.click('[data-testid="folder-line"]');
    await page.waitForSelector('[data-testid="microphone-list"]', { state: 'detached' });
    assert.equal(await page.$eval(picker, (e) => e.dataset.choice), `id:${headsetId}`);

    // A reload draws the module's choice, which is also on disk for the next start.
    from = harness.mark();
    await page.reload();
    await harness.waitForPageReady({ from });
    await page.waitForFunction(([sel, id]) => document.querySelector(sel)?.dataset.choice === `id:${id}`, [picker, headsetId]);
    const saved = JSON.parse(readFileSync(path.join(harness.root, 'recorder-settings.json'), 'utf8'));
    assert.deepEqual(saved.sound, { microphone: true, microphoneId: headsetId, microphoneName: 'USB Headset 麦克风', systemAudio: true });

    // The recording asks for both sources.
    await page.click('[data-option="countdown"]');
    await page.waitForFunction(() => document.querySelector('[data-option="countdown"]').getAttribute('aria-checked') === 'false');
    from = harness.mark();
    await page.click('[data-action="start"]');
    const start = await harness.waitForCall('startRecording', { from });
    assert.equal(start.arguments.microphone, true);
    assert.equal(start.arguments.microphoneId, headsetId);
    assert.equal(start.arguments.systemAudio, true);
    // The choice is locked while recording.
    await page.waitForFunction((sel) => document.querySelector(sel)?.disabled === true, picker);

    // A meter per source, moving with the level the host reports.
    const fill = (kind) => page.$eval(`.meter-row[data-kind="${kind}"] .meter-fill`, (e) => e.style.clipPath);
    await page.waitForSelector('.meter-row[data-kind="system"] .meter-fill');
    const firstLevel = await fill('system');
    await page.waitForFunction(([was]) => document.querySelector('.meter-row[data-kind="system"] .meter-fill')?.style.clipPath !== was, [firstLevel]);
    assert.deepEqual(await texts(page, '.meter-name'), [s.microphone, s.system]);
    if (soundShots && await visible(page, '.meter-row[data-kind="microphone"] .meter-fill')) {
      await page.screenshot({ path: path.join(soundShots, `meters_live_${locale}.png`) });
    }
    // The headset is pulled out a second in: its meter says so, the system audio goes on.
    await waitText(page, '.meter-row[data-kind="microphone"] .meter-state', s.disconnected);
    assert.equal(await visible(page, '.meter-row[data-kind="system"] .meter-fill'), true);
    if (soundShots) await page.screenshot({ path: path.join(soundShots, `meters_recording_${locale}.png`) });

    // Saved, with a notice in the page's language that the video went on without it.
    await page.click('[data-action="stop"]');
    await waitText(page, '[data-testid="notice-banner"] .banner-text', s.notice, 30000);
    const project = JSON.parse(readFileSync(path.join(path.dirname(start.arguments.outputVideoPath), 'project.kettu'), 'utf8'));
    assert.deepEqual(project.audioTracks, [
      { kind: 'microphone', stream: 1, device: headsetId, state: 'deviceGone' },
      { kind: 'system', stream: 2, device: '', state: 'idle' },
    ]);
  }, { locale });
}

await browser.close();
const failed = results.filter(([, error]) => error).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
if (failed === 0) h.removeDir(shotsDir);
else console.log(`screenshots of the failures in ${shotsDir}`);
process.exit(failed === 0 ? 0 : 1);
