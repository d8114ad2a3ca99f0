// Sound in the studio editor, in Debian's Chromium against the real studio server: a
// recording with a microphone track and a system-sound track (as the recorder writes them:
// the video, then the microphone, then the system's sound, AAC at 48 kHz stereo) is named
// in the sound panel in both languages, its levels are undone and saved, the preview's
// sound keeps to the picture through play and seek, and an export after a cut and a volume
// change carries the mixed sound where the edit puts it (decoded with ffmpeg and measured).

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as h from '../harness.mjs';

const fps = 30;
const seconds = 4;
const width = 640;
const height = 360;
const rate = 48000;
// The fixture's sound (see makeSoundFixtureSession): the microphone beeps at 880 Hz, half
// scale, from 3.0 to 3.3 s; the system's tone is 440 Hz at 0.2 from 0 to 1 s and 2 to 2.8 s.

const root = h.makeTempDir('veltrano-editor-sound-e2e-');
const clicks = [{ tUs: 1_000_000, ...h.fixtureClick }];
const soundSession = (name, { named }) => h.makeSoundFixtureSession(root, name, { width, height, fps, seconds, clicks, named });

const named = soundSession('session-20250305-090000', { named: true });
soundSession('session-20250305-090100', { named: false });
h.makeFixtureSession(root, 'session-20250305-090200', { width, height, fps, seconds, clicks });
const namedProject = path.join(named, 'project.kettu');
const namedOriginal = readFileSync(namedProject, 'utf8');

const server = await h.startStudioServer(root);
const browser = await h.launchChromium();
const { test, finish } = h.browserTests(browser, root, { width: 1280, height: 800 });

async function open(page, sessionId, lang = 'en') {
  await page.goto(server.editorUrl(sessionId, lang));
  await page.waitForSelector('[data-state="ready"]', { timeout: 20000 });
  await page.waitForFunction(() => (window.__veltranoStudio?.framesDrawn ?? 0) > 0 && document.querySelector('video').readyState >= 2);
  // The editor has looked into the recording for sound.
  await page.waitForFunction(() => Array.isArray(window.__veltranoStudio?.soundStreams));
  await page.click('[data-testid="preview"]');
}

const trackNames = (page) => page.$$eval('.sound-track .field-label', (els) => els.map((e) => e.textContent.trim()));

// Moves a volume slider to `percent` as a drag does: steps while moving, the value let go at.
async function setVolume(page, stream, percent) {
  await page.$eval(`[data-control="sound-volume-${stream}"]`, (input, value) => {
    input.value = String(value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, percent);
  await page.waitForFunction(
    ([s, p]) => document.querySelector(`[data-testid="sound-volume-${s}-value"]`)?.textContent.trim() === `${p} %`,
    [stream, percent],
  );
}

// Waits until the playing picture has moved `us` on from where it is.
async function playOn(page, us) {
  const from = Number(await page.$eval('[data-testid="clock"]', (e) => e.dataset.timeUs));
  await page.waitForFunction(([f, d]) => Number(document.querySelector('[data-testid="clock"]').dataset.timeUs) >= f + d, [from, us], { timeout: 10000 });
}

// Waits for a picture drawn while playing whose time agrees with the sound's then, within
// 60 ms (a few frames; the sound starts again at the picture beyond that).
async function expectAgreement(page) {
  await page.waitForFunction(() => {
    const drift = window.__veltranoStudio.sound.driftMs;
    return drift !== null && Math.abs(drift) < 60;
  }, null, { timeout: 5000 });
}

async function waitSaved(page) {
  await page.waitForFunction(() => document.querySelector('[data-save]')?.dataset.save === 'saving', null, { timeout: 2000 }).catch(() => {});
  // A busy machine may take a while to store it.
  await page.waitForSelector('[data-save="saved"]', { timeout: 30000 });
}

// The exported file's first sound track, its left side, at 48 kHz (both sides of the
// fixture's tones are the same).
function decodedSound(file) {
  const raw = h.run('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-af', 'pan=mono|c0=FL', '-f', 'f32le', '-ar', String(rate), '-'], { encoding: 'buffer' });
  return new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
}

function rms(samples, fromS, toS) {
  let sum = 0;
  const a = Math.round(fromS * rate);
  const b = Math.round(toS * rate);
  for (let i = a; i < b; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / (b - a));
}

try {
  await test('the panel names the recorder\'s tracks in both languages; levels are undone, redone and saved', async (page) => {
    writeFileSync(namedProject, namedOriginal);
    await open(page, 'session-20250305-090000');
    await page.waitForSelector('[data-testid="sound-panel"]');
    assert.deepEqual(await trackNames(page), ['Microphone', 'System audio']);
    assert.equal((await page.textContent('[data-testid="sound-volume-1-value"]')).trim(), '100 %');

    await setVolume(page, 2, 50);
    await page.check('[data-control="sound-mute-1"]');
    await page.waitForSelector('.sound-track.muted-track[data-sound-stream="1"]');
    await page.click('[data-testid="preview"]');
    await page.keyboard.press('Control+z');
    await page.waitForSelector('.sound-track.muted-track', { state: 'detached' });
    assert.equal((await page.textContent('[data-testid="sound-volume-2-value"]')).trim(), '50 %');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-volume-2-value"]').textContent.trim() === '100 %');
    await page.keyboard.press('Control+Shift+z');
    await page.waitForFunction(() => document.querySelector('[data-testid="sound-volume-2-value"]').textContent.trim() === '50 %');
    await waitSaved(page);
    const savedText = readFileSync(namedProject, 'utf8');
    assert.deepEqual(JSON.parse(savedText).audioMix, [{ stream: 2, volume: 0.5, muted: false }]);
    // The recorder's list is left as it was, and the levels come after the other edits.
    assert.deepEqual(JSON.parse(savedText).audioTracks, JSON.parse(namedOriginal).audioTracks);
    assert.ok(savedText.indexOf('"audioMix"') > savedText.indexOf('"trim"'));

    await page.reload();
    await page.waitForSelector('[data-testid="sound-panel"]', { timeout: 20000 });
    assert.equal((await page.textContent('[data-testid="sound-volume-2-value"]')).trim(), '50 %');

    await open(page, 'session-20250305-090000', 'zh');
    await page.waitForSelector('[data-testid="sound-panel"]');
    assert.deepEqual(await trackNames(page), ['麦克风', '系统声音']);
    assert.equal((await page.textContent('.sound-panel h2')).trim(), '声音');
  });

  await test('a recording without the recorder\'s list shows its streams by number; one without sound shows no panel', async (page) => {
    await open(page, 'session-20250305-090100');
    await page.waitForSelector('[data-testid="sound-panel"]');
    assert.deepEqual(await trackNames(page), ['Audio 1', 'Audio 2']);
    assert.deepEqual(await page.$$eval('[data-sound-stream]', (els) => els.map((e) => Number(e.dataset.soundStream))), [1, 2]);

    await open(page, 'session-20250305-090200');
    assert.deepEqual(await page.evaluate(() => window.__veltranoStudio.soundStreams), []);
    assert.equal(await page.$('[data-testid="sound-panel"]'), null);
    assert.equal(await page.$$eval('.panel', (els) => els.length) > 0, true);
  });

  await test('the sound keeps to the picture through play, seek and pause', async (page) => {
    writeFileSync(namedProject, namedOriginal);
    await open(page, 'session-20250305-090000');
    await page.waitForSelector('[data-testid="sound-panel"]');
    const sound = () => page.evaluate(() => ({ ...window.__veltranoStudio.sound, playing: window.__veltranoStudio.playing }));

    await page.keyboard.press('l');
    await page.waitForFunction(() => {
      const s = window.__veltranoStudio.sound;
      return s.chunks >= 4 && s.driftMs !== null;
    }, null, { timeout: 10000 });
    // Played from the start: the sound began where the picture was, and in a second of
    // playing it kept to the picture. Pictures a busy machine held up may have made it
    // start again a few times; sound placed wrongly against the picture would start again
    // each time its first chunk is heard, ten times a second or more.
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="clock"]').dataset.timeUs) > 1_300_000, null, { timeout: 10000 });
    let now = await sound();
    assert.ok(now.resyncs <= 4, `kept to the picture: ${JSON.stringify(now)}`);
    assert.ok(now.starts - now.resyncs === 1, `started once by playing: ${JSON.stringify(now)}`);
    await expectAgreement(page);

    // J pauses a second back, L plays on: the sound starts again where the picture is.
    await page.keyboard.press('j');
    await page.waitForFunction(() => {
      const v = document.querySelector('video');
      return v.paused && !v.seeking && window.__veltranoStudio.sound.driftMs === null;
    });
    const pausedAt = Number(await page.$eval('[data-testid="clock"]', (e) => e.dataset.timeUs));
    await page.keyboard.press('l');
    await page.waitForFunction((before) => window.__veltranoStudio.sound.starts > before, now.starts);
    now = await sound();
    assert.ok(Math.abs(now.startedFromUs - pausedAt) < 1e6 / fps, `started at the playhead: ${now.startedFromUs} vs ${pausedAt}`);
    assert.ok(now.startedAtUs > now.startedFromUs, 'its first frame is the one due when it is heard');
    await playOn(page, 500_000);
    await expectAgreement(page);

    // A seek while playing (a second back with Shift+←): the sound follows the picture there.
    now = await sound();
    const before = now.resyncs;
    await page.keyboard.press('Shift+ArrowLeft');
    await page.waitForFunction((n) => window.__veltranoStudio.sound.resyncs > n, before);
    await playOn(page, 500_000);
    await expectAgreement(page);
    now = await sound();
    assert.ok(now.resyncs - before <= 4, `the seek started the sound again, and then it kept to the picture: ${JSON.stringify(now)}`);

    // A level changed while playing is heard from where the picture is then.
    const byPlaying = now.starts - now.resyncs;
    await setVolume(page, 2, 80);
    await page.waitForFunction((n) => {
      const s = window.__veltranoStudio.sound;
      return s.starts - s.resyncs > n;
    }, byPlaying);
    await expectAgreement(page);

    await page.keyboard.press('k');
    await page.waitForFunction(() => window.__veltranoStudio.sound.driftMs === null && !window.__veltranoStudio.playing);
  });

  await test('the sound keeps to the picture across a cut and a sped-up span while playing', async (page) => {
    writeFileSync(namedProject, namedOriginal.replace(/\n}\s*$/, ',\n  "cuts": [\n    {\n      "startUs": 800000,\n      "endUs": 1500000\n    }\n  ],\n  "speeds": [\n    {\n      "startUs": 2000000,\n      "endUs": 3000000,\n      "factor": 1.5\n    }\n  ]\n}\n'));
    await open(page, 'session-20250305-090000');
    await page.waitForSelector('[data-testid="sound-panel"]');
    await page.keyboard.press('l');
    // Past the cut (0.8 s of the timeline) and into the sped-up span (1.3 s on).
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="clock"]').dataset.timeUs) > 1_600_000, null, { timeout: 15000 });
    await expectAgreement(page);
    const now = await page.evaluate(() => window.__veltranoStudio.sound);
    console.log(`     across a cut and a sped-up span: ${now.resyncs} catch-ups, last drift ${now.driftMs?.toFixed(1)} ms`);
    assert.equal(now.starts - now.resyncs, 1, 'started once by playing');
    assert.ok(now.resyncs <= 4, `kept to the picture: ${JSON.stringify(now)}`);
    await page.keyboard.press('k');
  });

  await test('an export after a cut and a volume change carries the mix where the edit puts it', async (page) => {
    writeFileSync(namedProject, namedOriginal);
    await open(page, 'session-20250305-090000');
    await page.waitForSelector('[data-testid="sound-panel"]');
    // Cut 1 s to 2 s of the recording: the beep at 3 s is heard at 2 s.
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('s');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('s');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 3);
    await page.click('.clip[data-clip-start="1000000"]');
    await page.waitForSelector('.selected-clip[data-clip-start="1000000"]');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid="clock"]').dataset.durationUs) === 3_000_000);
    await setVolume(page, 2, 50);

    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    await page.click('[data-resolution="source"]');
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    const file = (await page.textContent('[data-testid="saved-path"]')).trim();

    const probe = JSON.parse(h.run('ffprobe', ['-v', 'error', '-show_entries', 'stream=index,codec_type,codec_name,sample_rate,channels,duration', '-of', 'json', file]));
    assert.deepEqual(probe.streams.map((s) => s.codec_type), ['video', 'audio']);
    const [video, audio] = probe.streams;
    assert.ok(['aac', 'opus'].includes(audio.codec_name), audio.codec_name);
    assert.equal(Number(audio.sample_rate), rate);
    assert.equal(audio.channels, 2);
    assert.ok(Math.abs(Number(video.duration) - 3) < 0.05, `video lasts ${video.duration} s`);
    assert.ok(Math.abs(Number(audio.duration) - Number(video.duration)) < 0.05, `sound ${audio.duration} s against video ${video.duration} s`);

    const samples = decodedSound(file);
    // The beep's onset: the first loud sample after the system's tone has stopped (1.8 s).
    let onset = -1;
    for (let i = Math.round(1.85 * rate); i < samples.length; i++) {
      if (Math.abs(samples[i]) > 0.1) {
        onset = i / rate;
        break;
      }
    }
    console.log(`     beep onset ${onset.toFixed(4)} s; sound ${audio.codec_name} ${audio.duration} s, video ${video.duration} s`);
    assert.ok(Math.abs(onset - 2.0) < 0.02, `the beep starts at ${onset} s`);
    const beep = rms(samples, 2.05, 2.25);
    assert.ok(Math.abs(beep - 0.5 / Math.SQRT2) < 0.05, `the microphone as recorded: ${beep}`);
    // The system's tone at half its volume, before and after the cut.
    for (const [a, b] of [[0.2, 0.8], [1.1, 1.7]]) {
      const level = rms(samples, a, b);
      const expected = (0.5 * 0.2) / Math.SQRT2;
      assert.ok(Math.abs(level - expected) < expected * 0.15, `system at half from ${a} s: ${level}, expected ${expected}`);
    }
    assert.ok(rms(samples, 2.4, 2.9) < 0.005, 'silence after the beep');
  });

  await test('a span played at 1.5 times the speed keeps its pitch and its place in the export', async (page) => {
    // The last two seconds at 1.5 times the speed, as the editor saves it: the system's
    // tone (2 to 2.8 s) plays from 2 s of the export, the beep (3 s) from 2 + 1/1.5 s.
    writeFileSync(namedProject, namedOriginal.replace(/\n}\s*$/, ',\n  "speeds": [\n    {\n      "startUs": 2000000,\n      "endUs": 4000000,\n      "factor": 1.5\n    }\n  ]\n}\n'));
    await open(page, 'session-20250305-090000');
    await page.waitForSelector('[data-testid="sound-panel"]');
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    await page.click('[data-resolution="source"]');
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    const file = (await page.textContent('[data-testid="saved-path"]')).trim();
    const probe = JSON.parse(h.run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,duration', '-of', 'json', file]));
    const [video, audio] = probe.streams;
    assert.equal(audio.codec_type, 'audio');
    assert.ok(Math.abs(Number(video.duration) - (2 + 2 / 1.5)) < 0.05, `video lasts ${video.duration} s`);
    assert.ok(Math.abs(Number(audio.duration) - Number(video.duration)) < 0.05, `sound ${audio.duration} s against video ${video.duration} s`);

    const samples = decodedSound(file);
    // The tone's frequency by its rising zero crossings: 440 Hz, not 660.
    const crossings = [];
    for (let i = Math.round(2.1 * rate); i < Math.round(2.45 * rate); i++) {
      if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i - samples[i] / (samples[i] - samples[i - 1]));
    }
    const hz = ((crossings.length - 1) * rate) / (crossings.at(-1) - crossings[0]);
    assert.ok(Math.abs(hz - 440) < 440 * 0.02, `the tone at ${hz} Hz`);
    const tone = rms(samples, 2.1, 2.45);
    assert.ok(Math.abs(tone - 0.2 / Math.SQRT2) < 0.03, `the tone as loud as recorded: ${tone}`);
    let onset = -1;
    for (let i = Math.round(2.58 * rate); i < samples.length; i++) {
      if (Math.abs(samples[i]) > 0.1) {
        onset = i / rate;
        break;
      }
    }
    console.log(`     stretched: tone ${hz.toFixed(1)} Hz, beep onset ${onset.toFixed(4)} s`);
    assert.ok(Math.abs(onset - (2 + 1 / 1.5)) < 0.02, `the beep starts at ${onset} s`);
  });

  await test('with every track muted the export has no sound track', async (page) => {
    writeFileSync(namedProject, namedOriginal);
    await open(page, 'session-20250305-090000');
    await page.waitForSelector('[data-testid="sound-panel"]');
    await page.check('[data-control="sound-mute-1"]');
    await page.check('[data-control="sound-mute-2"]');
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-action="start-export"]:not([disabled])');
    await page.click('[data-action="start-export"]');
    await page.waitForSelector('[data-testid="saved-path"]', { timeout: 180000 });
    const file = (await page.textContent('[data-testid="saved-path"]')).trim();
    const probe = JSON.parse(h.run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'json', file]));
    assert.deepEqual(probe.streams.map((s) => s.codec_type), ['video']);
  });
} finally {
  await browser.close();
  await server.stop();
}
finish();
