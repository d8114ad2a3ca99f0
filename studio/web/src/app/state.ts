// The state the UI module pushes to the app's pages, key by key, and the intents the pages
// send back. The pages draw from this alone; every rule of the workflow lives in the module.

import type { Locale, PresetId } from './texts';

export type Tab = 'workbench' | 'about';
export type LinkName =
  | 'website'
  | 'webStudio'
  | 'features'
  | 'download'
  | 'terms'
  | 'privacy'
  | 'support'
  | 'updateDownload'
  | 'editorInBrowser'
  | 'installWebview';

export interface AppInfo {
  version: string;
  locale: Locale;
  tab: Tab;
  isPackaged: boolean;
  links: Record<string, string>;
  websiteDomain: string;
  supportMail: string;
  rootDir: string;
  serverAddress: string;
  recoveredCount: number;
  // What the program runs on; absent from a module that does not say (then Windows).
  platform?: 'windows' | 'linux';
}

export interface CaptureTarget {
  type: string;
  id: number;
  title: string;
  width: number;
  height: number;
}

export interface CaptureStatus {
  isRecording: boolean;
  isPaused: boolean;
  elapsedMs: number;
  frameCount: number;
  mouseEventCount: number;
  backend: string;
  lastError: string | null;
  lastErrorCode: string | null;
  // "mediafoundation" or "ffmpeg" once the file is open; absent from a host that does not say.
  writer?: string;
}

export interface Microphone {
  id: string;
  name: string;
  isDefault: boolean;
}

// One sound source of the recording under way, for its meter.
export interface SoundSource {
  kind: 'microphone' | 'system';
  // "capturing", or why not: "noDevice", "deviceGone", "serverUnavailable", "serverGone",
  // "failed" (or "idle" before it starts).
  state: string;
  // The highest level since the status before, 0..1.
  peak: number;
}

export interface SoundState {
  // A listing of the inputs has come back; until then nothing is judged.
  listed: boolean;
  loadingInputs: boolean;
  serverAvailable: boolean;
  inputsError: string;
  microphones: Microphone[];
  microphone: boolean;
  // The chosen microphone; empty for the system's default.
  microphoneId: string;
  microphoneName: string;
  // The chosen microphone is not connected: the default one records instead.
  microphoneMissing: boolean;
  systemAudio: boolean;
  sources: SoundSource[];
}

export interface RecorderState {
  targets: CaptureTarget[];
  selectedTargetId: number | null;
  loadingTargets: boolean;
  preset: PresetId;
  fps: 30 | 60;
  countdownEnabled: boolean;
  hideToTrayWhileRecording: boolean;
  openEditorWhenDone: boolean;
  isRecording: boolean;
  isPaused: boolean;
  isStopping: boolean;
  stopProgress: number;
  countdown: number;
  busy: boolean;
  status: CaptureStatus;
  // Absent from a module without sound capture.
  sound?: SoundState;
}

export interface Banners {
  notice: string | null;
  update: { version: string; downloadUrl: string } | null;
}

export interface SessionSummary {
  sessionId: string;
  sessionDir: string;
  videoPath: string;
  kettuPath: string;
  width: number;
  height: number;
  fps: number;
  durationUs: number;
  clickCount: number;
  zoomSegmentCount: number;
  backend: string;
  createdAtMs: number;
  recovered: boolean;
}

export interface EditorState {
  sessionId: string | null;
  editorUrl: string | null;
  sessionUrl: string | null;
  lastExportPath: string | null;
  leaveExportPending: boolean;
}

export interface AppState {
  app: AppInfo;
  recorder: RecorderState;
  banners: Banners;
  sessions: SessionSummary[];
  editor: EditorState;
}

export type StateKey = keyof AppState;
export const stateKeys: readonly StateKey[] = ['app', 'recorder', 'banners', 'sessions', 'editor'];

// The intents with their fields; `send` takes exactly these.
export type Intent =
  | { intent: 'selectTarget'; id: number }
  | { intent: 'setPreset'; preset: PresetId }
  | { intent: 'setFps'; fps: 30 | 60 }
  | { intent: 'setCountdownEnabled' | 'setHideToTrayWhileRecording' | 'setOpenEditorWhenDone'; on: boolean }
  | { intent: 'setMicrophone'; on: boolean; id: string }
  | { intent: 'setSystemAudio'; on: boolean }
  | { intent: 'setTab'; tab: Tab }
  | { intent: 'setLocale'; locale: Locale }
  | {
      intent:
        | 'refreshTargets'
        | 'startRecording'
        | 'cancelCountdown'
        | 'togglePause'
        | 'stopRecording'
        | 'dismissNotice'
        | 'dismissUpdate'
        | 'closeEditor'
        | 'minimizeToTray'
        | 'revealExport'
        | 'pageReady'
        | 'refreshAudioInputs';
    }
  | { intent: 'openSession'; sessionId: string }
  | { intent: 'answerLeaveExport'; leave: boolean }
  | { intent: 'copyPath'; sessionId: string; copied: boolean }
  | { intent: 'openFolder'; sessionId: string }
  | { intent: 'openLink'; link: LinkName };

export type Send = (intent: Intent) => void;

// The token the module put in the address's fragment ("#token=..."); it never leaves the
// page except in the app's own requests.
export function tokenFromHash(hash: string): string | null {
  const token = new URLSearchParams(hash.replace(/^#/, '')).get('token');
  return token && token.trim() ? token.trim() : null;
}

// A stream of the module's state: a full snapshot on every (re)connect, then each key as it
// changes. `onState` gets the state once every key has arrived, and again on each change.
export class AppConnection {
  private source: EventSource | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private state: Partial<AppState> = {};

  constructor(
    private readonly token: string,
    private readonly onState: (state: AppState) => void,
    private readonly onConnected: (connected: boolean) => void,
  ) {}

  open(): void {
    if (this.closed) return;
    const source = new EventSource(`/api/app/events?token=${encodeURIComponent(this.token)}`);
    this.source = source;
    source.onopen = () => this.onConnected(true);
    for (const key of stateKeys) {
      source.addEventListener(key, (event) => this.receive(key, (event as MessageEvent<string>).data));
    }
    source.onerror = () => {
      this.onConnected(false);
      // The browser retries a dropped stream by itself; a refused one stays closed, and a
      // new stream is opened after a pause. Either way the reconnect brings a full snapshot.
      if (source.readyState === EventSource.CLOSED && !this.closed) {
        source.close();
        this.retry = setTimeout(() => this.open(), 1000);
      }
    };
  }

  close(): void {
    this.closed = true;
    if (this.retry) clearTimeout(this.retry);
    this.source?.close();
  }

  private receive(key: StateKey, data: string): void {
    let value: unknown;
    try {
      value = JSON.parse(data);
    } catch (error) {
      console.error(`app state ${key}: not JSON`, error);
      return;
    }
    this.state = { ...this.state, [key]: value };
    if (stateKeys.every((k) => this.state[k] !== undefined)) this.onState(this.state as AppState);
  }

  send: Send = (intent) => {
    fetch('/api/app/intent', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Veltrano-Token': this.token },
      body: JSON.stringify(intent),
    })
      .then(async (reply) => {
        if (!reply.ok) console.error(`intent ${intent.intent} refused: ${reply.status} ${await reply.text()}`);
      })
      .catch((error: unknown) => console.error(`intent ${intent.intent} not sent`, error));
  };
}
