// The studio editor in QtWebEngine, the engine of the program's embedded web view, which is
// older than the Chromium of editor_e2e.mjs and lacks some of what that one has (pixel
// conversion in VideoFrame.copyTo, codecs as event targets, chunk durations). Against the real
// studio server serving a fixture session, the editor loads, saves an edit and its undo
// (each read back from the server), plays and exports at 720p; the exported file is checked
// as in editor_e2e.mjs. Then it splits, cuts a second out and plays the rest at twice the
// speed, and exports that, as MP4 and as an animated GIF: ffprobe finds the edited length
// and the frame counts.

import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sessionId = 'session-20250303-090507';
const fps = 30;
const seconds = 4;

const root = h.makeTempDir('veltrano-editor-webengine-');
const folder = h.makeFixtureSession(root, sessionId, {
  width: 1280, height: 720, fps, seconds, preset: 'saas', clicks: [{ tUs: 1_000_000, ...h.fixtureClick }],
});
const server = await h.startStudioServer(root);
let passed = false;
try {
  const result = h.runToEnd(h.requireEnv('VELTRANO_WEBENGINE_DRIVER'), [
    server.editorUrl(sessionId, 'en'), path.join(here, 'webengine_steps.js'), String(240 * h.timeFactor),
  ]);
  const lines = result.stdout.split('\n').filter((line) => line && !line.startsWith('console: ') && !line.startsWith('['));
  lines.forEach((line) => console.log(`     ${line.startsWith('DONE ok ') ? 'exported' : line}`));
  assert.equal(result.status, 0, `the driver ended with ${result.status}:\n${result.stdout}\n${result.stderr}`);
  const { plain, edited, gif } = JSON.parse(lines.at(-1).slice('DONE ok '.length));
  assert.equal(path.dirname(plain.savedPath), folder);
  assert.equal(plain.frames, fps * seconds);
  h.assertZoomedExport(plain.savedPath, { width: 1280, height: 720, fps, frames: fps * seconds, plainFrame: 9, zoomedFrame: 48 });
  // The edited session: one second as recorded, two at twice the speed, the cut second left out.
  assert.equal(path.dirname(edited.savedPath), folder);
  assert.notEqual(edited.savedPath, plain.savedPath);
  const stream = JSON.parse(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height,avg_frame_rate,nb_read_frames,duration', '-of', 'json', edited.savedPath])).streams[0];
  assert.deepEqual([stream.width, stream.height, stream.avg_frame_rate], [1280, 720, `${fps}/1`]);
  assert.equal(Number(stream.nb_read_frames), 2 * fps, 'two seconds of edited time');
  assert.ok(Math.abs(Number(stream.duration) - 2) < 0.05, `lasts ${stream.duration} s`);
  // The same as an animated GIF, 480 wide at 10 fps: twenty frames.
  assert.equal(path.dirname(gif.savedPath), folder);
  const gifStream = JSON.parse(h.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=codec_name,width,height,nb_read_frames', '-of', 'json', gif.savedPath])).streams[0];
  assert.deepEqual([gifStream.codec_name, gifStream.width, gifStream.height], ['gif', 480, 270]);
  assert.ok(Math.abs(Number(gifStream.nb_read_frames) - 20) <= 1, `${gifStream.nb_read_frames} GIF frames`);
  passed = true;
  console.log('ok   loads, saves an edit, plays, exports at 720p, and exports a cut and a faster range as MP4 and GIF in QtWebEngine');
} finally {
  await server.stop();
  if (passed) h.removeDir(root);
  else console.log(`FAIL fixture kept in ${root}`);
}
