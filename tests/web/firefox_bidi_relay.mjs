#!/usr/bin/env node
// Stands in for the Firefox binary when playwright-core drives Debian's Firefox ESR over
// WebDriver BiDi (harness.mjs, launchFirefox). Runs the real browser with the same arguments
// and passes its messages both ways, except the commands this Firefox does not know:
// playwright-core sends `emulation.setMediaFeaturesOverride` for every new context and gives
// up on "unknown command", though nothing here needs a colour scheme emulated. Those are
// answered as done, and the browser keeps its own colour scheme.
//
// Playwright reads the browser's address from its "WebDriver BiDi listening on ws://…" line
// on standard error; that line is passed on with this relay's address instead.

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const editorDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'studio', 'web');
const requireFromEditor = createRequire(path.join(editorDir, 'package.json'));
const { ws: WebSocket, wsServer: WebSocketServer } = requireFromEditor('playwright-core/lib/utilsBundle');

const answeredHere = new Set(['emulation.setMediaFeaturesOverride']);

const browser = spawn(process.env.VELTRANO_FIREFOX || '/usr/bin/firefox-esr', process.argv.slice(2), {
  stdio: ['ignore', 'inherit', 'pipe'],
});
browser.on('error', (error) => {
  process.stderr.write(`cannot start Firefox: ${error.message}\n`);
  process.exit(1);
});
browser.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => browser.kill(signal));

function relay(upstreamUrl, announce) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 1 << 30 });
  server.on('listening', () => announce(`ws://127.0.0.1:${server.address().port}`));
  server.on('connection', (client, request) => {
    const upstream = new WebSocket(new URL(request.url ?? '/', upstreamUrl).toString(), {
      perMessageDeflate: false,
      maxPayload: 1 << 30,
    });
    const waiting = [];
    upstream.on('open', () => waiting.splice(0).forEach((text) => upstream.send(text)));
    upstream.on('message', (data) => client.send(data.toString()));
    upstream.on('close', () => client.close());
    upstream.on('error', () => client.close());
    client.on('close', () => upstream.close());
    client.on('message', (data) => {
      const text = data.toString();
      let command = null;
      try {
        command = JSON.parse(text);
      } catch {
        // Not ours to judge: the browser answers it.
      }
      if (command && answeredHere.has(command.method)) {
        client.send(JSON.stringify({ type: 'success', id: command.id, result: {} }));
        return;
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else waiting.push(text);
    });
  });
}

// Standard error line by line; the address line is rewritten once the relay listens.
let pending = '';
let relaying = false;
browser.stderr.on('data', (data) => {
  pending += data.toString();
  for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
    const line = pending.slice(0, end);
    pending = pending.slice(end + 1);
    const match = relaying ? null : line.match(/^(.*WebDriver BiDi listening on )(ws:\/\/\S+)\s*$/);
    if (!match) {
      process.stderr.write(`${line}\n`);
      continue;
    }
    relaying = true;
    relay(match[2], (address) => process.stderr.write(`${match[1]}${address}\n`));
  }
});
