import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseProject, serializeProject } from '../../../studio/web/src/project';
import type { Edits } from '../../../studio/web/src/render';
import {
  EditSaver,
  SessionLoadError,
  defaultEdits,
  loadProject,
  sessionAddress,
  type SaveState,
} from '../../../studio/web/src/session';

const goldenText = readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8');
const address = sessionAddress('http://127.0.0.1:5000/api/sessions/session-1/');

interface SentRequest {
  method: string;
  ifMatch: string | null;
  keepalive: boolean;
  body: Record<string, unknown>;
}

// A studio server in memory that keeps versions the way the real one does: GET gives the
// file with its version, a PATCH naming the current version applies the edits document
// and moves the version on, one naming an older version gets 412. `answer` replaces the
// reply to the next PATCHes (a failure); `gate` holds a PATCH until it is opened.
function fakeServer() {
  const state = {
    text: goldenText,
    version: 1,
    sent: [] as SentRequest[],
    answer: null as (() => Response | Promise<Response>) | null,
    gate: null as Promise<void> | null,
  };
  const fetchImpl = (async (url: string, init?: RequestInit) => {
    expect(url).toBe(address.projectUrl);
    if (init?.method !== 'PATCH') {
      return new Response(state.text, { status: 200, headers: { ETag: `"v${state.version}"` } });
    }
    const headers = new Headers(init.headers);
    const body = JSON.parse(String(init.body)) as Record<string, unknown>;
    state.sent.push({ method: init.method, ifMatch: headers.get('If-Match'), keepalive: !!init.keepalive, body });
    if (state.gate) await state.gate;
    if (state.answer) return state.answer();
    if (headers.get('If-Match') !== `"v${state.version}"`) return new Response('Precondition failed', { status: 412 });
    state.text = serializeProject({ ...parseProject(state.text), ...(body as object) });
    state.version++;
    return new Response(null, { status: 204, headers: { ETag: `"v${state.version}"` } });
  }) as typeof fetch;
  return { state, fetchImpl };
}

async function openSession(server = fakeServer()) {
  const loaded = await loadProject(address, server.fetchImpl);
  const states: SaveState[] = [];
  const saver = new EditSaver(address, loaded.project, loaded.version, defaultEdits(loaded.project), (s) => states.push(s), server.fetchImpl);
  return { server, loaded, saver, states };
}

function editsOf(zoomSegments: Edits['zoomSegments'], trimStartUs: number, trimEndUs: number): Edits {
  return { zoomSegments, trimStartUs, trimEndUs, cuts: [], speeds: [], splits: [] };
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

  it('starts from the trim the file holds, or the whole recording', () => {
    const project = parseProject(goldenText);
    expect(defaultEdits(project)).toMatchObject({ trimStartUs: 0, trimEndUs: project.source.durationUs });
    const trimmed = parseProject(serializeProject({ ...project, trim: { startUs: 100_000, endUs: 900_000 } }));
    expect(defaultEdits(trimmed)).toMatchObject({ trimStartUs: 100_000, trimEndUs: 900_000 });
  });
});

describe('saving edits', () => {
  it('sends a style the user picked and reads it back on the next visit', async () => {
    const { server, loaded, saver } = await openSession();
    const style = { ...loaded.project.style, backgroundType: 'solid', backgroundColor: '#336699', gradientStops: ['#336699', '#336699'], aspectRatio: '1:1' };
    await saver.save({ ...defaultEdits(loaded.project), style });
    expect(server.state.sent[0].body.style).toEqual(style);
    const reloaded = await loadProject(address, server.fetchImpl);
    expect(reloaded.project.style).toEqual(style);
    expect(defaultEdits(reloaded.project).style).toEqual(style);
  });

  it('sends cursor settings the user picked and reads them back on the next visit', async () => {
    const { server, loaded, saver } = await openSession();
    const cursorPhysics = { ...loaded.project.cursorPhysics, presetId: 'custom', stiffness: 400, cursorScale: 2, hidden: false, look: 'image' as const, cursorImage: 'image-00000000000000ff.png', hotSpotX: 0.25, hotSpotY: 0.5 };
    await saver.save({ ...defaultEdits(loaded.project), cursorPhysics });
    expect(server.state.sent[0].body.cursorPhysics).toEqual(cursorPhysics);
    const reloaded = await loadProject(address, server.fetchImpl);
    expect(defaultEdits(reloaded.project).cursorPhysics).toEqual(cursorPhysics);
  });

  it('sends only the editable parts, on the version read, and says saved once stored', async () => {
    const { server, loaded, saver, states } = await openSession();
    const edits = editsOf(loaded.project.zoomSegments.slice(1), 100_000, 900_000);
    await saver.save(edits);
    expect(states).toEqual(['saving', 'saved']);
    expect(server.state.sent).toHaveLength(1);
    const sent = server.state.sent[0];
    expect(sent.ifMatch).toBe('"v1"');
    expect(Object.keys(sent.body).sort()).toEqual(['cursorPhysics', 'style', 'trim', 'zoomSegments']);
    expect(sent.body.trim).toEqual({ startUs: 100_000, endUs: 900_000 });
    // What the server holds now starts the next visit.
    const reloaded = await loadProject(address, server.fetchImpl);
    // The style and the cursor were not edited: they come back as the file had them.
    expect(defaultEdits(reloaded.project)).toEqual({ ...edits, style: loaded.project.style, cursorPhysics: loaded.project.cursorPhysics });
    expect(reloaded.project.cursorEvents).toEqual(loaded.project.cursorEvents);
    expect(saver.unsaved).toBeNull();
    // The next save names the version the server answered with.
    await saver.save(editsOf([], 0, 900_000));
    expect(server.state.sent[1].ifMatch).toBe('"v2"');
  });

  it('sends cuts, speeds and splits once there are any, and an emptied list from then on', async () => {
    const { server, loaded, saver } = await openSession();
    await saver.save(editsOf(loaded.project.zoomSegments, 0, 900_000));
    expect(Object.keys(server.state.sent[0].body)).not.toContain('cuts');
    expect(server.state.text).not.toContain('"cuts"');

    const cut = { ...editsOf(loaded.project.zoomSegments, 0, 900_000), cuts: [{ startUs: 100_000, endUs: 200_000 }] };
    await saver.save(cut);
    expect(server.state.sent[1].body.cuts).toEqual(cut.cuts);
    expect(Object.keys(server.state.sent[1].body)).not.toContain('speeds');
    expect(defaultEdits(parseProject(server.state.text)).cuts).toEqual(cut.cuts);

    // Undoing the cut must clear the stored one.
    await saver.save(editsOf(loaded.project.zoomSegments, 0, 900_000));
    expect(server.state.sent[2].body.cuts).toEqual([]);
    expect(defaultEdits(parseProject(server.state.text)).cuts).toEqual([]);

    // A file that has the lists already gets them with every save.
    const again = await openSession(server);
    await again.saver.save({ ...editsOf([], 0, 900_000), speeds: [{ startUs: 0, endUs: 100_000, factor: 4 }] });
    const body = server.state.sent.at(-1)!.body;
    expect(body.cuts).toEqual([]);
    expect(body.speeds).toEqual([{ startUs: 0, endUs: 100_000, factor: 4 }]);
    expect(body).not.toHaveProperty('splits');
  });

  it('sends the sound levels once set, and an empty list once they are undone', async () => {
    const { server, loaded, saver } = await openSession();
    const plain = editsOf(loaded.project.zoomSegments, 0, 900_000);
    await saver.save(plain);
    expect(server.state.sent[0].body).not.toHaveProperty('audioMix');
    const mixed: Edits = { ...plain, audioMix: [{ stream: 2, volume: 0.5, muted: false }] };
    await saver.save(mixed);
    expect(server.state.sent[1].body.audioMix).toEqual(mixed.audioMix);
    expect(defaultEdits(parseProject(server.state.text)).audioMix).toEqual(mixed.audioMix);
    await saver.save({ ...plain });
    expect(server.state.sent[2].body.audioMix).toEqual([]);
    // A file that has levels sends them with every save, emptied ones too.
    const again = await openSession(server);
    await again.saver.save(editsOf([], 0, 800_000));
    expect(server.state.sent.at(-1)!.body.audioMix).toEqual([]);
  });

  it.each([
    ['an error status', () => new Response('Server error: disk full', { status: 500 })],
    ['a body too large', () => new Response('Payload too large', { status: 413 })],
    ['a server without the route', () => new Response('<!doctype html>', { status: 200 })],
    ['204 without a version', () => new Response(null, { status: 204 })],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('never says saved after %s, and keeps the edit to send again', async (_name, answer) => {
    const server = fakeServer();
    const { loaded, saver, states } = await openSession(server);
    server.state.answer = answer;
    const edits = editsOf([], 0, 500_000);
    await saver.save(edits);
    expect(states).toEqual(['saving', 'failed']);
    expect(saver.unsaved).toBe(edits);
    expect(parseProject(server.state.text).zoomSegments).toEqual(loaded.project.zoomSegments);
    server.state.answer = null;
    await saver.save();
    expect(states.at(-1)).toBe('saved');
    expect(server.state.sent.at(-1)!.body.trim).toEqual({ startUs: 0, endUs: 500_000 });
  });

  it('merges saves asked for while one runs into one more save of the latest', async () => {
    const { server, saver, states } = await openSession();
    let open!: () => void;
    server.state.gate = new Promise((resolve) => (open = resolve));
    const first = saver.save(editsOf([], 0, 100_000));
    await Promise.resolve();
    void saver.save(editsOf([], 0, 200_000));
    void saver.save(editsOf([], 0, 300_000));
    const last = saver.save(editsOf([], 0, 400_000));
    server.state.gate = null;
    open();
    await first;
    await last;
    expect(server.state.sent.map((r) => (r.body.trim as { endUs: number }).endUs)).toEqual([100_000, 400_000]);
    expect(server.state.sent.map((r) => r.ifMatch)).toEqual(['"v1"', '"v2"']);
    expect(states.at(-1)).toBe('saved');
    expect(defaultEdits(parseProject(server.state.text)).trimEndUs).toBe(400_000);
  });

  it('stops at a file changed elsewhere and keeps the change for the user', async () => {
    const server = fakeServer();
    const mine = await openSession(server);
    const theirs = await openSession(server);
    await theirs.saver.save(editsOf([], 0, 700_000));
    const edits = editsOf([], 0, 300_000);
    await mine.saver.save(edits);
    expect(mine.states).toEqual(['saving', 'conflict']);
    expect(mine.saver.unsaved).toBe(edits);
    expect(defaultEdits(parseProject(server.state.text)).trimEndUs).toBe(700_000);
    // Nothing more is sent on the old version, not even when the page goes away.
    await mine.saver.save(editsOf([], 0, 200_000));
    expect(mine.saver.sendOnLeave()).toBe(false);
    expect(server.state.sent).toHaveLength(2);
  });

  it('sends unsaved edits in a request that outlives the page, and nothing when all is saved', async () => {
    const { server, saver } = await openSession();
    expect(saver.sendOnLeave()).toBe(false);
    saver.want(editsOf([], 0, 600_000));
    expect(saver.sendOnLeave()).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(server.state.sent).toHaveLength(1);
    expect(server.state.sent[0]).toMatchObject({ keepalive: true, ifMatch: '"v1"' });
    expect(defaultEdits(parseProject(server.state.text)).trimEndUs).toBe(600_000);
  });
});
