// The app's pages in QtWebEngine, the engine of the program's embedded web view on Linux,
// which is older than Debian's Chromium: against the fake module server, the recorder is
// drawn from the state with each session's picture made in this engine or its placeholder,
// its controls send their intents, the About pane follows the state and lays its feature
// cards side by side in a 1280 px window.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from '../harness.mjs';
import { baseState, startFakeAppServer, twoSessions } from '../fake_app_server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const token = '00112233445566778899aabbccddeeff';
// The first session is a real one on the real studio server, which the fake passes the
// session routes on to: its card's picture is made in this engine (decoded with its WebCodecs,
// encoded by its canvas) and stored there. The second is on no server: its card shows the
// placeholder.
const root = h.makeTempDir('veltrano-app-pages-webengine-');
const realId = 'session-20261203-141500';
h.makeFixtureSession(root, realId, { width: 640, height: 360, fps: 30, seconds: 2, clicks: [{ tUs: 500000, ...h.fixtureClick }] });
const studio = await h.startStudioServer(root);
const state = baseState();
state.sessions = twoSessions();
Object.assign(state.recorder, { isRecording: true, busy: true });
const server = await startFakeAppServer({
  dist: path.resolve(h.requireEnv('VELTRANO_STUDIO_DIST')), token, state, sessionsOrigin: new URL(studio.sessions.get(realId)).origin,
});

// The module's part: the page asks for About, the state says so.
server.waitForIntent('setTab', { timeoutMs: 240_000 * h.timeFactor }).then(() => server.patch('app', { tab: 'about' }), () => {});

let passed = false;
try {
  const driver = spawn(h.requireEnv('VELTRANO_WEBENGINE_DRIVER'), [
    server.appUrl(), path.join(here, 'app_pages_webengine_steps.js'), String(120 * h.timeFactor),
  ]);
  let stdout = '';
  driver.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  driver.stderr.resume();
  const status = await new Promise((resolve) => driver.once('exit', resolve));
  const lines = stdout.split('\n').filter((line) => line && !line.startsWith('['));
  lines.filter((line) => !line.startsWith('console: ')).forEach((line) => console.log(`     ${line}`));
  assert.equal(status, 0, `the driver ended with ${status}:\n${stdout}`);
  const seen = JSON.parse(lines.filter((line) => line.startsWith('DONE ok ')).at(-1).slice('DONE ok '.length));
  assert.equal(seen.stateLine, '● Recording');
  assert.deepEqual(seen.pictures, ['shown', 'failed'], `the real session's picture shown, the other's placeholder: ${seen.pictureTitles.join(' | ')}`);
  assert.deepEqual(seen.pictureSize, [320, 180]);
  const posters = readdirSync(path.join(root, realId)).filter((name) => name.startsWith('poster'));
  assert.equal(posters.length, 1, `one poster stored (${posters})`);
  assert.ok(['poster.webp', 'poster.jpg'].includes(posters[0]));
  assert.equal(seen.columnWidth, 980);
  assert.equal(seen.sideBySide, true, 'feature cards side by side');
  assert.deepEqual(server.rejected, []);
  const names = server.intents.map((i) => i.intent);
  assert.deepEqual(names.filter((n) => n === 'pageReady'), ['pageReady']);
  const copy = server.intents.find((i) => i.intent === 'copyPath');
  assert.ok(copy, `copyPath sent: ${JSON.stringify(server.intents)}`);
  assert.equal(copy.sessionId, 'session-20261201-093000');
  assert.equal(typeof copy.copied, 'boolean');
  assert.deepEqual(server.intents.find((i) => i.intent === 'setTab'), { intent: 'setTab', tab: 'about' });
  passed = true;
  console.log(`ok   the app's pages draw and send their intents in QtWebEngine (clipboard ${copy.copied ? 'took' : 'refused'} the path)`);
} finally {
  await server.close();
  await studio.stop();
  if (passed) h.removeDir(root);
  if (!passed) console.log('FAIL');
}
