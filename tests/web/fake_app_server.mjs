// A stand-in for the UI module behind the app's pages, for the page tests and screenshots:
// it serves the built web app, streams a state the test scripts (a full snapshot on each
// connect, then each key the test changes), and records the intents the page sends. It
// checks the token and each intent's fields as the app API states them, so a page that
// sends a wrong field is caught here. Requests for the editor's sessions can be passed on
// to a real studio server.

import { createReadStream, existsSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
};

const linkNames = ['website', 'webStudio', 'features', 'download', 'terms', 'privacy', 'support',
  'updateDownload', 'editorInBrowser', 'installWebview'];
const isInt = (v) => Number.isInteger(v);
const isBool = (v) => typeof v === 'boolean';
const isString = (v) => typeof v === 'string';
const oneOf = (...values) => (v) => values.includes(v);

// Each intent's fields: name -> [check, what the error names when it fails].
const intentFields = {
  selectTarget: { id: [isInt, 'expected an integer'] },
  setPreset: { preset: [oneOf('saas', 'app', 'game'), 'expected "saas", "app" or "game"'] },
  setFps: { fps: [oneOf(30, 60), 'expected 30 or 60'] },
  setCountdownEnabled: { on: [isBool, 'expected a boolean'] },
  setHideToTrayWhileRecording: { on: [isBool, 'expected a boolean'] },
  setOpenEditorWhenDone: { on: [isBool, 'expected a boolean'] },
  setTab: { tab: [oneOf('workbench', 'about'), 'expected "workbench" or "about"'] },
  setLocale: { locale: [oneOf('en', 'zh'), 'expected "en" or "zh"'] },
  openSession: { sessionId: [isString, 'expected a string'] },
  answerLeaveExport: { leave: [isBool, 'expected a boolean'] },
  copyPath: { sessionId: [isString, 'expected a string'], copied: [isBool, 'expected a boolean'] },
  openFolder: { sessionId: [isString, 'expected a string'] },
  openLink: { link: [oneOf(...linkNames), 'expected a link name'] },
};
for (const name of ['refreshTargets', 'startRecording', 'cancelCountdown', 'togglePause', 'stopRecording',
  'dismissNotice', 'dismissUpdate', 'closeEditor', 'minimizeToTray', 'revealExport', 'pageReady']) {
  intentFields[name] = {};
}

// Gives the problem with an intent's body, or null when the app API accepts it.
export function intentProblem(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return 'body is not a JSON object';
  if (!('intent' in body)) return 'missing field: intent';
  if (typeof body.intent !== 'string') return 'field intent: expected a string';
  const fields = intentFields[body.intent];
  if (!fields) return `unknown intent: ${body.intent}`;
  for (const [name, [check, expected]] of Object.entries(fields)) {
    if (!(name in body)) return `missing field: ${name}`;
    if (!check(body[name])) return `field ${name}: ${expected}`;
  }
  for (const name of Object.keys(body)) {
    if (name !== 'intent' && !(name in fields)) return `unexpected field: ${name}`;
  }
  return null;
}

function json(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(value));
}

export async function startFakeAppServer({ dist, token, state, sessionsOrigin = null }) {
  const current = structuredClone(state);
  const streams = new Set();
  const intents = [];
  const rejected = [];
  const waiters = [];

  const event = (key) => `event: ${key}\ndata: ${JSON.stringify(current[key])}\n\n`;

  function serveFile(req, res, pathname) {
    const relative = decodeURIComponent(pathname === '/' ? '/index.html' : pathname);
    const file = path.join(dist, path.normalize(relative).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) {
      json(res, 404, { error: 'not found' });
      return;
    }
    res.writeHead(200, { 'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  }

  function proxy(req, res) {
    const target = new URL(req.url, sessionsOrigin);
    const headers = { ...req.headers, host: target.host };
    delete headers.origin;
    delete headers.referer;
    const upstream = http.request(target, { method: req.method, headers }, (reply) => {
      res.writeHead(reply.statusCode ?? 502, reply.headers);
      reply.pipe(res);
    });
    upstream.on('error', (error) => json(res, 502, { error: String(error) }));
    req.pipe(upstream);
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/api/app/events') {
      if (url.searchParams.get('token') !== token) return json(res, 403, { error: 'app token missing or wrong' });
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      for (const key of Object.keys(current)) res.write(event(key));
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (url.pathname === '/api/app/intent') {
      if (req.method !== 'POST') return json(res, 405, { error: 'method not allowed' });
      if (req.headers['x-veltrano-token'] !== token) return json(res, 403, { error: 'app token missing or wrong' });
      let text = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (text += chunk));
      req.on('end', () => {
        let body;
        try {
          body = JSON.parse(text);
        } catch {
          body = undefined;
        }
        const problem = intentProblem(body);
        if (problem) {
          rejected.push({ text, problem });
          return json(res, 400, { error: problem });
        }
        intents.push(body);
        for (const waiter of [...waiters]) waiter();
        res.writeHead(204);
        res.end();
      });
      return;
    }
    if (sessionsOrigin && url.pathname.startsWith('/api/sessions/')) return proxy(req, res);
    if (req.method !== 'GET' && req.method !== 'HEAD') return json(res, 405, { error: 'method not allowed' });
    return serveFile(req, res, url.pathname);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;

  return {
    port,
    intents,
    rejected,
    state: current,
    appUrl(withToken = token) {
      return `http://127.0.0.1:${port}/index.html#token=${withToken}`;
    },
    // Replaces a key's whole value and sends it to every open stream.
    set(key, value) {
      current[key] = structuredClone(value);
      for (const res of streams) res.write(event(key));
    },
    // Changes some fields of a key's value.
    patch(key, fields) {
      this.set(key, { ...current[key], ...fields });
    },
    openStreams() {
      return streams.size;
    },
    // Ends every open stream, as a module restarting its server would.
    dropStreams() {
      for (const res of streams) res.destroy();
      streams.clear();
    },
    clearIntents() {
      intents.length = 0;
      rejected.length = 0;
    },
    // The first recorded intent named `name` (after `from`), waiting for it if need be.
    async waitForIntent(name, { from = 0, timeoutMs = 10000 } = {}) {
      const find = () => intents.slice(from).find((i) => i.intent === name);
      if (find()) return find();
      return await new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          reject(new Error(`no "${name}" intent; got ${JSON.stringify(intents.slice(from))}, refused ${JSON.stringify(rejected)}`));
        }, timeoutMs);
        const check = () => {
          const found = find();
          if (!found) return;
          clearTimeout(timer);
          waiters.splice(waiters.indexOf(check), 1);
          resolve(found);
        };
        waiters.push(check);
      });
    },
    async close() {
      for (const res of streams) res.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A state of the module to start from: idle with two monitors and two windows, no sessions,
// English, the workbench tab. Tests change what their case needs.
export function baseState() {
  return {
    app: {
      version: '1.0.6',
      locale: 'en',
      tab: 'workbench',
      isPackaged: false,
      links: {
        website: 'https://veltrano.app/', webStudio: 'https://studio.veltrano.app/?lang=en',
        features: 'https://veltrano.app/features', download: 'https://veltrano.app/download',
        terms: 'https://veltrano.app/terms', privacy: 'https://veltrano.app/privacy',
        support: 'mailto:support@veltrano.app',
      },
      websiteDomain: 'veltrano.app',
      supportMail: 'support@veltrano.app',
      rootDir: '/home/ada/Documents/Quorvel',
      serverAddress: '127.0.0.1:42377',
      recoveredCount: 0,
    },
    recorder: {
      targets: [
        { type: 'window', id: 301, title: 'Terminal — bash', width: 1100, height: 700 },
        { type: 'monitor', id: 1, title: 'Display 1 (Primary)', width: 1920, height: 1080 },
        { type: 'browser-tab', id: 302, title: 'Docs', width: 1280, height: 800 },
        { type: 'monitor', id: 2, title: 'Display 2', width: 2560, height: 1440 },
      ],
      selectedTargetId: 1,
      loadingTargets: false,
      preset: 'saas',
      fps: 60,
      countdownEnabled: true,
      hideToTrayWhileRecording: false,
      openEditorWhenDone: true,
      isRecording: false,
      isPaused: false,
      isStopping: false,
      stopProgress: -1,
      countdown: 0,
      busy: false,
      status: {
        isRecording: false, isPaused: false, elapsedMs: 0, frameCount: 0, mouseEventCount: 0,
        backend: 'xshm', lastError: null, lastErrorCode: null,
      },
      sound: {
        listed: true, loadingInputs: false, serverAvailable: true, inputsError: '',
        microphones: [
          { id: 'alsa_input.pci-0000_00_1f.3.analog-stereo', name: 'Built-in Audio Analog Stereo', isDefault: true },
          { id: 'alsa_input.usb-headset', name: 'USB Headset', isDefault: false },
        ],
        microphone: true, microphoneId: '', microphoneName: '', microphoneMissing: false,
        systemAudio: false, sources: [],
      },
    },
    banners: { notice: null, update: null },
    sessions: [],
    editor: { sessionId: null, editorUrl: null, sessionUrl: null, lastExportPath: null, leaveExportPending: false },
  };
}

// Two recorded sessions, newest first.
export function twoSessions(root = '/home/ada/Documents/Quorvel') {
  return [
    {
      sessionId: 'session-20261203-141500', sessionDir: `${root}/session-20261203-141500`,
      videoPath: `${root}/session-20261203-141500/recording.mp4`,
      kettuPath: `${root}/session-20261203-141500/project.kettu`,
      width: 1920, height: 1080, fps: 60, durationUs: 65_432_999, clickCount: 4, zoomSegmentCount: 3,
      backend: 'xshm', createdAtMs: 1_796_300_100_000, recovered: false,
    },
    {
      sessionId: 'session-20261201-093000', sessionDir: `${root}/session-20261201-093000`,
      videoPath: `${root}/session-20261201-093000/recording.mp4`,
      kettuPath: `${root}/session-20261201-093000/project.kettu`,
      width: 1280, height: 720, fps: 30, durationUs: 1_085_400_000, clickCount: 1, zoomSegmentCount: 1,
      backend: 'xgetimage', createdAtMs: 1_796_100_000_000, recovered: true,
    },
  ];
}
