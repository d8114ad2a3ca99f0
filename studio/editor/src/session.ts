// Where a session's files are, how the editor loads them and how it keeps the user's edits.
//
// Edits are written back to the session's project file with PUT. When the server refuses
// (an older local studio, or the online web studio reading a loopback session) they are
// kept in the browser's local storage instead, keyed by the session address, together with
// a fingerprint of the project file they were made on. On the next load the local copy wins
// only while the server still holds that same file; once the file on the server has changed
// (saved there, or rewritten by the program) the server's file is the truth.
//
// The trim is not part of the project file, so it always lives in local storage.

import { parseProject, serializeProject, type Project, type ZoomSegment } from './project';
import type { Edits } from './render';

export interface SessionAddress {
  sessionUrl: string;
  projectUrl: string;
  videoUrl: string;
  exportUrl: string;
}

export function sessionAddress(sessionUrl: string): SessionAddress {
  const base = sessionUrl.replace(/\/+$/, '');
  return {
    sessionUrl: base,
    projectUrl: `${base}/project.kettu`,
    videoUrl: `${base}/recording.mp4`,
    exportUrl: `${base}/export`,
  };
}

export type LoadFailure = 'noSession' | 'notFound' | 'projectUnreadable' | 'network';

export class SessionLoadError extends Error {
  constructor(readonly failure: LoadFailure, detail: string) {
    super(detail);
    this.name = 'SessionLoadError';
  }
}

export interface LoadedProject {
  project: Project;
  // Fingerprint of the file as the server holds it.
  serverFingerprint: string;
}

// A short fingerprint of a project file, taken on its canonical text so that two files
// that differ only in layout count as the same.
export function fingerprint(project: Project): string {
  const text = serializeProject(project);
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return `${(h2 >>> 0).toString(16).padStart(8, '0')}${(h1 >>> 0).toString(16).padStart(8, '0')}:${text.length}`;
}

export async function loadProject(address: SessionAddress, fetchImpl: typeof fetch = fetch): Promise<LoadedProject> {
  let response: Response;
  try {
    response = await fetchImpl(address.projectUrl, { cache: 'no-store' });
  } catch (error) {
    throw new SessionLoadError('network', String(error));
  }
  if (response.status === 404) throw new SessionLoadError('notFound', await response.text().catch(() => ''));
  if (!response.ok) throw new SessionLoadError('network', `HTTP ${response.status}`);
  const text = await response.text();
  let project: Project;
  try {
    project = parseProject(text);
  } catch (error) {
    throw new SessionLoadError('projectUnreadable', error instanceof Error ? error.message : String(error));
  }
  return { project, serverFingerprint: fingerprint(project) };
}

export interface LocalRecord {
  version: 1;
  baseFingerprint: string;
  savedAtMs: number;
  zoomSegments: ZoomSegment[];
  trimStartUs: number;
  trimEndUs: number;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function localKey(address: SessionAddress): string {
  return `veltrano.studio.edits:${address.sessionUrl}`;
}

export function defaultEdits(project: Project): Edits {
  return { zoomSegments: project.zoomSegments, trimStartUs: 0, trimEndUs: project.source.durationUs };
}

// The edits to start from: the local copy when it was made on the file the server holds
// now (and still reads as a valid project), else the server's file.
export function startingEdits(loaded: LoadedProject, store: KeyValueStore | null, address: SessionAddress): Edits {
  const fromServer = defaultEdits(loaded.project);
  if (!store) return fromServer;
  let record: LocalRecord;
  try {
    const text = store.getItem(localKey(address));
    if (!text) return fromServer;
    record = JSON.parse(text) as LocalRecord;
  } catch {
    return fromServer;
  }
  if (record?.version !== 1 || record.baseFingerprint !== loaded.serverFingerprint) return fromServer;
  const duration = loaded.project.source.durationUs;
  let segments: ZoomSegment[];
  try {
    segments = parseProject(serializeProject({ ...loaded.project, zoomSegments: record.zoomSegments })).zoomSegments;
  } catch {
    return fromServer;
  }
  const start = Number.isFinite(record.trimStartUs) ? Math.max(0, Math.min(duration, record.trimStartUs)) : 0;
  const end = Number.isFinite(record.trimEndUs) ? Math.max(start, Math.min(duration, record.trimEndUs)) : duration;
  return { zoomSegments: segments, trimStartUs: start, trimEndUs: end > start ? end : duration };
}

export type SaveOutcome = 'server' | 'local' | 'failed';

// Writes edits back, one save at a time; a save asked for while another runs is merged
// into the next one so the latest edits always win.
export class EditSaver {
  private serverFingerprint: string;
  private running: Promise<void> | null = null;
  private queued: Edits | null = null;

  constructor(
    private readonly address: SessionAddress,
    private readonly project: Project,
    loaded: LoadedProject,
    private readonly store: KeyValueStore | null,
    private readonly onSaved: (outcome: SaveOutcome) => void,
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
  ) {
    this.serverFingerprint = loaded.serverFingerprint;
  }

  save(edits: Edits): Promise<void> {
    this.queued = edits;
    if (!this.running) {
      this.running = this.drain().finally(() => {
        this.running = null;
      });
    }
    return this.running;
  }

  private async drain(): Promise<void> {
    while (this.queued) {
      const edits = this.queued;
      this.queued = null;
      this.onSaved(await this.saveOnce(edits));
    }
  }

  private async saveOnce(edits: Edits): Promise<SaveOutcome> {
    const next: Project = { ...this.project, zoomSegments: edits.zoomSegments };
    let savedOnServer = false;
    try {
      const response = await this.fetchImpl(this.address.projectUrl, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body: serializeProject(next),
      });
      // The studio server answers a stored file with 204 and nothing else; a server
      // without the route answers with its start page and 200, and a refusal (another
      // origin, a file it will not take) with an error, so only 204 counts as saved.
      savedOnServer = response.status === 204;
    } catch {
      savedOnServer = false;
    }
    if (savedOnServer) this.serverFingerprint = fingerprint(next);
    const wroteLocally = this.writeLocal(edits);
    if (savedOnServer) return 'server';
    return wroteLocally ? 'local' : 'failed';
  }

  // Also called when the page goes away, so it must not wait.
  writeLocal(edits: Edits): boolean {
    if (!this.store) return false;
    const record: LocalRecord = {
      version: 1,
      baseFingerprint: this.serverFingerprint,
      savedAtMs: Date.now(),
      zoomSegments: edits.zoomSegments,
      trimStartUs: edits.trimStartUs,
      trimEndUs: edits.trimEndUs,
    };
    try {
      this.store.setItem(localKey(this.address), JSON.stringify(record));
      return true;
    } catch {
      return false;
    }
  }
}
