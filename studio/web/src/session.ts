// Where a session's files are, how the editor loads them and how it saves the user's edits.
//
// An edit lives in one place: the session's project file on the studio server. The editor
// sends only what the user can change (zooms, trim, cuts, speeds, splits, style, cursor
// settings, sound levels) as an edits document with a PATCH of the project file; the server applies it
// to the file it holds, track and all, and answers with the file's new version. Every save
// names the version it was made on (If-Match), so an edit made on a file that another
// editor has changed since is refused (412) instead of overwriting that change. "Saved" is said only once the
// server answered that it stored the edit; anything else leaves the edit unsaved, and the
// page says so. Nothing is kept in the browser.

import type { CursorTrackColumns } from './cursor';
import { parseProject, type AudioMixEntry, type CursorPhysics, type Project, type ProjectStyle, type ZoomSegment } from './project';
import type { Edits } from './render';
import type { SpeedRange, TimeRange } from './timemap';

export interface SessionAddress {
  sessionUrl: string;
  projectUrl: string;
  videoUrl: string;
  exportUrl: string;
  exportPartsUrl: string;
  // Pictures the user picked (a backdrop, a pointer) go up here and are read back by name.
  imagesUrl: string;
}

export function sessionAddress(sessionUrl: string): SessionAddress {
  const base = sessionUrl.replace(/\/+$/, '');
  return {
    sessionUrl: base,
    projectUrl: `${base}/project.kettu`,
    videoUrl: `${base}/recording.mp4`,
    exportUrl: `${base}/export`,
    exportPartsUrl: `${base}/export-parts`,
    imagesUrl: `${base}/images`,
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
  // The version of the file the server gave (its ETag); every save names it.
  version: string;
  // The track, prepared off the page's thread; the project then holds no events.
  track?: CursorTrackColumns;
}

// Reads the project file. `parse` turns the text into a project; the page hands it to a
// worker so that a long track does not hold up the page.
export async function loadProject(
  address: SessionAddress,
  fetchImpl: typeof fetch = (...args) => fetch(...args),
  parse: (text: string) => Project | Promise<Project> = parseProject,
): Promise<LoadedProject> {
  let response: Response;
  try {
    response = await fetchImpl(address.projectUrl, { cache: 'no-store' });
  } catch (error) {
    throw new SessionLoadError('network', String(error));
  }
  if (response.status === 404) throw new SessionLoadError('notFound', await response.text().catch(() => ''));
  if (!response.ok) throw new SessionLoadError('network', `HTTP ${response.status}`);
  const version = response.headers.get('ETag') ?? '';
  const text = await response.text();
  let project: Project;
  try {
    project = await parse(text);
  } catch (error) {
    throw new SessionLoadError('projectUnreadable', error instanceof Error ? error.message : String(error));
  }
  return { project, version };
}

// The edits the project file holds: its zooms, its kept span (the whole recording when it
// has none), its cuts, speed changes and split points.
export function defaultEdits(project: Project): Edits {
  return {
    zoomSegments: project.zoomSegments,
    style: project.style,
    cursorPhysics: project.cursorPhysics,
    trimStartUs: project.trim?.startUs ?? 0,
    trimEndUs: project.trim?.endUs ?? project.source.durationUs,
    cuts: project.cuts ?? [],
    speeds: project.speeds ?? [],
    splits: project.splits ?? [],
    ...(project.audioMix ? { audioMix: project.audioMix } : {}),
  };
}

export type TimeListPart = 'cuts' | 'speeds' | 'splits';
export const timeListParts: readonly TimeListPart[] = ['cuts', 'speeds', 'splits'];

// What a save sends: every part the user can change, never the track. The cuts, speeds
// and splits go only once there is something in them or the file has them already (an
// emptied list must replace the stored one), so a file nothing was cut in keeps its bytes.
export interface EditsDocument {
  zoomSegments: ZoomSegment[];
  style: ProjectStyle;
  cursorPhysics: CursorPhysics;
  trim: { startUs: number; endUs: number };
  cuts?: TimeRange[];
  speeds?: SpeedRange[];
  splits?: number[];
  // Sent once the user changed a level (or the file has them), so a file whose sound was
  // never touched keeps its bytes.
  audioMix?: AudioMixEntry[];
}

// `stored`: the lists the file on the server holds; `mixStored`: whether it holds sound levels
// (levels undone back to none then go as an empty list, every stream as recorded).
export function editsDocument(
  project: Project,
  edits: Edits,
  stored: ReadonlySet<TimeListPart> = new Set(),
  mixStored = project.audioMix !== undefined,
): EditsDocument {
  const document: EditsDocument = {
    zoomSegments: edits.zoomSegments,
    style: edits.style ?? project.style,
    cursorPhysics: edits.cursorPhysics ?? project.cursorPhysics,
    trim: { startUs: Math.round(edits.trimStartUs), endUs: Math.round(edits.trimEndUs) },
  };
  for (const part of timeListParts) {
    if (edits[part].length > 0 || stored.has(part)) (document as unknown as Record<string, unknown>)[part] = edits[part];
  }
  if (edits.audioMix) document.audioMix = edits.audioMix;
  else if (mixStored) document.audioMix = [];
  return document;
}

// Sends a picture the user picked to the session folder; resolves with the name the server
// stored it under. The server checks what the bytes are, whatever the file was called.
export async function uploadImage(address: SessionAddress, file: Blob, fetchImpl: typeof fetch = (...args) => fetch(...args)): Promise<string> {
  const response = await fetchImpl(address.imagesUrl, { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: file });
  if (response.status !== 201) {
    const text = await response.text().catch(() => '');
    throw new Error(text || `HTTP ${response.status}`);
  }
  const body = (await response.json()) as { name?: unknown };
  if (typeof body.name !== 'string') throw new Error('the studio named no picture');
  return body.name;
}

export function imageUrl(address: SessionAddress, name: string): string {
  return `${address.imagesUrl}/${encodeURIComponent(name)}`;
}

// The lists a project file holds.
export function storedTimeLists(project: Project): Set<TimeListPart> {
  return new Set(timeListParts.filter((part) => project[part] !== undefined));
}

// 'saved': the server stored the latest edits. 'failed': it did not (the page says so, and
// the next save tries again). 'conflict': the file changed on the server since it was
// read; nothing more is sent until the page has read it again.
export type SaveState = 'saving' | 'saved' | 'failed' | 'conflict';

// Sends edits to the server one save at a time; saves asked for while one runs are merged
// into the next one, so the latest edits always win and no save overtakes another.
export class EditSaver {
  private version: string;
  private latest: Edits; // the newest edits asked for
  private stored: Edits; // the newest edits the server confirmed
  private running: Promise<void> | null = null;
  private inConflict = false;
  // The time lists the file on the server holds: once sent, a list stays in every save.
  private readonly storedLists: Set<TimeListPart>;

  constructor(
    private readonly address: SessionAddress,
    private readonly project: Project,
    version: string,
    initial: Edits,
    private readonly onState: (state: SaveState, detail: string) => void,
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
  ) {
    this.version = version;
    this.latest = initial;
    this.stored = initial;
    this.storedLists = storedTimeLists(project);
    this.mixStored = project.audioMix !== undefined;
  }
  private mixStored: boolean;

  // The edits not yet confirmed by the server, if any.
  get unsaved(): Edits | null {
    return this.latest !== this.stored ? this.latest : null;
  }

  get currentVersion(): string {
    return this.version;
  }

  // Marks `edits` as the newest without sending them yet (a save follows shortly); a page
  // that goes away meanwhile still sends them.
  want(edits: Edits): void {
    this.latest = edits;
  }

  // Sends the newest edits (`edits`, when given); resolves once the server has answered.
  save(edits?: Edits): Promise<void> {
    if (edits) this.latest = edits;
    if (!this.running) {
      this.running = this.drain().finally(() => {
        this.running = null;
      });
    }
    return this.running;
  }

  private async drain(): Promise<void> {
    while (!this.inConflict && this.unsaved) {
      const edits = this.unsaved;
      this.onState('saving', '');
      const { state, detail } = await this.saveOnce(edits);
      if (state === 'saved') this.stored = edits;
      if (state === 'conflict') this.inConflict = true;
      // A newer edit asked for meanwhile is sent next; only the last word is shown.
      if (state !== 'saved' || !this.unsaved) this.onState(state, detail);
      if (state === 'failed') return;
    }
  }

  private request(edits: Edits, keepalive: boolean): RequestInit {
    const document = editsDocument(this.project, edits, this.storedLists, this.mixStored);
    // A list once sent goes with every later save, so emptying it replaces the stored one.
    for (const part of timeListParts) if (document[part]) this.storedLists.add(part);
    if (document.audioMix) this.mixStored = true;
    return {
      method: 'PATCH',
      keepalive,
      headers: { 'Content-Type': 'application/json', 'If-Match': this.version },
      body: JSON.stringify(document),
    };
  }

  private async saveOnce(edits: Edits): Promise<{ state: SaveState; detail: string }> {
    let response: Response;
    try {
      response = await this.fetchImpl(this.address.projectUrl, this.request(edits, false));
    } catch (error) {
      return { state: 'failed', detail: String(error) };
    }
    // The studio server answers a stored edit with 204 and the new version; a server
    // without the route answers with its start page and 200, which stores nothing.
    if (response.status === 204 && response.headers.get('ETag')) {
      this.version = response.headers.get('ETag')!;
      return { state: 'saved', detail: '' };
    }
    if (response.status === 412) return { state: 'conflict', detail: '' };
    const text = await response.text().catch(() => '');
    return { state: 'failed', detail: `HTTP ${response.status}${text && response.status !== 200 ? `: ${text.slice(0, 200)}` : ''}` };
  }

  // Called when the page goes away: the unsaved edits go out in a request that outlives
  // the page. Nothing is waited for.
  sendOnLeave(): boolean {
    const edits = this.unsaved;
    if (!edits || this.inConflict) return false;
    try {
      void this.fetchImpl(this.address.projectUrl, this.request(edits, true)).catch(() => undefined);
      return true;
    } catch {
      return false;
    }
  }
}
