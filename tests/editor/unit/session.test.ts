import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseProject, serializeProject } from '../../../studio/editor/src/project';
import {
  EditSaver,
  SessionLoadError,
  fingerprint,
  loadProject,
  localKey,
  sessionAddress,
  startingEdits,
  type KeyValueStore,
  type SaveOutcome,
} from '../../../studio/editor/src/session';

const goldenText = readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8');
const address = sessionAddress('http://127.0.0.1:5000/api/sessions/session-1/');

class MemoryStore implements KeyValueStore {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

// A studio server in memory: GET serves the file, PUT replaces it when `acceptsPut`, and
// otherwise answers like a server without the route (its start page, status 200).
function fakeServer(acceptsPut: boolean) {
  const state = { text: goldenText, puts: 0 };
  const fetchImpl = (async (url: string, init?: RequestInit) => {
    expect(url).toBe(address.projectUrl);
    if (init?.method === 'PUT') {
      state.puts++;
      if (!acceptsPut) return new Response('<!doctype html>', { status: 200, headers: { 'Content-Type': 'text/html' } });
      state.text = String(init.body);
      return new Response(null, { status: 204 });
    }
    return new Response(state.text, { status: 200 });
  }) as typeof fetch;
  return { state, fetchImpl };
}

async function saveOnce(acceptsPut: boolean, store: KeyValueStore) {
  const server = fakeServer(acceptsPut);
  const loaded = await loadProject(address, server.fetchImpl);
  const outcomes: SaveOutcome[] = [];
  const saver = new EditSaver(address, loaded.project, loaded, store, (o) => outcomes.push(o), server.fetchImpl);
  const edits = { zoomSegments: loaded.project.zoomSegments.slice(1), trimStartUs: 100_000, trimEndUs: 4_000_000 };
  await saver.save(edits);
  return { server, outcomes, edits };
}

describe('loading a session', () => {
  it('strips a final slash from the session address', () => {
    expect(address.videoUrl).toBe('http://127.0.0.1:5000/api/sessions/session-1/recording.mp4');
  });

  it.each([
    [new Response('Session not found', { status: 404 }), 'notFound'],
    [new Response('{"version": 1', { status: 200 }), 'projectUnreadable'],
    [new Response('Server error: disk', { status: 500 }), 'network'],
  ])('tells what went wrong (%#)', async (response, failure) => {
    const error = await loadProject(address, (async () => response) as unknown as typeof fetch).catch((e) => e);
    expect(error).toBeInstanceOf(SessionLoadError);
    expect(error.failure).toBe(failure);
  });
});

describe('keeping edits', () => {
  it('saves to the server when it takes the file, and starts from it next time', async () => {
    const store = new MemoryStore();
    const { server, outcomes, edits } = await saveOnce(true, store);
    expect(outcomes).toEqual(['server']);
    expect(parseProject(server.state.text).zoomSegments.map((z) => z.id)).toEqual(['auto-2']);
    const reloaded = await loadProject(address, server.fetchImpl);
    expect(startingEdits(reloaded, store, address)).toEqual(edits);
  });

  it('keeps the edits in the browser when the server has no such route', async () => {
    const store = new MemoryStore();
    const { server, outcomes, edits } = await saveOnce(false, store);
    expect(outcomes).toEqual(['local']);
    expect(server.state.text).toBe(goldenText);
    const reloaded = await loadProject(address, server.fetchImpl);
    expect(startingEdits(reloaded, store, address)).toEqual(edits);
  });

  it('lets the server win once its file changed after the local copy was made', async () => {
    const store = new MemoryStore();
    const { server } = await saveOnce(false, store);
    const changed = parseProject(goldenText);
    changed.zoomSegments = [];
    server.state.text = serializeProject(changed);
    const reloaded = await loadProject(address, server.fetchImpl);
    expect(startingEdits(reloaded, store, address).zoomSegments).toEqual([]);
    expect(startingEdits(reloaded, store, address).trimStartUs).toBe(0);
  });

  it('ignores a damaged local copy', async () => {
    const server = fakeServer(false);
    const loaded = await loadProject(address, server.fetchImpl);
    const store = new MemoryStore();
    for (const text of ['not json', JSON.stringify({ version: 1, baseFingerprint: loaded.serverFingerprint, zoomSegments: [{ id: 3 }] })]) {
      store.setItem(localKey(address), text);
      expect(startingEdits(loaded, store, address).zoomSegments).toEqual(loaded.project.zoomSegments);
    }
  });

  it('fingerprints the content, not the layout', () => {
    const project = parseProject(goldenText);
    const compact = parseProject(JSON.stringify(JSON.parse(goldenText)));
    expect(fingerprint(compact)).toBe(fingerprint(project));
    expect(fingerprint({ ...project, zoomSegments: [] })).not.toBe(fingerprint(project));
  });
});
