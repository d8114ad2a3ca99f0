// Starts app_harness (the real workflow and studio server over a scripted host) and reads
// what it reports: the page's address, every host call, the workflow's log, each pageReady.
// Also reads the app API directly, the way the page does: the state stream's snapshot and
// the intent route.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createInterface } from 'node:readline';
import * as h from './harness.mjs';

// The site's addresses the harness resolves its links against, so that the expected address
// of each link is known here without asking the module.
export const testSettings = {
  VELTRANO_WEBSITE_URL: 'https://site.test',
  VELTRANO_WEB_STUDIO_URL: 'https://studio.site.test',
  VELTRANO_SUPPORT_EMAIL: 'help@site.test',
};

export async function startHarness({ root, locale = 'en', countdownStepMs = null }) {
  const args = ['--root', root, '--dist', h.requireEnv('VELTRANO_STUDIO_DIST'), '--locale', locale];
  if (countdownStepMs !== null) args.push('--countdown-step-ms', String(countdownStepMs));
  const child = spawn(h.requireEnv('VELTRANO_APP_HARNESS'), args, {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...testSettings },
  });
  const lines = [];
  const waiters = new Set();
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  createInterface({ input: child.stdout }).on('line', (text) => {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      line = { event: 'unreadable', text };
    }
    lines.push(line);
    for (const waiter of [...waiters]) waiter();
  });

  // Resolves with the first line at or after `from` that `match` accepts.
  const waitForLine = (match, { from = 0, what = 'a line', timeoutMs = 15000 } = {}) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const found = lines.slice(from).find(match);
        if (!found) return false;
        waiters.delete(check);
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`no ${what} from the harness; it said:\n${lines.slice(from).map((l) => JSON.stringify(l)).join('\n')}`));
      }, timeoutMs * h.timeFactor);
      if (!check()) waiters.add(check);
    });

  const listening = await Promise.race([
    waitForLine((l) => l.event === 'listening', { what: 'listening line', timeoutMs: 30000 }),
    exited.then(({ code }) => { throw new Error(`app_harness exited with ${code} before listening`); }),
  ]);
  const port = listening.port;
  const token = listening.token;

  const harness = {
    root,
    port,
    token,
    lines,
    appUrl: listening.appUrl,
    origin: `http://127.0.0.1:${port}`,
    mark: () => lines.length,
    calls: (method, from = 0) => lines.slice(from).filter((l) => l.event === 'hostCall' && l.method === method),
    pageReadyCount: () => lines.filter((l) => l.event === 'pageReady').length,
    waitForCall: (method, { from = 0, where = () => true } = {}) =>
      waitForLine((l) => l.event === 'hostCall' && l.method === method && where(l.arguments), { from, what: `host call ${method}` }),
    waitForPageReady: ({ from = 0 } = {}) => waitForLine((l) => l.event === 'pageReady', { from, what: 'pageReady' }),
    // Sends a desktop action from the host, as its tray menu or a hotkey does, and waits for
    // the module's answer.
    async action(name) {
      const from = lines.length;
      child.stdin.write(`action ${name}\n`);
      const answered = await waitForLine((l) => l.event === 'actionAnswered' && l.action === name, { from, what: `answer to ${name}` });
      assert.equal(answered.reply, 'success', `the module took ${name}`);
    },
    // Runs the request through the server without a browser: no Origin, as another local
    // program would send it.
    request: (method, pathAndQuery, { headers = {}, body = null } = {}) =>
      new Promise((resolve, reject) => {
        const request = http.request({ host: '127.0.0.1', port, method, path: pathAndQuery, headers }, (response) => {
          let text = '';
          response.setEncoding('utf8');
          response.on('data', (chunk) => { text += chunk; });
          response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, text }));
        });
        request.on('error', reject);
        if (body !== null) request.write(body);
        request.end();
      }),
    intent: (body, tokenToSend = token) => harness.request('POST', '/api/app/intent', {
      headers: { 'Content-Type': 'application/json', ...(tokenToSend === null ? {} : { 'X-Veltrano-Token': tokenToSend }) },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    }),
    // The whole state as the stream's snapshot gives it on connect: one event per key.
    snapshot: () => readSnapshot(port, token),
    // Ends the harness as its driver would: stdin closed, or SIGTERM with `signal`.
    async stop({ signal = false } = {}) {
      if (signal) child.kill('SIGTERM');
      else child.stdin.end();
      const ended = await exited;
      assert.equal(ended.signal, null, 'app_harness ended by itself');
      assert.equal(ended.code, 0, 'app_harness ended cleanly');
      assert.equal(lines.at(-1)?.event, 'ended');
    },
    kill() {
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
  return harness;
}

const stateKeys = ['app', 'recorder', 'banners', 'sessions', 'editor'];

function readSnapshot(port, token) {
  return new Promise((resolve, reject) => {
    const state = {};
    const request = http.get({ host: '127.0.0.1', port, path: `/api/app/events?token=${token}` }, (response) => {
      if (response.statusCode !== 200) {
        reject(new Error(`state stream answered ${response.statusCode}`));
        response.resume();
        return;
      }
      let buffer = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        buffer += chunk;
        for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const key = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (key && data !== undefined) state[key] = JSON.parse(data);
        }
        if (stateKeys.every((key) => key in state)) {
          request.destroy();
          resolve(state);
        }
      });
      response.on('error', () => {});
    });
    request.on('error', (error) => {
      if (!stateKeys.every((key) => key in state)) reject(error);
    });
  });
}
