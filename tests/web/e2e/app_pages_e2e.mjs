// The app's pages in Debian's Chromium against the fake module server: every screen drawn
// from a scripted state in both languages, and every control sending its intent with the
// right fields (the fake server refuses any other, as the app API does).

import assert from 'node:assert/strict';
import path from 'node:path';
import * as h from '../harness.mjs';
import { baseState, startFakeAppServer, twoSessions } from '../fake_app_server.mjs';

const dist = path.resolve(h.requireEnv('VELTRANO_STUDIO_DIST'));
const token = '0123456789abcdef0123456789abcdef';
const browser = await h.launchChromium();
const shotsDir = h.makeTempDir('veltrano-app-pages-e2e-');

const results = [];
const only = process.env.VELTRANO_E2E_ONLY ? new RegExp(process.env.VELTRANO_E2E_ONLY) : null;

// Runs one test with a page on its own fake server started from `state`.
async function test(name, state, body, { viewport = { width: 1280, height: 760 }, clipboard = true } = {}) {
  if (only && !only.test(name)) return;
  const server = await startFakeAppServer({ dist, token, state });
  const context = await browser.newContext({ viewport });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: `http://127.0.0.1:${server.port}` });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  try {
    await body(page, server);
    assert.deepEqual(problems, [], 'no script errors on the page');
    assert.deepEqual(server.rejected, [], 'no intent refused');
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push([name, error]);
    console.log(`FAIL ${name}\n${error.stack ?? error}`);
    await page.screenshot({ path: path.join(shotsDir, `${name.replace(/\W+/g, '_')}.png`) }).catch(() => {});
  } finally {
    await context.close();
    await server.close();
  }
}

async function open(page, server) {
  await page.goto(server.appUrl());
  await page.waitForSelector('.frame');
  await server.waitForIntent('pageReady');
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.trim());
const texts = (page, selector) => page.$$eval(selector, (es) => es.map((e) => e.textContent.trim()));
const disabled = (page, selector) => page.$eval(selector, (e) => e.disabled);
const color = (page, selector) => page.$eval(selector, (e) => getComputedStyle(e).color);
const visible = async (page, selector) => (await page.$(selector)) !== null;

function withState(change) {
  const state = baseState();
  change(state);
  return state;
}
const inLocale = (locale, change = () => {}) => withState((s) => {
  s.app.locale = locale;
  change(s);
});
const recording = (s, fields = {}) => {
  Object.assign(s.recorder, { isRecording: true, busy: true, ...fields });
  Object.assign(s.recorder.status, { isRecording: true, elapsedMs: 2700, frameCount: 163, mouseEventCount: 1, backend: 'xshm' });
};

const green = 'rgb(74, 222, 128)';
const amber = 'rgb(251, 191, 36)';
const red = 'rgb(248, 113, 113)';

// ---- Every screen from a given state, in both languages -------------------------------

// Each case: a state change, then per language what the screen must show.
const screens = [
  {
    name: 'idle with targets',
    state: () => {},
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="page-title"]'), l({ en: 'Windows Native Recorder', zh: 'Windows 原生采集端' }));
      assert.deepEqual(await texts(page, '[data-testid="target-picker"] option:not([value=""])'), l({
        en: ['[Display] Display 1 (Primary) (1920x1080)', '[Display] Display 2 (2560x1440)',
          '[Window] Terminal — bash (1100x700)', '[Window] Docs (1280x800)'],
        zh: ['[屏幕] Display 1 (Primary) (1920x1080)', '[屏幕] Display 2 (2560x1440)',
          '[窗口] Terminal — bash (1100x700)', '[窗口] Docs (1280x800)'],
      }));
      assert.equal(await page.$eval('[data-testid="target-picker"]', (e) => e.value), '1');
      assert.deepEqual(await texts(page, '.preset-title'), l({
        en: ['SaaS / UI Demo', 'App Flow', 'Game / High FPS'], zh: ['SaaS / UI 演示', 'App 交互展示', '游戏 / 高帧率'],
      }));
      assert.equal(await text(page, '[data-preset="game"] .preset-body'),
        l({ en: 'Low-latency raw cursor passthrough for HUD precision', zh: '极低延迟直通模式，避免 HUD 操作黏滞' }));
      assert.deepEqual(await page.$$eval('.preset-tile', (es) => es.map((e) => e.classList.contains('selected'))), [true, false, false]);
      assert.deepEqual(await page.$$eval('[data-fps]', (es) => es.map((e) => e.getAttribute('aria-checked'))), ['false', 'true']);
      assert.deepEqual(await page.$$eval('[role="switch"]', (es) => es.map((e) => e.getAttribute('aria-checked'))), ['false', 'true', 'false', 'true']);
      assert.deepEqual(await page.$$eval('.toggle-row > span', (es) => es.map((e) => e.textContent)), l({
        en: ['Record system audio (what the computer plays)', '3s countdown before recording', 'Hide window to tray while recording', 'Open Studio editor automatically'],
        zh: ['录制系统声音（电脑播放的声音）', '开始前 3 秒倒计时', '录制时自动隐藏主窗到托盘', '录完直接进入精修工作台'],
      }));
      // The default microphone is on, named after the input the system marks as default.
      assert.equal(await text(page, '[data-testid="microphone-picker"]'),
        l({ en: 'Default (Built-in Audio Analog Stereo)', zh: '系统默认（Built-in Audio Analog Stereo）' }));
      assert.equal(await text(page, '[data-testid="state-line"]'), l({ en: 'Ready', zh: '就绪' }));
      assert.equal(await color(page, '[data-testid="state-line"]'), green);
      assert.equal(await text(page, '[data-testid="elapsed"]'), '00:00.0');
      assert.equal(await text(page, '[data-testid="live-stats"]'),
        l({ en: 'Frames: 0 · Mouse Events: 0 · Engine: XSHM', zh: '视频帧: 0 · 全局鼠标事件: 0 · 引擎: XSHM' }));
      assert.equal(await text(page, '.hotkey-hint'),
        l({ en: 'Hotkeys: Ctrl+Alt+R Start/Stop · Ctrl+Alt+P Pause', zh: '全局热键: Ctrl+Alt+R 录/停 · Ctrl+Alt+P 暂停' }));
      assert.equal(await text(page, '[data-action="start"]'),
        l({ en: 'Start Native Capture (Global Cursor)', zh: '开始原生采集 (含全局光标)' }));
      assert.equal(await disabled(page, '[data-action="start"]'), false);
      for (const selector of ['[data-testid="target-picker"]', '[data-preset="app"]', '[data-fps="30"]', '[data-option="countdown"]']) {
        assert.equal(await disabled(page, selector), false, `${selector} enabled`);
      }
      assert.equal(await text(page, '[data-action="refresh-targets"]'), l({ en: 'Refresh Targets', zh: '刷新目标' }));
      assert.equal(await page.getAttribute('[data-action="minimize"]', 'title'), l({ en: 'Minimize to Tray', zh: '最小化到托盘' }));
      assert.equal(await text(page, '[data-testid="folder-line"]'), l({
        en: 'Folder: /home/ada/Documents/Quorvel · Local Studio Server: 127.0.0.1:42377',
        zh: '工程目录: /home/ada/Documents/Quorvel · 内嵌精修服务: 127.0.0.1:42377',
      }));
      assert.equal(await text(page, '[data-testid="sessions-empty"]'), l({
        en: 'No recordings yet. Pick a display or window on the left to start capturing.',
        zh: '暂无录制记录。选择左侧屏幕或跨应用窗口即可开始采集。',
      }));
      assert.equal(await visible(page, '[data-testid="update-banner"]'), false);
      assert.equal(await visible(page, '[data-testid="notice-banner"]'), false);
      assert.equal(await page.evaluate(() => document.documentElement.lang), l({ en: 'en', zh: 'zh-CN' }));
    },
  },
  {
    name: 'no targets, no server',
    state: (s) => {
      s.recorder.targets = [];
      s.recorder.selectedTargetId = null;
      s.recorder.loadingTargets = true;
      s.app.serverAddress = '-';
    },
    check: async (page, l) => {
      assert.equal(await page.$$eval('[data-testid="target-picker"] option:not([value=""])', (es) => es.length), 0);
      assert.equal(await page.$eval('[data-testid="target-picker"]', (e) => e.value), '');
      assert.equal(await disabled(page, '[data-action="start"]'), false, 'start enabled without targets');
      assert.equal(await disabled(page, '[data-action="refresh-targets"]'), true, 'refresh disabled while targets load');
      assert.match(await text(page, '[data-testid="folder-line"]'), l({ en: /Local Studio Server: -$/, zh: /内嵌精修服务: -$/ }));
    },
  },
  {
    name: 'countdown',
    state: (s) => Object.assign(s.recorder, { countdown: 3, busy: true }),
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="countdown-number"]'), '3');
      assert.equal(await text(page, '[data-testid="state-line"]'), l({ en: '⏳ Starting in 3s...', zh: '⏳ 3 秒后开始采集...' }));
      assert.equal(await color(page, '[data-testid="state-line"]'), amber);
      const cancel = l({ en: 'Cancel Countdown (3)', zh: '取消倒计时 (3)' });
      assert.equal(await text(page, '[data-action="cancel-countdown"]'), cancel);
      assert.equal(await text(page, '[data-action="cancel-countdown-overlay"]'), cancel);
      assert.equal(await visible(page, '[data-action="start"]'), false);
      for (const selector of ['[data-testid="target-picker"]', '[data-preset="app"]', '[data-fps="30"]',
        '[data-option="countdown"]', '[data-option="hideToTray"]', '[data-option="openEditor"]', '[data-action="refresh-targets"]']) {
        assert.equal(await disabled(page, selector), true, `${selector} disabled`);
      }
    },
  },
  {
    name: 'recording',
    state: (s) => recording(s),
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="state-line"]'), l({ en: '● Recording', zh: '● 正在采集' }));
      assert.equal(await color(page, '[data-testid="state-line"]'), red);
      assert.equal(await text(page, '[data-testid="elapsed"]'), '00:02.7');
      assert.equal(await text(page, '[data-testid="live-stats"]'),
        l({ en: 'Frames: 163 · Mouse Events: 1 · Engine: XSHM', zh: '视频帧: 163 · 全局鼠标事件: 1 · 引擎: XSHM' }));
      assert.equal(await text(page, '[data-action="toggle-pause"]'), l({ en: 'Pause', zh: '暂停' }));
      assert.equal(await text(page, '[data-action="stop"]'), l({ en: 'Stop & Edit', zh: '停止并进入精修' }));
      assert.equal(await disabled(page, '[data-action="stop"]'), false);
      assert.equal(await visible(page, '[data-action="start"]'), false);
      assert.equal(await visible(page, '[data-testid="countdown"]'), false);
      // The stop button is twice as wide as the pause button.
      const [pause, stop] = await page.$$eval('.run-actions .ui-btn', (es) => es.map((e) => e.getBoundingClientRect().width));
      assert.ok(Math.abs(stop / pause - 2) < 0.1, `stop ${stop} vs pause ${pause}`);
      assert.equal(await disabled(page, '[data-preset="game"]'), true);
      assert.equal(await disabled(page, '[data-action="refresh-targets"]'), true);
    },
  },
  {
    name: 'paused',
    state: (s) => recording(s, { isPaused: true }),
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="state-line"]'), l({ en: '⏸ Paused', zh: '⏸ 已暂停采集' }));
      assert.equal(await color(page, '[data-testid="state-line"]'), amber);
      assert.equal(await text(page, '[data-action="toggle-pause"]'), l({ en: 'Resume', zh: '继续' }));
    },
  },
  {
    name: 'stopping with progress',
    state: (s) => recording(s, { isStopping: true, stopProgress: 0.425 }),
    check: async (page, l) => {
      assert.equal(await text(page, '[data-action="stop"]'), l({ en: 'Finalizing MP4... 43%', zh: '正在封装 MP4... 43%' }));
      assert.equal(await disabled(page, '[data-action="stop"]'), true);
      assert.equal(await disabled(page, '[data-action="toggle-pause"]'), true);
    },
  },
  {
    name: 'stopping, progress unknown, after the capture ended',
    state: (s) => Object.assign(s.recorder, { isStopping: true, stopProgress: -1, busy: true }),
    check: async (page, l) => {
      assert.equal(await text(page, '[data-action="start"]'), l({ en: 'Finalizing MP4...', zh: '正在封装 MP4...' }));
      assert.equal(await disabled(page, '[data-action="start"]'), true);
    },
  },
  {
    name: 'notice',
    state: (s) => { s.banners.notice = 'Recovered 2 recordings that were interrupted before they were saved'; },
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="notice-banner"] .banner-text'),
        'Recovered 2 recordings that were interrupted before they were saved');
      assert.equal(await text(page, '[data-action="dismiss-notice"]'), l({ en: 'Dismiss', zh: '关闭' }));
    },
  },
  {
    name: 'update banner',
    state: (s) => { s.banners.update = { version: '1.1.0', downloadUrl: 'https://veltrano.app/download/1.1.0' }; },
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="update-banner"] .banner-text'), l({
        en: 'Update v1.1.0 is available (current v1.0.6).', zh: '发现新版本 v1.1.0（当前 v1.0.6），点击右侧下载安装包升级。',
      }));
      assert.equal(await text(page, '[data-action="download-update"]'), l({ en: 'Download Update', zh: '下载更新' }));
    },
  },
  {
    name: 'sessions list',
    state: (s) => { s.sessions = twoSessions(); },
    check: async (page, l) => {
      assert.equal(await visible(page, '[data-testid="sessions-empty"]'), false);
      assert.deepEqual(await texts(page, '.session-title'), [
        'session-20261203-141500 · 1920x1080 · 60fps · 01:05.4',
        'session-20261201-093000 · 1280x720 · 30fps · 18:05.4',
      ]);
      assert.deepEqual(await texts(page, '.session-stats'), l({
        en: ['4 clicks captured · 3 auto-zooms · Engine XSHM', '1 clicks captured · 1 auto-zooms · Engine XGETIMAGE'],
        zh: ['捕获 4 次点击 · 自动生成 3 段缩放 · 引擎 XSHM', '捕获 1 次点击 · 自动生成 1 段缩放 · 引擎 XGETIMAGE'],
      }));
      assert.deepEqual(await texts(page, '.session-path'), twoSessions().map((s) => s.kettuPath));
      // Each card's picture box carries the duration; this server has no recordings, so each
      // ends as the drawn placeholder saying why, in the page's language, never a broken image.
      assert.deepEqual(await texts(page, '[data-testid="session-duration"]'), ['01:05.4', '18:05.4']);
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="session-picture"]')]
        .every((e) => e.dataset.poster === 'failed'));
      for (const title of await page.$$eval('[data-testid="session-picture"]', (es) => es.map((e) => e.title))) {
        assert.match(title, l({ en: /^No picture of this recording: ./, zh: /^无法显示这段录制的画面：./ }));
      }
      assert.equal(await page.$$eval('[data-testid="session-picture"] img', (es) => es.length), 0);
      assert.deepEqual(await texts(page, '[data-session-id] .ui-btn'), l({
        en: ['Edit in Studio', 'Copy Path', 'Open Folder', 'Edit in Studio', 'Copy Path', 'Open Folder'],
        zh: ['内嵌精修', '复制路径', '打开目录', '内嵌精修', '复制路径', '打开目录'],
      }));
      assert.equal(await text(page, '.sessions .heading'),
        l({ en: 'Captured Projects (Click Edit in Studio)', zh: '录制工程列表（点击「内嵌精修」立即编辑导出）' }));
    },
  },
  {
    name: 'sessions stay usable while recording',
    state: (s) => { s.sessions = twoSessions(); recording(s); },
    check: async (page) => {
      assert.deepEqual(await page.$$eval('[data-session-id] .ui-btn', (es) => es.map((e) => e.disabled)), Array(6).fill(false));
    },
  },
  {
    name: 'About',
    state: (s) => { s.app.tab = 'about'; },
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="page-title"]'), l({ en: 'Product Overview & Official Links', zh: '产品介绍与官方链接' }));
      assert.equal(await text(page, '[data-testid="version-line"]'),
        l({ en: 'Installed Version: v1.0.6 · Standalone Windows Edition', zh: '当前客户端：v1.0.6 · Windows 独立安装版' }));
      assert.equal(await text(page, '.about-headline'),
        l({ en: 'Turn screen recordings into polished demos in 15s', zh: '15 秒，把普通录屏变成丝滑产品演示' }));
      assert.deepEqual(await texts(page, '.ui-btn.link'), l({
        en: ['Visit Official Website (veltrano.app)', 'Open Web Studio', 'Features', 'Download Page',
          'Support (support@veltrano.app)', 'Terms & Refunds', 'Privacy Policy'],
        zh: ['访问产品官网 (veltrano.app)', '打开在线工作台', '核心功能介绍', '下载页与更新说明',
          '联系支持 (support@veltrano.app)', '服务条款与退款政策', '隐私政策'],
      }));
      assert.deepEqual(await texts(page, '.feature-card h3'),
        l({ en: ['1. Full-Screen & App Capture', '2. Smooth Cursor & Auto-Zoom'], zh: ['1. 全屏与跨应用录制', '2. 丝滑光标与自动放大'] }));
      assert.equal(await text(page, '.support-card .heading'), l({ en: 'Version & Support', zh: '版本与服务支持' }));
      assert.equal(await visible(page, '[data-action="refresh-targets"]'), false, 'no refresh on About');
      assert.equal(await visible(page, '[data-action="minimize"]'), true);
      const cards = await page.$$eval('.feature-card', (es) => es.map((e) => e.getBoundingClientRect()).map((r) => ({ top: r.top, height: r.height, left: r.left })));
      assert.equal(cards[0].top, cards[1].top, 'side by side at 1280 px');
      assert.equal(cards[0].height, cards[1].height, 'equally tall');
    },
  },
  {
    name: 'About, packaged, narrow window',
    state: (s) => { s.app.tab = 'about'; s.app.isPackaged = true; },
    viewport: { width: 760, height: 900 },
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="version-line"]'),
        l({ en: 'Installed Version: v1.0.6 · Microsoft Store Edition (Auto-updated)', zh: '当前客户端：v1.0.6 · Microsoft Store 版（商店自动更新）' }));
      const cards = await page.$$eval('.feature-card', (es) => es.map((e) => e.getBoundingClientRect()));
      assert.ok(cards[1].top >= cards[0].bottom + 9, 'stacked below 780 px of content');
      assert.equal(cards[0].left, cards[1].left);
    },
  },
  {
    name: 'editor route',
    state: (s) => {
      s.sessions = twoSessions();
      s.editor = {
        sessionId: 'session-20261203-141500', editorUrl: 'http://127.0.0.1:1/studio.html?embedded=1',
        sessionUrl: '/api/sessions/session-20261203-141500', lastExportPath: null, leaveExportPending: false,
      };
      s.banners.notice = 'Saved recording & .kettu track (1920x1080, 4 clicks)';
    },
    check: async (page, l) => {
      assert.equal(await text(page, '[data-testid="page-title"]'), l({ en: 'Desktop Studio Editor', zh: 'Windows 精修工作台' }));
      assert.equal(await text(page, '[data-testid="editor-title"]'), l({
        en: 'Studio Editor · session-20261203-141500 (1920x1080 · 4 clicks)',
        zh: '精修编辑器 · session-20261203-141500 (1920x1080 · 4 次点击)',
      }));
      assert.deepEqual(await texts(page, '.editor-bar .ui-btn'),
        l({ en: ['Back to Recorder', 'Reload Editor', 'Open in Browser'], zh: ['返回录制', '刷新编辑器', '外部浏览器打开'] }));
      for (const gone of ['[data-tab]', '[data-action="refresh-targets"]', '[data-action="minimize"]', '[data-testid="recorder"]']) {
        assert.equal(await visible(page, gone), false, `${gone} hidden in the editor`);
      }
      assert.equal(await visible(page, '[data-locale="zh"]'), true, 'the language switch stays');
      assert.equal(await visible(page, '[data-testid="notice-banner"]'), true, 'banners stay');
      // The editor itself, in the app's language: this fake serves no session, so it says so.
      await page.waitForSelector('.editor-body [data-state="error"]');
      assert.match(await text(page, '.editor-body .error-message'),
        l({ en: /This recording session was not found/, zh: /找不到这个录制会话/ }));
    },
  },
  {
    name: 'editor route with an export',
    state: (s) => {
      s.sessions = twoSessions();
      s.editor = {
        sessionId: 'session-20261201-093000', editorUrl: null, sessionUrl: '/api/sessions/session-20261201-093000',
        lastExportPath: '/home/ada/Documents/Quorvel/session-20261201-093000/export-1080p.mp4', leaveExportPending: false,
      };
    },
    check: async (page, l) => {
      assert.deepEqual(await texts(page, '.editor-bar .ui-btn'), l({
        en: ['Back to Recorder', 'Open Exported MP4 Folder', 'Reload Editor', 'Open in Browser'],
        zh: ['返回录制', '打开成品 MP4 目录', '刷新编辑器', '外部浏览器打开'],
      }));
    },
  },
  {
    name: 'leave-export dialog',
    state: (s) => {
      s.sessions = twoSessions();
      s.editor = {
        sessionId: 'session-20261203-141500', editorUrl: null, sessionUrl: '/api/sessions/session-20261203-141500',
        lastExportPath: null, leaveExportPending: true,
      };
    },
    check: async (page, l) => {
      assert.equal(await text(page, '#leave-export-question'), l({
        en: 'An export is still running in the editor. Leaving the editor cancels it.',
        zh: '编辑器中的导出仍在进行。离开编辑器会取消这次导出。',
      }));
      assert.deepEqual(await texts(page, '.dialog .ui-btn'),
        l({ en: ['Stay in the editor', 'Leave and cancel the export'], zh: ['留在编辑器', '离开并取消导出'] }));
    },
  },
];

for (const screen of screens) {
  for (const locale of ['en', 'zh']) {
    const pick = (byLocale) => byLocale[locale];
    await test(`screen: ${screen.name} (${locale})`, inLocale(locale, screen.state), async (page, server) => {
      await open(page, server);
      await screen.check(page, pick);
    }, { viewport: screen.viewport });
  }
}

// The About column is the window less 24 px of margin on each side: 828 px of window give
// the 780 px of column from which the feature cards stand side by side.
for (const [width, sideBySide] of [[827, false], [828, true], [1400, true]]) {
  await test(`About feature cards at ${width} px: ${sideBySide ? 'side by side' : 'stacked'}`,
    withState((s) => { s.app.tab = 'about'; }), async (page, server) => {
      await open(page, server);
      assert.equal(await page.$eval('.about-column', (e) => e.clientWidth), Math.min(width - 48, 980));
      const [a, b] = await page.$$eval('.feature-card', (es) => es.map((e) => e.getBoundingClientRect().toJSON()));
      if (sideBySide) {
        assert.equal(a.top, b.top);
        assert.equal(a.height, b.height);
        assert.ok(Math.abs(b.left - a.right - 12) < 0.5, `12 px apart: ${b.left - a.right}`);
      } else {
        assert.equal(a.left, b.left);
        assert.ok(Math.abs(b.top - a.bottom - 10) < 0.5, `10 px apart: ${b.top - a.bottom}`);
      }
    }, { viewport: { width, height: 1400 } });
}

// ---- Each control sends its intent ------------------------------------------------------

// Each case: the state, what the user does, and the intent that must arrive.
const controls = [
  ['pick a target', (s) => s, (p) => p.selectOption('[data-testid="target-picker"]', '302'), { intent: 'selectTarget', id: 302 }],
  ['choose a preset', (s) => s, (p) => p.click('[data-preset="app"]'), { intent: 'setPreset', preset: 'app' }],
  ['choose 30 fps', (s) => s, (p) => p.click('[data-fps="30"]'), { intent: 'setFps', fps: 30 }],
  ['countdown off', (s) => s, (p) => p.click('[data-option="countdown"]'), { intent: 'setCountdownEnabled', on: false }],
  ['hide to tray on', (s) => s, (p) => p.click('[data-option="hideToTray"]'), { intent: 'setHideToTrayWhileRecording', on: true }],
  ['open editor off', (s) => s, (p) => p.click('[data-option="openEditor"]'), { intent: 'setOpenEditorWhenDone', on: false }],
  ['About tab', (s) => s, (p) => p.click('[data-tab="about"]'), { intent: 'setTab', tab: 'about' }],
  ['Workbench tab', (s) => { s.app.tab = 'about'; }, (p) => p.click('[data-tab="workbench"]'), { intent: 'setTab', tab: 'workbench' }],
  ['Chinese', (s) => s, (p) => p.click('[data-locale="zh"]'), { intent: 'setLocale', locale: 'zh' }],
  ['English', (s) => { s.app.locale = 'zh'; }, (p) => p.click('[data-locale="en"]'), { intent: 'setLocale', locale: 'en' }],
  ['refresh targets', (s) => s, (p) => p.click('[data-action="refresh-targets"]'), { intent: 'refreshTargets' }],
  ['minimise', (s) => s, (p) => p.click('[data-action="minimize"]'), { intent: 'minimizeToTray' }],
  ['start', (s) => s, (p) => p.click('[data-action="start"]'), { intent: 'startRecording' }],
  ['start without targets', (s) => { s.recorder.targets = []; s.recorder.selectedTargetId = null; },
    (p) => p.click('[data-action="start"]'), { intent: 'startRecording' }],
  ['cancel the countdown', (s) => Object.assign(s.recorder, { countdown: 2, busy: true }),
    (p) => p.click('[data-action="cancel-countdown-overlay"]'), { intent: 'cancelCountdown' }],
  ['pause', (s) => recording(s), (p) => p.click('[data-action="toggle-pause"]'), { intent: 'togglePause' }],
  ['resume', (s) => recording(s, { isPaused: true }), (p) => p.click('[data-action="toggle-pause"]'), { intent: 'togglePause' }],
  ['stop', (s) => recording(s), (p) => p.click('[data-action="stop"]'), { intent: 'stopRecording' }],
  ['dismiss the notice', (s) => { s.banners.notice = 'Copied project directory path'; },
    (p) => p.click('[data-action="dismiss-notice"]'), { intent: 'dismissNotice' }],
  ['dismiss the update', (s) => { s.banners.update = { version: '1.1.0', downloadUrl: 'https://x/' }; },
    (p) => p.click('[data-action="dismiss-update"]'), { intent: 'dismissUpdate' }],
  ['download the update', (s) => { s.banners.update = { version: '1.1.0', downloadUrl: 'https://x/' }; },
    (p) => p.click('[data-action="download-update"]'), { intent: 'openLink', link: 'updateDownload' }],
  ['edit a session', (s) => { s.sessions = twoSessions(); },
    (p) => p.click('[data-session-id="session-20261201-093000"] [data-action="edit"]'),
    { intent: 'openSession', sessionId: 'session-20261201-093000' }],
  ['open a session folder', (s) => { s.sessions = twoSessions(); },
    (p) => p.click('[data-session-id="session-20261203-141500"] [data-action="open-folder"]'),
    { intent: 'openFolder', sessionId: 'session-20261203-141500' }],
  ...['website', 'webStudio', 'features', 'download', 'support', 'terms', 'privacy'].map((link) =>
    [`About link ${link}`, (s) => { s.app.tab = 'about'; }, (p) => p.click(`[data-link="${link}"]`), { intent: 'openLink', link }]),
];
const inEditor = (s, fields = {}) => {
  s.sessions = twoSessions();
  s.editor = {
    sessionId: 'session-20261203-141500', editorUrl: 'http://127.0.0.1:1/studio.html', sessionUrl: '/api/sessions/session-20261203-141500',
    lastExportPath: null, leaveExportPending: false, ...fields,
  };
};
controls.push(
  ['back to the recorder', (s) => inEditor(s), (p) => p.click('[data-action="back"]'), { intent: 'closeEditor' }],
  ['reveal the export', (s) => inEditor(s, { lastExportPath: '/tmp/a.mp4' }), (p) => p.click('[data-action="reveal-export"]'), { intent: 'revealExport' }],
  ['open in browser', (s) => inEditor(s), (p) => p.click('[data-action="open-in-browser"]'), { intent: 'openLink', link: 'editorInBrowser' }],
  ['leave the export', (s) => inEditor(s, { leaveExportPending: true }), (p) => p.click('[data-action="leave"]'), { intent: 'answerLeaveExport', leave: true }],
  ['stay with the export', (s) => inEditor(s, { leaveExportPending: true }), (p) => p.click('[data-action="stay"]'), { intent: 'answerLeaveExport', leave: false }],
  ['Escape stays with the export', (s) => inEditor(s, { leaveExportPending: true }), (p) => p.keyboard.press('Escape'), { intent: 'answerLeaveExport', leave: false }],
  ['Enter on the focused answer stays', (s) => inEditor(s, { leaveExportPending: true }), (p) => p.keyboard.press('Enter'), { intent: 'answerLeaveExport', leave: false }],
);

for (const [name, change, act, expected] of controls) {
  await test(`intent: ${name}`, withState(change), async (page, server) => {
    await open(page, server);
    const from = server.intents.length;
    await act(page);
    assert.deepEqual(await server.waitForIntent(expected.intent, { from }), expected);
    // One click, one intent.
    await page.waitForTimeout(100);
    assert.equal(server.intents.length, from + 1, `only ${expected.intent}: ${JSON.stringify(server.intents.slice(from))}`);
  });
}

// ---- Copying, the stream and the token --------------------------------------------------

await test('copy path: the clipboard takes it', withState((s) => { s.sessions = twoSessions(); }), async (page, server) => {
  await open(page, server);
  await page.click('[data-session-id="session-20261201-093000"] [data-action="copy-path"]');
  assert.deepEqual(await server.waitForIntent('copyPath'), { intent: 'copyPath', sessionId: 'session-20261201-093000', copied: true });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), twoSessions()[1].sessionDir);
});

await test('copy path: the web view refuses the clipboard', withState((s) => { s.sessions = twoSessions(); }), async (page, server) => {
  await page.addInitScript(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await open(page, server);
  await page.click('[data-session-id="session-20261203-141500"] [data-action="copy-path"]');
  assert.deepEqual(await server.waitForIntent('copyPath'), { intent: 'copyPath', sessionId: 'session-20261203-141500', copied: false });
});

await test('pageReady once, after the first drawing with a whole state', baseState(), async (page, server) => {
  await open(page, server);
  server.patch('recorder', { countdown: 3, busy: true });
  await page.waitForSelector('[data-testid="countdown"]');
  server.patch('recorder', { countdown: 2 });
  await page.waitForFunction(() => document.querySelector('[data-testid="countdown-number"]').textContent === '2');
  server.patch('recorder', { countdown: 0, busy: false });
  await page.waitForSelector('[data-testid="countdown"]', { state: 'detached' });
  assert.equal(server.intents.filter((i) => i.intent === 'pageReady').length, 1);
});

await test('a reload of the page keeps its token and draws again', baseState(), async (page, server) => {
  await open(page, server);
  const from = server.intents.length;
  await page.reload();
  await page.waitForSelector('.frame');
  await server.waitForIntent('pageReady', { from });
  assert.equal(server.intents.filter((i) => i.intent === 'pageReady').length, 2, 'pageReady once per page load');
});

await test('state changes redraw the page; the language switches every text at once', baseState(), async (page, server) => {
  await open(page, server);
  server.set('sessions', twoSessions());
  await page.waitForSelector('[data-session-id="session-20261201-093000"]');
  server.patch('app', { locale: 'zh' });
  await page.waitForFunction(() => document.querySelector('[data-testid="page-title"]').textContent === 'Windows 原生采集端');
  assert.equal(await text(page, '[data-session-id="session-20261203-141500"] [data-action="edit"]'), '内嵌精修');
  assert.equal(await text(page, '[data-testid="state-line"]'), '就绪');
});

await test('a lost stream reconnects and draws the fresh snapshot', baseState(), async (page, server) => {
  await open(page, server);
  server.dropStreams();
  // Changed while the page had no stream: only the snapshot of the new stream carries it.
  server.state.banners = { notice: 'Exported MP4 saved to project folder: /tmp/x.mp4', update: null };
  await page.waitForSelector('[data-testid="notice-banner"]', { timeout: 20000 });
  assert.equal(await text(page, '[data-testid="notice-banner"] .banner-text'), 'Exported MP4 saved to project folder: /tmp/x.mp4');
  assert.equal(server.openStreams(), 1);
  assert.equal(server.intents.filter((i) => i.intent === 'pageReady').length, 1, 'pageReady once per page load');
});

await test('a wrong token draws nothing and sends nothing', baseState(), async (page, server) => {
  await page.goto(server.appUrl('ffffffffffffffffffffffffffffffff'));
  await page.waitForSelector('[data-state="connecting"]');
  await page.waitForTimeout(1500);
  assert.equal(await visible(page, '.frame'), false);
  assert.deepEqual(server.intents, []);
});

await test('reload re-mounts the editor without an intent', withState((s) => inEditor(s)), async (page, server) => {
  await open(page, server);
  await page.waitForSelector('.editor-body [data-state="error"]');
  await page.evaluate(() => { document.querySelector('.editor-body [data-state="error"]').dataset.marked = 'old'; });
  const from = server.intents.length;
  await page.click('[data-action="reload-editor"]');
  await page.waitForSelector('.editor-body [data-state="error"]:not([data-marked])');
  assert.equal(await page.getAttribute('.editor-body', 'data-mount'), '1');
  assert.deepEqual(server.intents.slice(from), []);
});

await browser.close();
const failed = results.filter(([, error]) => error).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
if (failed === 0) h.removeDir(shotsDir);
else console.log(`screenshots of the failures in ${shotsDir}`);
process.exit(failed === 0 ? 0 : 1);
