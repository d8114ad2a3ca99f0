// A worker that reads a project file for the page: fetches it, checks it, and prepares its
// cursor track, so that the page's thread never holds up on a long recording (an hour of
// busy mouse is some 70 MB of text and half a million events). The track comes back as
// transferred arrays and the rest of the project without its events.

import { CursorTrack, type CursorTrackColumns } from './cursor';
import type { Project } from './project';
import { loadProject, sessionAddress, SessionLoadError, type LoadFailure } from './session';

export interface ToProjectWorker {
  sessionUrl: string;
}

export type FromProjectWorker =
  | { kind: 'loaded'; project: Project; version: string; track: CursorTrackColumns }
  | { kind: 'failed'; failure: LoadFailure; detail: string };

const scope = self as unknown as {
  postMessage(message: FromProjectWorker, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToProjectWorker>) => void) | null;
};

scope.onmessage = async (event: MessageEvent<ToProjectWorker>) => {
  try {
    const { project, version } = await loadProject(sessionAddress(event.data.sessionUrl));
    const track = new CursorTrack(project.cursorEvents, project.cursorPhysics).columns();
    const buffers = [track.times, track.rawX, track.rawY, track.springX, track.springY, track.speedX, track.speedY].map(
      (column) => column.buffer,
    );
    scope.postMessage({ kind: 'loaded', project: { ...project, cursorEvents: [] }, version, track }, buffers);
  } catch (error) {
    scope.postMessage(
      error instanceof SessionLoadError
        ? { kind: 'failed', failure: error.failure, detail: error.message }
        : { kind: 'failed', failure: 'network', detail: String(error) },
      [],
    );
  }
};
