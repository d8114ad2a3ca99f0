// Screenshots of the studio web app, in Chinese and English: the editor on a fixture session
// (idle, playing inside a zoom, exporting; cut and sped up with a clip selected, and the
// keyboard help on a second session; the style and cursor panels with a look picked, the
// zoom panel and the export's choices, MP4 and GIF, on a third; the sound panel on a
// recording with sound, on a fourth), then every page of the app
// drawn by the fake module server (the editor route on the same fixture session; the session
// list with the fixture session's picture and another session's placeholder). Writes PNG
// files into the folder given as the first argument.

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { baseState, startFakeAppServer, twoSessions } from './fake_app_server.mjs';

const out = path.resolve(process.argv[2] ?? h.makeTempDir('veltrano-editor-shots-'));
mkdirSync(out, { recursive: true });
const sessionId = 'session-20250303-090507';
const root = h.makeTempDir('veltrano-editor-shots-session-');
h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps: 30, seconds: 6, preset: 'saas',
  clicks: [{ tUs: 1_000_000, ...h.fixtureClick }, { tUs: 3_900_000, x: 0.36, y: 0.62 }],
});
// Cut and sped up, on a session of its own so the first keeps the program's file.
const cutSessionId = 'session-20250303-093000';
h.makeFixtureSession(root, cutSessionId, {
  width: 1280, height: 720, fps: 30, seconds: 6, preset: 'saas',
  clicks: [{ tUs: 1_000_000, ...h.fixtureClick }, { tUs: 3_900_000, x: 0.36, y: 0.62 }],
});
// The style panel with a look picked, on a session of its own.
const styleSessionId = 'session-20250303-094500';
h.makeFixtureSession(root, styleSessionId, {
  width: 1280, height: 720, fps: 30, seconds: 6, preset: 'saas',
  clicks: [{ tUs: 1_000_000, ...h.fixtureClick }],
});
// A recording with a microphone and the system's sound, for the sound panel.
const soundSessionId = 'session-20250303-100000';
h.makeSoundFixtureSession(root, soundSessionId, {
  width: 1280, height: 720, fps: 30, seconds: 6, clicks: [{ tUs: 1_000_000, ...h.fixtureClick }],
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

    const cut = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await cut.goto(server.editorUrl(cutSessionId, lang));
    await cut.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await cut.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
    if (lang === 'en') {
      // Split at 1.5 s, 2.5 s and 4 s; delete the clip from 1.5 s; play the last at 2x.
      await cut.click('[data-testid="preview"]');
      // Each key waits for the playhead to settle where it put it: a busy machine may
      // otherwise deliver the next key before the last seek has landed.
      let atUs = 0;
      const press = async (key, times, stepUs) => {
        for (let i = 0; i < times; i++) {
          await cut.keyboard.press(key);
          atUs += stepUs;
          await cut.waitForFunction((want) => {
            const v = document.querySelector('video');
            return v.paused && !v.seeking && Math.abs(Number(document.querySelector('[data-testid="clock"]').dataset.timeUs) - want) <= 2;
          }, atUs);
        }
      };
      for (const [seconds, frames] of [[1, 15], [1, 0], [1, 15]]) {
        await press('Shift+ArrowRight', seconds, 1_000_000);
        await press('ArrowRight', frames, 1e6 / 30);
        await cut.keyboard.press('s');
      }
      await cut.waitForFunction(() => document.querySelectorAll('.clip').length === 4);
      await cut.click('.clip[data-clip-start="1500000"]');
      await cut.keyboard.press('Delete');
      await cut.waitForFunction(() => document.querySelectorAll('.clip').length === 3);
      await cut.click('.clip:last-child');
      await cut.click('[data-speed="2"]');
      await cut.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    }
    await cut.click('.clip:last-child');
    await cut.click('.clip:nth-child(2)');
    await cut.waitForTimeout(300);
    await cut.screenshot({ path: path.join(out, `editor_cut_speed_${lang}.png`) });
    await cut.keyboard.press('?');
    await cut.waitForSelector('[data-testid="keyboard-help"]');
    await cut.screenshot({ path: path.join(out, `editor_keyboard_help_${lang}.png`) });
    await cut.close();

    const styled = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await styled.goto(server.editorUrl(styleSessionId, lang));
    await styled.waitForSelector('[data-state="ready"]', { timeout: 20000 });
    await styled.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
    if (lang === 'en') {
      await styled.click('[data-gradient="sunrise"]');
      await styled.click('[data-aspect="4:5"]');
      await styled.$eval('[data-control="radius"]', (input) => {
        input.value = '40';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await styled.click('[data-look="dark"]');
      await styled.click('[data-motion="custom"]');
      await styled.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    }
    await styled.waitForTimeout(300);
    await styled.screenshot({ path: path.join(out, `editor_style_${lang}.png`) });
    // Tall enough for the whole inspector, so each panel is pictured whole.
    await styled.setViewportSize({ width: 1280, height: 1700 });
    await styled.waitForTimeout(200);
    await styled.locator('[data-testid="style-panel"]').screenshot({ path: path.join(out, `editor_style_panel_${lang}.png`) });
    await styled.locator('[data-testid="cursor-panel"]').screenshot({ path: path.join(out, `editor_cursor_panel_${lang}.png`) });
    // The zoom panel with a zoom selected and the timing for new zooms open, then the
    // export's choices.
    await styled.click('[data-segment-id="auto-1"]');
    await styled.click('[data-testid="zoom-defaults"] summary');
    await styled.waitForTimeout(200);
    await styled.locator('[data-testid="zoom-panel"]').screenshot({ path: path.join(out, `editor_zoom_panel_${lang}.png`) });
    await styled.setViewportSize({ width: 1280, height: 900 });
    await styled.click('[data-action="export"]');
    await styled.waitForSelector('[data-action="start-export"]');
    await styled.click('[data-fps="60"]');
    await styled.click('[data-quality="high"]');
    await styled.waitForTimeout(200);
    await styled.locator('.modal').screenshot({ path: path.join(out, `editor_export_choices_${lang}.png`) });
    // The same dialog with an animated GIF chosen: width, rate, looping and the estimate.
    await styled.click('[data-format="gif"]');
    await styled.click('[data-gif-width="640"]');
    await styled.click('[data-gif-fps="15"]');
    await styled.click('[data-gif-loop="forever"]');
    await styled.waitForTimeout(200);
    await styled.locator('.modal').screenshot({ path: path.join(out, `editor_export_gif_${lang}.png`) });
    await styled.close();

    // The sound panel: the system's sound turned down, the microphone muted.
    const sound = await browser.newPage({ viewport: { width: 1280, height: 1700 } });
    await sound.goto(server.editorUrl(soundSessionId, lang));
    await sound.waitForSelector('[data-testid="sound-panel"]', { timeout: 20000 });
    if (lang === 'en') {
      await sound.$eval('[data-control="sound-volume-2"]', (input) => {
        input.value = '65';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await sound.check('[data-control="sound-mute-1"]');
      await sound.waitForSelector('[data-save="saved"]', { timeout: 10000 });
    }
    await sound.waitForTimeout(200);
    await sound.locator('[data-testid="sound-panel"]').screenshot({ path: path.join(out, `editor_sound_panel_${lang}.png`) });
    await sound.setViewportSize({ width: 1280, height: 900 });
    await sound.locator('[data-testid="sound-panel"]').scrollIntoViewIfNeeded();
    await sound.waitForTimeout(200);
    await sound.screenshot({ path: path.join(out, `editor_sound_${lang}.png`) });
    await sound.close();
  }
  await appPages();
} finally {
  await browser.close();
  await server.stop();
  h.removeDir(root);
}
console.log(out);

// The app's pages, each from a state of the module.
async function appPages() {
  const token = 'feedfacefeedfacefeedfacefeedface';
  const editorAddress = new URL(server.sessions.get(sessionId));
  const sessionPath = new URL(editorAddress.searchParams.get('sessionUrl'), editorAddress).pathname;
  const fake = await startFakeAppServer({
    dist: path.resolve(h.requireEnv('VELTRANO_STUDIO_DIST')), token, state: baseState(),
    sessionsOrigin: editorAddress.origin,
  });
  const sessions = twoSessions();
  sessions[0] = { ...sessions[0], sessionId, width: 1280, height: 720, fps: 30, durationUs: 6_000_000, clickCount: 2 };
  const recording = (s, fields = {}) => {
    Object.assign(s.recorder, { isRecording: true, busy: true, ...fields });
    Object.assign(s.recorder.status, { isRecording: true, elapsedMs: 12_700, frameCount: 763, mouseEventCount: 58 });
  };
  const editing = (s, fields = {}) => {
    s.editor = { sessionId, editorUrl: editorAddress.toString(), sessionUrl: sessionPath, lastExportPath: null, leaveExportPending: false, ...fields };
  };
  const pages = [
    ['recorder', (s) => { s.sessions = sessions; }],
    ['recorder_empty_no_targets', (s) => { s.recorder.targets = []; s.recorder.selectedTargetId = null; s.app.serverAddress = '-'; }],
    ['countdown', (s) => { s.sessions = sessions; Object.assign(s.recorder, { countdown: 3, busy: true }); }],
    ['recording', (s) => { s.sessions = sessions; recording(s); }],
    ['paused', (s) => { s.sessions = sessions; recording(s, { isPaused: true }); }],
    ['stopping', (s) => { s.sessions = sessions; recording(s, { isStopping: true, stopProgress: 0.62 }); }],
    ['banners', (s, zh) => {
      s.sessions = sessions;
      s.banners = {
        notice: zh ? '已恢复 2 个在保存前意外中断的录制' : 'Recovered 2 recordings that were interrupted before they were saved',
        update: { version: '1.1.0', downloadUrl: 'https://veltrano.app/download' },
      };
    }],
    ['about', (s) => { s.app.tab = 'about'; }],
    ['about_narrow', (s) => { s.app.tab = 'about'; s.app.isPackaged = true; }, { width: 720, height: 900 }],
    ['editor', (s) => { s.sessions = sessions; editing(s, { lastExportPath: '/tmp/export-1080p.mp4' }); }],
    ['leave_export', (s, zh) => {
      s.sessions = sessions;
      editing(s, { leaveExportPending: true });
      s.banners.notice = zh
        ? '录制已保存并加入会话列表；编辑器中的导出仍在进行，因此没有切换到新录制。'
        : 'Recording saved and listed. The editor stays on the export that is still running.';
    }],
  ];
  try {
    for (const locale of ['en', 'zh']) {
      for (const [name, change, viewport = { width: 1280, height: 760 }] of pages) {
        const state = baseState();
        state.app.locale = locale;
        change(state, locale === 'zh');
        for (const key of Object.keys(state)) fake.set(key, state[key]);
        const page = await browser.newPage({ viewport });
        await page.goto(fake.appUrl());
        await page.waitForSelector('.frame');
        // The session cards with their pictures settled: the fixture session's poster made
        // through the real studio server, the other session (which it does not have) drawn
        // as the placeholder.
        await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="session-picture"]')]
          .every((e) => e.dataset.poster === 'shown' || e.dataset.poster === 'failed'), null, { timeout: 20000 });
        if (state.editor.sessionId) {
          await page.waitForSelector('.editor-body [data-state="ready"]', { timeout: 20000 });
          await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0);
        }
        await page.waitForTimeout(200);
        await page.screenshot({ path: path.join(out, `app_${name}_${locale}.png`) });
        await page.close();
      }
    }
  } finally {
    await fake.close();
  }
}
