// Loads a session's project file off the page's thread (project_worker.ts). The project the
// page gets holds no events: its track comes prepared, and the scene is made from it.
// Without workers the page reads the file itself, as it always could.

import type { FromProjectWorker, ToProjectWorker } from './project_worker';
import { loadProject, SessionLoadError, type LoadedProject, type SessionAddress } from './session';

export function loadProjectOffThread(address: SessionAddress): Promise<LoadedProject> {
  if (typeof Worker === 'undefined') return loadProject(address);
  let worker: Worker;
  try {
    worker = new Worker(new URL('./project_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return loadProject(address);
  }
  return new Promise<LoadedProject>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<FromProjectWorker>) => {
      worker.terminate();
      const message = event.data;
      if (message.kind === 'loaded') resolve({ project: message.project, version: message.version, track: message.track });
      else reject(new SessionLoadError(message.failure, message.detail));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new SessionLoadError('network', event.message || 'the project reader stopped'));
    };
    const request: ToProjectWorker = { sessionUrl: address.sessionUrl };
    worker.postMessage(request);
  });
}
