// The editor's screens: loading, the error card, and the workspace with the preview, the
// inspector, the transport, the timeline, the export dialog and the keyboard help. State
// lives here; every rule of how a frame looks lives in render.ts, every edit in timeline.ts
// and timemap.ts.
//
// The timeline, the playhead and the clock run in edited time: cut spans are closed and
// sped-up or slowed-down spans take their played length. The trim stays on it, shaded, so
// its ends can still be dragged; the video element plays the recording's own time, and
// playback jumps over the cuts and changes its rate on the speed ranges.

import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { ChoiceField } from './choice_field';
import { copyFor, formatClock, formatRemaining, type Copy, type Lang } from './i18n';
import { PreviewPainter } from './preview';
import type { Project } from './project';
import {
  makeScene,
  outputSize,
  physicsOf,
  styleOf,
  timedEdits,
  type Edits,
  type ExportResolution,
  type FrameDrawing,
  type TimedEdits,
} from './render';
import {
  EditSaver,
  SessionLoadError,
  defaultEdits,
  imageUrl,
  sessionAddress,
  uploadImage,
  type LoadedProject,
  type SaveState,
  type SessionAddress,
} from './session';
import { loadProjectOffThread } from './project_loader';
import { Live, useLive } from './store';
import {
  addSegmentAt,
  commit,
  deleteSegment,
  moveSegment,
  redo,
  resizeSegment,
  setSegmentFocus,
  setSegmentTiming,
  clampZoomTiming,
  type ZoomTiming,
  setTrim,
  startHistory,
  undo,
  type History,
} from './timeline';
import {
  clipsOf,
  deleteRange,
  maxSpeed,
  minSpeed,
  setSpeed,
  splitAt,
  TimeEditError,
  type Clip,
  type TimeMap,
  type TimeRange,
} from './timemap';
import type { ExportProgress, ExportResult } from './exporter';
import { useSlowExport } from './export_speed_notice';
import { withImage } from './backgrounds';
import type { CursorPhysics, ProjectStyle } from './project';
import { StylePanel } from './style_panel';
import { CursorPanel } from './cursor_panel';
import { SoundPanel } from './sound_panel';
import { SoundPlayer, type PlayerTrack, type SoundStats } from './sound_player';
import type { SoundFile } from './sound_source';
import { levelOf, playableStreams, setTrackLevel, soundTracksOf } from './sound_tracks';
import type { TrackLevel } from './sound_mix';
import { ZoomTimingControls, zoomDefaultsKey } from './zoom_panel';
import {
  estimatedExportBytes,
  exportBitrate,
  exportChoicesKey,
  exportFormats,
  exportFpsChoices,
  exportQualities,
  exportResolutions,
  parseExportChoices,
  type ExportChoices,
} from './export_choices';
import { estimatedGifBytes, gifFpsChoices, gifSize, gifWidthChoices } from './gif_plan';
import { segmentLeadUs } from './zoom';

// The muxer and codecs are only needed once the user exports, so they load then.
const loadExporter = () => import('./exporter');
const loadGifExporter = () => import('./gif_exporter');
// So is the reader of the recording's sound, which the page needs only once it has loaded.
const loadSoundSource = () => import('./sound_source');

type SoundReaderMaker = (track: SoundFile['tracks'][number]['track']) => import('./sound_source').TrackReader;

// Figures the benchmark and the browser tests read.
export interface StudioStats {
  framesDrawn: number;
  droppedFrames: number;
  lastDrawnUs: number;
  playing: boolean;
  lastExport?: ExportResult;
  // The preview's sound against its picture, when the session has sound.
  sound?: SoundStats;
  // The sound tracks the editor found in the recording, by stream.
  soundStreams?: number[];
}

declare global {
  interface Window {
    __veltranoStudio?: StudioStats;
  }
}

type LoadState =
  | { kind: 'loading' }
  | { kind: 'error'; message: string; detail: string }
  // `kept`: the user's change that the server refused because the file had changed
  // meanwhile, offered again on top of the newer file.
  | { kind: 'ready'; address: SessionAddress; loaded: LoadedProject; kept: Edits | null };

// The editor for one session, in the language it is given. The standalone page and the
// app's editor route both mount it; a change of `lang` changes the texts in place.
export function Editor({ lang, sessionUrl }: { lang: Lang; sessionUrl: string | null }) {
  const copy = copyFor(lang);
  const [state, setState] = useState<LoadState>({ kind: 'loading' });

  useEffect(() => {
    if (!sessionUrl) {
      setState({ kind: 'error', message: copy.noSession, detail: '' });
      return;
    }
    const address = sessionAddress(sessionUrl);
    loadProjectOffThread(address)
      .then((loaded) => setState({ kind: 'ready', address, loaded, kept: null }))
      .catch((error: unknown) => {
        if (error instanceof SessionLoadError) {
          const message =
            error.failure === 'notFound'
              ? copy.sessionNotFound
              : error.failure === 'projectUnreadable'
                ? copy.projectUnreadable
                : copy.loadFailed;
          setState({ kind: 'error', message, detail: error.message });
        } else {
          setState({ kind: 'error', message: copy.loadFailed, detail: String(error) });
        }
      });
  }, [sessionUrl]);

  if (state.kind === 'loading') {
    return (
      <div class="center-screen" data-state="loading">
        <div class="spinner" />
        <p class="muted">{copy.loading}</p>
      </div>
    );
  }
  if (state.kind === 'error') return <ErrorCard copy={copy} message={state.message} detail={state.detail} />;
  // Another editor saved this session since it was read: the newer file is read again and
  // shown, and the user's own change waits beside it to be applied again or dropped.
  const onConflict = (kept: Edits | null) => {
    const address = state.address;
    loadProjectOffThread(address)
      .then((loaded) => setState({ kind: 'ready', address, loaded, kept }))
      .catch((error: unknown) => setState({ kind: 'error', message: copy.loadFailed, detail: String(error) }));
  };
  return (
    <Workspace
      key={state.loaded.version}
      copy={copy}
      lang={lang}
      address={state.address}
      loaded={state.loaded}
      kept={state.kept}
      onConflict={onConflict}
    />
  );
}

// The timing new zooms start with, as last set in this browser.
function readZoomDefaults(): ZoomTiming {
  try {
    const text = localStorage.getItem(zoomDefaultsKey);
    if (text) return clampZoomTiming(JSON.parse(text) as Partial<ZoomTiming>);
  } catch {
    // Unreadable or refused storage: the built-in timing.
  }
  return clampZoomTiming({});
}

// The last export's choices in this browser.
function readStoredExportChoices(sourceFps: number): ExportChoices {
  let text: string | null = null;
  try {
    text = localStorage.getItem(exportChoicesKey);
  } catch {
    // Refused storage: the defaults.
  }
  return parseExportChoices(text, sourceFps);
}

// What the browser lacks for an export, in the user's words.
function missingText(copy: Copy, what: string): string {
  return what === 'WebCodecs' ? copy.webCodecsMissing : copy.codecMissing(what);
}

function ErrorCard({ copy, message, detail }: { copy: Copy; message: string; detail: string }) {
  return (
    <div class="center-screen" data-state="error">
      <div class="error-card" role="alert">
        <div class="error-icon">!</div>
        <h1>{copy.appTitle}</h1>
        <p class="error-message">{message}</p>
        {detail && <pre class="error-detail">{detail}</pre>}
      </div>
    </div>
  );
}

type ExportPhase = 'choose' | 'running' | 'uploading' | 'done' | 'error' | 'cancelled';

interface ExportState extends ExportChoices {
  phase: ExportPhase;
  progress: ExportProgress | null;
  savedPath: string;
  message: string;
  downloadUrl: string;
  downloadName: string;
  // What the browser cannot encode, by choiceKey(resolution, fps).
  unsupported: Partial<Record<string, string>>;
}

const choiceKey = (resolution: ExportResolution, fps: number) => `${resolution}@${fps}`;

function Workspace(props: {
  copy: Copy;
  lang: Lang;
  address: SessionAddress;
  loaded: LoadedProject;
  kept: Edits | null;
  onConflict: (kept: Edits | null) => void;
}) {
  const { copy, lang, address, loaded } = props;
  const initialEdits = useMemo(() => defaultEdits(loaded.project), [loaded]);
  const project = loaded.project;
  const scene = useMemo(() => makeScene(project, loaded.track), [project, loaded]);
  const durationUs = project.source.durationUs;
  const fps = project.source.fps;
  const frameUs = 1e6 / fps;

  const [history, setHistory] = useState<History<Edits>>(() => startHistory(initialEdits));
  const [draft, setDraft] = useState<Edits | null>(null);
  const edits = draft ?? history.present;
  const style = styleOf(project, edits);
  const physics = physicsOf(project, edits);
  const aspectRatio = style.aspectRatio;
  const timed = useMemo(() => timedEdits(scene, edits), [scene, edits]);
  const laneMap = timed.map;
  const timedRef = useRef<TimedEdits>(timed);
  timedRef.current = timed;
  const [selectedId, setSelectedIdState] = useState<string | null>(null);
  // The clip between two splits the user picked, as the recording's span it plays.
  const [selectedClip, setSelectedClip] = useState<TimeRange | null>(null);
  const [editNotice, setEditNotice] = useState<string | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const setSelectedId = useCallback((id: string | null) => {
    setSelectedIdState(id);
    if (id) setSelectedClip(null);
  }, []);
  const [playing, setPlaying] = useState(false);
  const [videoError, setVideoError] = useState<string | null>(null);
  const [saveStatus, setSaveStatus] = useState<SaveState | null>(null);
  const [saveDetail, setSaveDetail] = useState('');
  const [kept, setKept] = useState<Edits | null>(props.kept);
  const [exportState, setExportState] = useState<ExportState | null>(null);
  const time = useMemo(() => new Live(0), []);

  const videoRef = useRef<HTMLVideoElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const editsRef = useRef(edits);
  editsRef.current = edits;
  const lastDrawing = useRef<FrameDrawing | null>(null);
  const exportAbort = useRef<AbortController | null>(null);
  const exportUpload = useRef<{ cancel(): void } | null>(null);
  const stats = useMemo<StudioStats>(() => ({ framesDrawn: 0, droppedFrames: 0, lastDrawnUs: -1, playing: false }), []);
  window.__veltranoStudio = stats;

  const onConflict = useRef(props.onConflict);
  onConflict.current = props.onConflict;
  const saver = useMemo(() => {
    const made: EditSaver = new EditSaver(address, project, loaded.version, initialEdits, (state, detail) => {
      setSaveStatus(state);
      setSaveDetail(detail);
      if (state === 'conflict') onConflict.current(made.unsaved);
    });
    return made;
  }, [address, project, loaded, initialEdits]);

  // ---- Sound ----------------------------------------------------------------------------

  // The recording's sound tracks, found in the MP4 once it is opened; a file without sound
  // (or a browser that cannot decode it) leaves the editor as it was without any.
  const [soundFile, setSoundFile] = useState<(SoundFile & { reader: SoundReaderMaker }) | null>(null);
  useEffect(() => {
    let live = true;
    let opened: SoundFile | null = null;
    loadSoundSource()
      .then(async ({ openSoundFile, TrackReader }) => {
        const file = await openSoundFile(address.videoUrl);
        if (live) {
          opened = file;
          stats.soundStreams = file.tracks.map((t) => t.stream);
          setSoundFile({ ...file, reader: (track) => new TrackReader(track) });
        } else {
          file.input.dispose();
        }
      })
      .catch(() => {
        stats.soundStreams = [];
      });
    return () => {
      live = false;
      opened?.input.dispose();
    };
  }, [address.videoUrl, stats]);
  const soundTracks = useMemo(
    () => (soundFile ? soundTracksOf(project.audioTracks, soundFile.tracks.map((t) => t.stream)) : []),
    [project, soundFile],
  );
  const player = useMemo(() => new SoundPlayer([]), []);
  stats.sound = player.stats;
  useEffect(() => () => player.close(), [player]);
  const mix = edits.audioMix;
  const playerTracks = useMemo<PlayerTrack[]>(() => {
    if (!soundFile) return [];
    const playable = playableStreams(soundTracks);
    return soundFile.tracks
      .filter((t) => playable.includes(t.stream))
      .map((t) => ({ reader: () => soundFile.reader(t.track), level: levelOf({ ...initialEdits, audioMix: mix }, t.stream) }));
  }, [soundFile, soundTracks, mix, initialEdits]);

  // ---- Preview --------------------------------------------------------------------------

  const preview = useRef<PreviewPainter | null>(null);
  // The session's pictures decoded so far (a backdrop, a pointer), by name.
  const images = useRef(new Map<string, ImageBitmap>());
  const sceneRef = useRef(scene);
  sceneRef.current = scene;
  const draw = useCallback(
    (tUs: number) => {
      const canvas = canvasRef.current;
      const video = videoRef.current;
      if (!canvas || !video) return;
      if (!preview.current) {
        preview.current = new PreviewPainter(
          canvas,
          video,
          () => sceneRef.current,
          () => editsRef.current,
          (drawing, drawnUs) => {
            lastDrawing.current = drawing;
            stats.framesDrawn++;
            stats.lastDrawnUs = drawnUs;
            canvas.dataset.timeUs = String(Math.round(drawnUs));
          },
          () => {
            if (!video.paused) stats.droppedFrames++;
          },
        );
        for (const [name, bitmap] of images.current) preview.current.setImage(name, bitmap);
      }
      preview.current.draw(tUs);
    },
    [stats],
  );

  // The time of the frame the paused video shows: frames start at multiples of the frame
  // interval, and the one shown is the last that started at or before the current time.
  const pausedFrameUs = useCallback(() => {
    const video = videoRef.current;
    if (!video) return 0;
    const index = Math.floor(video.currentTime * fps + 1e-6);
    return Math.min(durationUs, Math.round(index * frameUs));
  }, [fps, frameUs, durationUs]);

  // Canvas backing size follows the stage, at the output's shape and the screen's density.
  useEffect(() => {
    const stage = stageRef.current;
    const canvas = canvasRef.current;
    if (!stage || !canvas) return;
    const shape = outputSize(project, 'source', { ...project.style, aspectRatio });
    const resize = () => {
      const box = stage.getBoundingClientRect();
      const aspect = shape.width / shape.height;
      let w = box.width;
      let h = w / aspect;
      if (h > box.height) {
        h = box.height;
        w = h * aspect;
      }
      const dpr = window.devicePixelRatio || 1;
      canvas.style.width = `${Math.floor(w)}px`;
      canvas.style.height = `${Math.floor(h)}px`;
      const bw = Math.max(2, Math.round(w * dpr));
      const bh = Math.max(2, Math.round(h * dpr));
      if (canvas.width !== bw || canvas.height !== bh) {
        canvas.width = bw;
        canvas.height = bh;
      }
      draw(time.value);
    };
    const observer = new ResizeObserver(resize);
    observer.observe(stage);
    resize();
    return () => observer.disconnect();
  }, [project, aspectRatio, draw, time]);

  // Every frame the video presents is drawn once, at its moment of the edited timeline;
  // while playing, a cut reached is jumped over and each speed range sets the rate.
  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    let handle = 0;
    let previousMediaTime = -1;
    const onFrame = (_now: number, meta: VideoFrameCallbackMetadata) => {
      handle = video.requestVideoFrameCallback(onFrame);
      const sourceUs = Math.round(meta.mediaTime * 1e6);
      const map = timedRef.current.map;
      if (!video.paused && previousMediaTime >= 0) {
        // Frames the rate plays past on purpose are not dropped ones.
        const step = Math.round(((meta.mediaTime - previousMediaTime) * fps) / Math.max(1, video.playbackRate));
        if (step > 1) stats.droppedFrames += step - 1;
      }
      previousMediaTime = video.paused ? -1 : meta.mediaTime;
      if (!video.paused) {
        const trimEnd = editsRef.current.trimEndUs;
        if (!map.isKept(sourceUs) || sourceUs >= trimEnd - frameUs / 2) {
          // A cut reached: on to the first kept instant after it, or the end of the trim.
          const nextUs = map.editedToSource(map.sourceToEdited(sourceUs));
          if (sourceUs >= trimEnd - frameUs / 2 || nextUs >= trimEnd - frameUs / 2 || !map.isKept(nextUs)) {
            if (trimEnd < durationUs || !map.isKept(sourceUs)) video.pause();
          } else {
            previousMediaTime = -1;
            video.playbackRate = rateAt(map, nextUs);
            video.currentTime = nextUs / 1e6 + 1e-4;
            return;
          }
        } else {
          const rate = rateAt(map, sourceUs);
          if (video.playbackRate !== rate) video.playbackRate = rate;
        }
      }
      const laneUs = map.sourceToEdited(sourceUs);
      time.set(laneUs);
      draw(laneUs);
      if (!video.paused) player.follow(map, laneUs);
    };
    handle = video.requestVideoFrameCallback(onFrame);
    return () => video.cancelVideoFrameCallback(handle);
  }, [draw, fps, frameUs, durationUs, time, stats, player]);

  // A change of the timeline (its cuts and speeds, not its looks) or of a level while
  // playing is heard at once.
  const timelineKey = JSON.stringify([edits.cuts, edits.speeds]);
  // While a volume slider is dragged the sound goes on at the old level and takes the new
  // one once the thumb rests a moment, rather than starting again at every step.
  useEffect(() => {
    player.setTracks(playerTracks, timelineKey);
    const timer = window.setTimeout(() => {
      const video = videoRef.current;
      const map = timedRef.current.map;
      if (video && !video.paused && player.stale) player.start(map, map.sourceToEdited(video.currentTime * 1e6));
    }, 150);
    return () => window.clearTimeout(timer);
  }, [player, playerTracks, timelineKey]);

  // A paused picture is drawn again whenever the edits change, at the same recorded
  // instant, which the changed timeline may have moved.
  const shownSourceUs = useRef(0);
  useEffect(() => {
    const video = videoRef.current;
    if (!video || !video.paused) return;
    const laneUs = timed.map.sourceToEdited(shownSourceUs.current);
    time.set(laneUs);
    draw(laneUs);
  }, [timed, draw, time]);
  useEffect(() => time.subscribe(() => (shownSourceUs.current = timedRef.current.map.editedToSource(time.value))), [time]);

  // Shows the recorded frame that holds `sourceUs`, or the first after it when that one is
  // cut; the playhead goes where it plays.
  const seekSource = useCallback(
    (sourceUs: number) => {
      const video = videoRef.current;
      const map = timedRef.current.map;
      let index = Math.floor(Math.max(0, Math.min(durationUs - frameUs, sourceUs)) / frameUs + 1e-6);
      if (!map.isKept(Math.round(index * frameUs))) index = Math.ceil(map.editedToSource(map.sourceToEdited(index * frameUs)) / frameUs - 1e-6);
      // A cut that runs to the end has nothing after it: the last frame before it then.
      if (!map.isKept(Math.round(index * frameUs)) && index > 0) index -= 1;
      const frameTime = Math.round(index * frameUs);
      const laneUs = map.sourceToEdited(frameTime);
      time.set(laneUs);
      if (video) video.currentTime = frameTime / 1e6 + 1e-4;
      draw(laneUs);
    },
    [durationUs, frameUs, time, draw],
  );

  // `tUs`: a moment of the edited timeline.
  const seek = useCallback(
    (tUs: number) => {
      const map = timedRef.current.map;
      seekSource(map.editedToSource(Math.max(0, Math.min(map.editedDurationUs, tUs))));
    },
    [seekSource],
  );

  // One recorded frame on or back, stepping over the cuts.
  const stepFrame = useCallback(
    (direction: 1 | -1) => {
      videoRef.current?.pause();
      const map = timedRef.current.map;
      const index = Math.round(map.editedToSource(time.value) / frameUs) + direction;
      let sourceUs = index * frameUs;
      if (direction < 0 && !map.isKept(Math.round(sourceUs))) {
        const before = map.pieces.filter((p) => p.sourceEndUs <= sourceUs);
        if (before.length === 0) return;
        sourceUs = Math.ceil(before[before.length - 1].sourceEndUs / frameUs - 1e-6) * frameUs - frameUs;
      }
      seekSource(sourceUs);
    },
    [frameUs, time, seekSource],
  );

  const togglePlay = useCallback(() => {
    const video = videoRef.current;
    if (!video) return;
    if (video.paused) {
      const e = editsRef.current;
      const map = timedRef.current.map;
      let now = video.currentTime * 1e6;
      if (now < e.trimStartUs || now >= e.trimEndUs - frameUs) now = e.trimStartUs;
      if (!map.isKept(now)) now = map.editedToSource(map.sourceToEdited(now));
      if (Math.abs(now - video.currentTime * 1e6) > 1) video.currentTime = now / 1e6 + 1e-4;
      video.playbackRate = rateAt(map, now);
      void video.play().catch(() => undefined);
    } else {
      video.pause();
    }
  }, [frameUs]);

  const play = useCallback(() => {
    if (videoRef.current?.paused) togglePlay();
  }, [togglePlay]);
  const pause = useCallback(() => videoRef.current?.pause(), []);

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    const onPlay = () => {
      setPlaying(true);
      stats.playing = true;
    };
    // The sound starts with the picture, from the instant the video plays.
    const onPlaying = () => {
      if (!player.active) player.start(timedRef.current.map, timedRef.current.map.sourceToEdited(video.currentTime * 1e6));
    };
    const shownLaneUs = () => timedRef.current.map.sourceToEdited(pausedFrameUs());
    const onPause = () => {
      player.stop();
      setPlaying(false);
      stats.playing = false;
      const t = shownLaneUs();
      time.set(t);
      draw(t);
    };
    const onSeeked = () => {
      if (video.paused) {
        const t = shownLaneUs();
        time.set(t);
        draw(t);
      }
    };
    const onLoaded = () => draw(shownLaneUs());
    const onError = () => setVideoError(video.error?.message || `code ${video.error?.code ?? '?'}`);
    video.addEventListener('play', onPlay);
    video.addEventListener('playing', onPlaying);
    video.addEventListener('pause', onPause);
    video.addEventListener('ended', onPause);
    video.addEventListener('seeked', onSeeked);
    video.addEventListener('loadeddata', onLoaded);
    video.addEventListener('error', onError);
    return () => {
      video.removeEventListener('play', onPlay);
      video.removeEventListener('playing', onPlaying);
      video.removeEventListener('pause', onPause);
      video.removeEventListener('ended', onPause);
      video.removeEventListener('seeked', onSeeked);
      video.removeEventListener('loadeddata', onLoaded);
      video.removeEventListener('error', onError);
    };
  }, [draw, pausedFrameUs, time, stats, player]);

  // ---- Edits ----------------------------------------------------------------------------

  const apply = useCallback((next: Edits) => {
    setDraft(null);
    setEditNotice(null);
    setHistory((h) => commit(h, next));
  }, []);

  // Undo and redo also drop a selection the other state may not have.
  const travel = useCallback((direction: 'undo' | 'redo') => {
    setDraft(null);
    setEditNotice(null);
    setHistory((h) => (direction === 'undo' ? undo(h) : redo(h)));
  }, []);

  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    // Known at once as the edits to keep, sent once the user pauses.
    saver.want(history.present);
    setSaveStatus('saving');
    const timer = window.setTimeout(() => void saver.save(), 400);
    return () => window.clearTimeout(timer);
  }, [history.present, saver]);

  // A page closed or navigated away within the pause still sends its last edit, taken
  // from the latest render rather than from an effect that may not have run yet.
  const presentRef = useRef(history.present);
  presentRef.current = history.present;
  useEffect(() => {
    const leave = () => {
      saver.want(presentRef.current);
      void saver.sendOnLeave();
    };
    window.addEventListener('pagehide', leave);
    return () => window.removeEventListener('pagehide', leave);
  }, [saver]);

  // ---- Style and cursor -----------------------------------------------------------------

  const setStyle = useCallback(
    (next: ProjectStyle, done: boolean) => {
      const edited = { ...history.present, style: next };
      if (done) apply(edited);
      else setDraft(edited);
    },
    [history.present, apply],
  );

  const setPhysics = useCallback(
    (next: CursorPhysics, done: boolean) => {
      const edited = { ...history.present, cursorPhysics: next };
      if (done) apply(edited);
      else setDraft(edited);
    },
    [history.present, apply],
  );

  const setLevel = useCallback(
    (stream: number, level: TrackLevel, done: boolean) => {
      const edited = setTrackLevel(history.present, stream, level);
      if (done) apply(edited);
      else setDraft(edited);
    },
    [history.present, apply],
  );

  // A picture the user picks goes to the session folder first; the edit that names it is
  // made once the server has stored it.
  type Upload = { state: 'idle' | 'uploading' | 'failed'; error: string };
  const [uploads, setUploads] = useState<Record<'background' | 'cursor', Upload>>({
    background: { state: 'idle', error: '' },
    cursor: { state: 'idle', error: '' },
  });
  const pickImage = useCallback(
    (use: 'background' | 'cursor', file: File) => {
      const show = (upload: Upload) => setUploads((u) => ({ ...u, [use]: upload }));
      show({ state: 'uploading', error: '' });
      uploadImage(address, file).then(
        (name) => {
          show({ state: 'idle', error: '' });
          setDraft(null);
          setHistory((h) =>
            commit(
              h,
              use === 'background'
                ? { ...h.present, style: withImage(styleOf(project, h.present), name) }
                : { ...h.present, cursorPhysics: { ...physicsOf(project, h.present), look: 'image', cursorImage: name } },
            ),
          );
        },
        (error: unknown) => show({ state: 'failed', error: error instanceof Error ? error.message : String(error) }),
      );
    },
    [address, project],
  );

  // The session's pictures the edits name, decoded once each (see `images`); the preview
  // draws the gradient or our arrow until a picture is in, and the export gets them all.
  const backgroundImage = style.backgroundType === 'image' ? (style.backgroundImage ?? null) : null;
  const cursorImage = physics.look === 'image' ? (physics.cursorImage ?? null) : null;
  useEffect(() => {
    let gone = false;
    for (const name of [backgroundImage, cursorImage]) {
      if (!name || images.current.has(name)) continue;
      fetch(imageUrl(address, name))
        .then((response) => {
          if (!response.ok) throw new Error(`HTTP ${response.status}`);
          return response.blob();
        })
        .then((blob) => createImageBitmap(blob))
        .then((bitmap) => {
          images.current.set(name, bitmap);
          preview.current?.setImage(name, bitmap);
          if (!gone) draw(time.value);
        })
        .catch((error: unknown) => console.warn('a picture of the session cannot be shown:', error));
    }
    return () => {
      gone = true;
    };
  }, [address, backgroundImage, cursorImage, draw, time]);

  const selected = edits.zoomSegments.find((s) => s.id === selectedId) ?? null;
  const clips = useMemo(() => clipsOf(laneMap), [laneMap]);
  const clip = selectedClip
    ? (clips.find((c) => c.sourceStartUs === selectedClip.startUs && c.sourceEndUs === selectedClip.endUs) ?? null)
    : null;
  const selectClip = useCallback((c: Clip | null) => {
    setSelectedClip(c ? { startUs: c.sourceStartUs, endUs: c.sourceEndUs } : null);
    if (c) setSelectedIdState(null);
  }, []);


  // Splits the clip under the playhead where the playhead is.
  const split = useCallback(() => {
    const present = history.present;
    const whole = { ...present, trimStartUs: 0, trimEndUs: durationUs };
    const next = splitAt(whole, time.value, durationUs);
    if (next !== whole) apply({ ...present, splits: next.splits });
  }, [history.present, durationUs, time, apply]);

  // Deleting all that is left to play is refused: the user is told, and nothing changes.
  const deleteClip = useCallback(() => {
    if (!clip) return;
    const range = { startUs: clip.sourceStartUs, endUs: clip.sourceEndUs };
    let next: Edits;
    try {
      next = deleteRange(history.present, range, durationUs);
    } catch (error) {
      if (!(error instanceof TimeEditError)) throw error;
      setEditNotice(copy.nothingLeft);
      return;
    }
    apply(next);
    setSelectedClip(null);
  }, [clip, history.present, durationUs, apply, copy]);

  const setClipSpeed = useCallback(
    (factor: number, done: boolean) => {
      if (!clip) return;
      const range = { startUs: clip.sourceStartUs, endUs: clip.sourceEndUs };
      const next = setSpeed(history.present, range, factor, durationUs);
      if (done) apply(next);
      else setDraft(next);
    },
    [clip, history.present, durationUs, apply],
  );

  const [zoomDefaults, setZoomDefaults] = useState<ZoomTiming>(readZoomDefaults);
  const changeZoomDefaults = (change: Partial<ZoomTiming>) => {
    setZoomDefaults((current) => {
      const next = clampZoomTiming({ ...current, ...change });
      try {
        localStorage.setItem(zoomDefaultsKey, JSON.stringify(next));
      } catch {
        // Storage refused (private window, quota): the defaults hold for this page only.
      }
      return next;
    });
  };

  const addZoom = useCallback(() => {
    const t = Math.round(laneMap.editedToSource(time.value));
    const raw = scene.cursor.rawAt(t);
    const { edits: next, id } = addSegmentAt(history.present, t, raw ?? { x: 0.5, y: 0.5 }, durationUs, zoomDefaults);
    apply(next);
    setSelectedId(id);
  }, [time, laneMap, scene, history.present, durationUs, apply, setSelectedId, zoomDefaults]);

  const removeSelected = useCallback(() => {
    if (!selectedId) return;
    apply(deleteSegment(history.present, selectedId));
    setSelectedId(null);
  }, [selectedId, history.present, apply, setSelectedId]);

  // A click on the preview points the selected zoom at that place of the recording.
  const onPreviewClick = (event: MouseEvent) => {
    const canvas = canvasRef.current;
    const drawing = lastDrawing.current;
    if (!canvas || !drawing || !selectedId) return;
    const box = canvas.getBoundingClientRect();
    const px = ((event.clientX - box.left) / box.width) * canvas.width;
    const py = ((event.clientY - box.top) / box.height) * canvas.height;
    const f = drawing.frame;
    if (px < f.x || py < f.y || px > f.x + f.w || py > f.y + f.h) return;
    const x = (drawing.crop.x + ((px - f.x) / f.w) * drawing.crop.w) / project.source.width;
    const y = (drawing.crop.y + ((py - f.y) / f.h) * drawing.crop.h) / project.source.height;
    apply(setSegmentFocus(history.present, selectedId, Math.round(laneMap.editedToSource(time.value)), x, y));
  };

  // The key handler of the latest render: effects run only after the browser has painted,
  // so a key pressed right after a click would otherwise meet the handler of the state
  // before the click (a Delete with no zoom selected yet).
  const onKeyRef = useRef<(event: KeyboardEvent) => void>(() => undefined);
  onKeyRef.current = (event: KeyboardEvent) => {
    const target = event.target as HTMLElement | null;
    // Keys typed into a field are the field's.
    if (
      exportState ||
      (target && (target.tagName === 'INPUT' || target.tagName === 'SELECT' || target.tagName === 'TEXTAREA' || target.isContentEditable))
    ) {
      return;
    }
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key;
    if (helpOpen) {
      if (key === 'Escape' || key === '?') {
        event.preventDefault();
        setHelpOpen(false);
      }
      return;
    }
    if (mod && key.toLowerCase() === 'z') {
      event.preventDefault();
      travel(event.shiftKey ? 'redo' : 'undo');
    } else if (mod && key.toLowerCase() === 'y') {
      event.preventDefault();
      travel('redo');
    } else if (mod || event.altKey) {
      return;
    } else if (key === '?') {
      event.preventDefault();
      setHelpOpen(true);
    } else if (key === ' ') {
      event.preventDefault();
      togglePlay();
    } else if (key === 'Delete' || key === 'Backspace') {
      event.preventDefault();
      if (selectedId) removeSelected();
      else deleteClip();
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      event.preventDefault();
      if (event.shiftKey) seek(time.value + (key === 'ArrowLeft' ? -1e6 : 1e6));
      else stepFrame(key === 'ArrowLeft' ? -1 : 1);
    } else if (key === 'j' || key === 'J') {
      event.preventDefault();
      pause();
      seek(time.value - 1e6);
    } else if (key === 'k' || key === 'K') {
      event.preventDefault();
      pause();
    } else if (key === 'l' || key === 'L') {
      event.preventDefault();
      play();
    } else if (key === 's' || key === 'S') {
      event.preventDefault();
      split();
    } else if (key === 'Escape') {
      setSelectedId(null);
      selectClip(null);
    }
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => onKeyRef.current(event);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // ---- Export ---------------------------------------------------------------------------

  const openExport = async () => {
    videoRef.current?.pause();
    const { chooseEncoderConfig, ExportError } = await loadExporter();
    const unsupported: ExportState['unsupported'] = {};
    const shape = styleOf(project, history.present);
    for (const resolution of exportResolutions) {
      for (const rate of exportFpsChoices) {
        const size = outputSize(project, resolution, shape);
        try {
          await chooseEncoderConfig(size.width, size.height, rate);
        } catch (error) {
          unsupported[choiceKey(resolution, rate)] = error instanceof ExportError && error.missing ? error.missing : String(error);
        }
      }
    }
    const stored = readStoredExportChoices(fps);
    // The last choices, or the first size the browser can encode at their frame rate.
    const resolution = !unsupported[choiceKey(stored.resolution, stored.fps)]
      ? stored.resolution
      : (exportResolutions.find((r) => !unsupported[choiceKey(r, stored.fps)]) ?? stored.resolution);
    setExportState({
      phase: 'choose',
      ...stored,
      resolution,
      progress: null,
      savedPath: '',
      message: '',
      downloadUrl: '',
      downloadName: '',
      unsupported,
    });
  };

  const chooseExport = (change: Partial<ExportChoices>) => {
    setExportState((s) => {
      if (!s) return s;
      const next = { ...s, ...change };
      try {
        const { format, resolution, fps: rate, quality, gifWidth, gifFps, gifLoop } = next;
        localStorage.setItem(exportChoicesKey, JSON.stringify({ format, resolution, fps: rate, quality, gifWidth, gifFps, gifLoop }));
      } catch {
        // Storage refused: the choices hold until the page closes.
      }
      return next;
    });
  };

  const runExport = async ({ format, resolution, fps: rate, quality, gifWidth, gifFps, gifLoop }: ExportChoices) => {
    const abort = new AbortController();
    exportAbort.current = abort;
    const update = (patch: Partial<ExportState>) => setExportState((s) => (s ? { ...s, ...patch } : s));
    update({ phase: 'running', progress: null, message: '' });
    let lastShown = 0;
    const { exportVideo, ExportUpload, UploadError, exportFileName, ExportCancelled, ExportError } = await loadExporter();
    let upload: Awaited<ReturnType<typeof ExportUpload.start>> | null = null;
    try {
      const common = {
        scene,
        edits: history.present,
        images: [...images.current].map(([name, image]) => ({ name, image })),
        videoUrl: address.videoUrl,
        signal: abort.signal,
        onProgress: (progress: ExportProgress) => {
          const now = performance.now();
          if (now - lastShown > 100 || progress.framesDone === progress.framesTotal) {
            lastShown = now;
            update({ progress });
          }
        },
      };
      let result: ExportResult;
      if (format === 'gif') {
        const { exportGif, gifFileName } = await loadGifExporter();
        const size = gifSize(project, gifWidth, styleOf(project, history.present));
        upload = await ExportUpload.start(address.exportPartsUrl, gifFileName(size.width, gifFps, new Date()));
        exportUpload.current = upload;
        result = await exportGif({ ...common, width: gifWidth, fps: gifFps, loop: gifLoop, destination: upload });
      } else {
        upload = await ExportUpload.start(address.exportPartsUrl, exportFileName(resolution, new Date(), rate));
        exportUpload.current = upload;
        const sound = (soundFile?.tracks ?? [])
          .filter((t) => playableStreams(soundTracks).includes(t.stream))
          .map((t) => ({ stream: t.stream, level: levelOf(history.present, t.stream) }));
        result = await exportVideo({ ...common, resolution, fps: rate, quality, destination: upload, sound });
      }
      stats.lastExport = result;
      update({ phase: 'uploading' });
      const savedPath = await upload.commit(result.length);
      upload = null;
      update({ phase: 'done', savedPath });
    } catch (error) {
      // Whatever stopped the export, the parts sent so far are dropped.
      upload?.cancel();
      if (error instanceof ExportCancelled || abort.signal.aborted) {
        update({ phase: 'cancelled', message: copy.exportCancelled });
      } else if (error instanceof UploadError) {
        update({ phase: 'error', message: copy.uploadFailed + error.message });
      } else if (error instanceof ExportError && error.missing) {
        update({ phase: 'error', message: missingText(copy, error.missing) });
      } else {
        update({ phase: 'error', message: copy.exportFailed + (error instanceof Error ? error.message : String(error)) });
      }
    } finally {
      exportAbort.current = null;
      exportUpload.current = null;
    }
  };

  // An export under way is lost when the page goes: the browser asks the user first, and a
  // page that goes all the same tells the server to drop the parts it was sent.
  const exporting = exportState?.phase === 'running' || exportState?.phase === 'uploading';
  useEffect(() => {
    if (!exporting) return;
    const ask = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    const drop = () => exportUpload.current?.cancel();
    window.addEventListener('beforeunload', ask);
    window.addEventListener('pagehide', drop);
    return () => {
      window.removeEventListener('beforeunload', ask);
      window.removeEventListener('pagehide', drop);
    };
  }, [exporting]);

  const closeExport = () => {
    exportAbort.current?.abort();
    if (exportState?.downloadUrl) URL.revokeObjectURL(exportState.downloadUrl);
    setExportState(null);
  };

  // ---- Layout ---------------------------------------------------------------------------

  const saveText =
    saveStatus === 'saving'
      ? copy.unsaved
      : saveStatus === 'saved'
        ? copy.savedToServer
        : saveStatus === 'failed'
          ? copy.saveFailed
          : '';

  return (
    <div class="app" data-state="ready">
      <header class="topbar">
        <div class="brand">
          <span class="logo" aria-hidden="true" />
          <span class="brand-name">{copy.appTitle}</span>
          {project.source.label && <span class="session-label" title={project.source.label}>{project.source.label}</span>}
        </div>
        <div class="topbar-actions">
          <span class={`save-status ${saveStatus ?? ''}`} data-save={saveStatus ?? ''} title={saveDetail}>
            {saveText}
          </span>
          {saveStatus === 'failed' && (
            <button class="btn ghost" data-action="retry-save" onClick={() => void saver.save()}>
              {copy.retrySave}
            </button>
          )}
          <button class="btn ghost" data-action="undo" onClick={() => travel('undo')} disabled={history.past.length === 0} title="Ctrl+Z">
            {copy.undo}
          </button>
          <button class="btn ghost" data-action="redo" onClick={() => travel('redo')} disabled={history.future.length === 0} title="Ctrl+Shift+Z">
            {copy.redo}
          </button>
          <button class="btn ghost icon" data-action="keyboard-help" aria-label={copy.keyboardTitle} title={`${copy.keyboardTitle} (?)`} onClick={() => setHelpOpen(true)}>
            ?
          </button>
          <button class="btn primary" data-action="export" onClick={() => void openExport()} disabled={!!videoError}>
            {copy.export}
          </button>
        </div>
      </header>

      {kept && (
        <div class="notice warn conflict" role="alert" data-testid="conflict">
          <span>{copy.changedElsewhere}</span>
          <button
            class="btn"
            data-action="reapply"
            onClick={() => {
              apply({ ...kept });
              setKept(null);
            }}
          >
            {copy.reapplyChange}
          </button>
          <button class="btn ghost" data-action="discard-kept" onClick={() => setKept(null)}>
            {copy.discardChange}
          </button>
        </div>
      )}

      <main class="workspace">
        <section class="stage" ref={stageRef}>
          <canvas
            ref={canvasRef}
            class={`preview ${selected ? 'picking' : ''}`}
            data-testid="preview"
            onClick={onPreviewClick}
          />
          {editNotice && (
            <div class="notice warn stage-notice" role="alert" data-testid="edit-notice">
              {editNotice}
            </div>
          )}
          {videoError && (
            <div class="stage-error" role="alert">
              <strong>{copy.videoUnreadable}</strong>
              <span>{videoError}</span>
            </div>
          )}
          <video
            ref={videoRef}
            class="source-video"
            src={address.videoUrl}
            crossOrigin="anonymous"
            muted
            playsInline
            preload="auto"
          />
        </section>
        <Inspector
          copy={copy}
          project={project}
          clickCount={scene.cursor.clickEvents.length}
          edits={edits}
          timed={timed}
          selectedId={selectedId}
          clip={clip}
          onClipSpeed={setClipSpeed}
          onDeleteClip={deleteClip}
          onTiming={(change, done) => {
            if (!selectedId) return;
            const next = setSegmentTiming(history.present, selectedId, change);
            if (done) apply(next);
            else setDraft(next);
          }}
          zoomDefaults={zoomDefaults}
          onZoomDefaults={changeZoomDefaults}
          onDelete={removeSelected}
          onAdd={addZoom}
          shape={outputSize(project, 'source', style)}
        >
          <StylePanel
            copy={copy}
            style={style}
            onStyle={setStyle}
            onPickImage={(file) => pickImage('background', file)}
            imageState={uploads.background.state}
            imageError={uploads.background.error}
          />
          <CursorPanel
            copy={copy}
            physics={physics}
            onPhysics={setPhysics}
            onPickImage={(file) => pickImage('cursor', file)}
            imageState={uploads.cursor.state}
            imageError={uploads.cursor.error}
          />
          {soundTracks.length > 0 && (
            <SoundPanel copy={copy} tracks={soundTracks} levelOf={(stream) => levelOf(edits, stream)} onLevel={setLevel} />
          )}
        </Inspector>
      </main>

      <footer class="dock">
        <Transport
          copy={copy}
          time={time}
          playing={playing}
          onToggle={togglePlay}
          onSplit={split}
          onDeleteClip={deleteClip}
          canDeleteClip={!!clip}
          laneDurationUs={laneMap.editedDurationUs}
          editedLengthUs={editedLength(laneMap, edits)}
        />
        <Timeline
          copy={copy}
          edits={edits}
          timed={timed}
          clips={clips}
          selectedClip={clip}
          base={history.present}
          time={time}
          durationUs={durationUs}
          selectedId={selectedId}
          onSelect={setSelectedId}
          onSelectClip={selectClip}
          onSeek={seek}
          onDraft={setDraft}
          onCommit={apply}
        />
        <div class="hints muted">{copy.shortcuts}</div>
      </footer>

      {exportState && (
        <ExportDialog
          copy={copy}
          lang={lang}
          project={project}
          style={styleOf(project, history.present)}
          editedLengthUs={editedLength(timedEdits(scene, history.present).map, history.present)}
          state={exportState}
          onChoose={chooseExport}
          onStart={() => void runExport(exportState)}
          onCancel={() => exportAbort.current?.abort()}
          onClose={closeExport}
        />
      )}
      {helpOpen && <KeyboardHelp copy={copy} onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

// The playing speed of the recording at an instant.
function rateAt(map: TimeMap, sourceUs: number): number {
  const piece = map.pieces.find((p) => p.sourceStartUs <= sourceUs && sourceUs < p.sourceEndUs);
  return piece ? piece.factor : 1;
}

// How long the export runs: the trimmed part of the edited timeline.
function editedLength(map: TimeMap, edits: Edits): number {
  return map.sourceToEdited(edits.trimEndUs) - map.sourceToEdited(edits.trimStartUs);
}

function KeyboardHelp({ copy, onClose }: { copy: Copy; onClose: () => void }) {
  return (
    <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="modal keyboard-help" role="dialog" aria-modal="true" aria-label={copy.keyboardTitle} data-testid="keyboard-help">
        <div class="modal-head">
          <h2>{copy.keyboardTitle}</h2>
          <button class="btn ghost icon" aria-label={copy.close} onClick={onClose}>
            ×
          </button>
        </div>
        <table class="keys">
          <tbody>
            {copy.keyboardRows.map(([keys, what]) => (
              <tr key={keys}>
                <td>
                  {keys.split(' / ').map((k, i) => (
                    <span key={k}>
                      {i > 0 && ' / '}
                      <kbd>{k}</kbd>
                    </span>
                  ))}
                </td>
                <td>{what}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function Transport(props: {
  copy: Copy;
  time: Live<number>;
  playing: boolean;
  onToggle: () => void;
  onSplit: () => void;
  onDeleteClip: () => void;
  canDeleteClip: boolean;
  laneDurationUs: number;
  editedLengthUs: number;
}) {
  const t = useLive(props.time);
  const { copy } = props;
  return (
    <div class="transport">
      <button class="btn play" data-action="play" aria-label={props.playing ? copy.pause : copy.play} onClick={props.onToggle}>
        {props.playing ? <PauseIcon /> : <PlayIcon />}
        <span>{props.playing ? copy.pause : copy.play}</span>
      </button>
      <span class="clock" data-testid="clock" data-time-us={Math.round(t)} data-duration-us={Math.round(props.laneDurationUs)}>
        <strong>{formatClock(t)}</strong>
        <span class="muted"> / {formatClock(props.laneDurationUs)}</span>
      </span>
      <div class="transport-tools">
        <button class="btn" data-action="split" title={`${copy.splitHint} (S)`} onClick={props.onSplit}>
          <SplitGlyph /> {copy.split}
        </button>
        <button
          class="btn"
          data-action="delete-clip"
          title={`${copy.deleteClipHint} (Delete)`}
          disabled={!props.canDeleteClip}
          onClick={props.onDeleteClip}
        >
          {copy.deleteClip}
        </button>
      </div>
      <span class="muted trim-length" data-testid="edited-length" data-us={Math.round(props.editedLengthUs)}>
        {copy.trimmedLengthIs(formatClock(props.editedLengthUs))}
      </span>
    </div>
  );
}

const SplitGlyph = () => (
  <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
    <path d="M8 1.5v13" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" />
    <path d="M5 5L2.5 8 5 11M11 5l2.5 3L11 11" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" />
  </svg>
);

const PlayIcon = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
    <path d="M4 2.5v11l9-5.5z" fill="currentColor" />
  </svg>
);
const PauseIcon = () => (
  <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
    <path d="M3.5 2.5h3v11h-3zM9.5 2.5h3v11h-3z" fill="currentColor" />
  </svg>
);

// "2×", "0.25×": the factor as short as it reads exactly.
function formatSpeed(factor: number): string {
  return `${Number(factor.toFixed(2))}×`;
}

function Inspector(props: {
  copy: Copy;
  project: Project;
  clickCount: number;
  edits: Edits;
  timed: TimedEdits;
  selectedId: string | null;
  clip: Clip | null;
  onClipSpeed: (factor: number, done: boolean) => void;
  onDeleteClip: () => void;
  onTiming: (change: Partial<ZoomTiming>, done: boolean) => void;
  zoomDefaults: ZoomTiming;
  onZoomDefaults: (change: Partial<ZoomTiming>) => void;
  onDelete: () => void;
  onAdd: () => void;
  // The output's size at the source's resolution, in the shape the style asks for.
  shape: { width: number; height: number };
  children?: JSX.Element | Array<JSX.Element | false>;
}) {
  const { copy, project, edits, clip } = props;
  const selected = edits.zoomSegments.find((s) => s.id === props.selectedId) ?? null;
  const shownSpan = selected ? (props.timed.zoomSegments.find((s) => s.id === selected.id) ?? null) : null;
  const clicks = props.clickCount;
  const clipSpeed = clip ? rateAt(props.timed.map, clip.sourceStartUs) : 1;
  const speedChoices = [0.25, 0.5, 1, 1.5, 2, 4];
  return (
    <aside class="inspector">
      {clip && (
        <div class="panel selected-clip" data-clip-start={clip.sourceStartUs} data-clip-end={clip.sourceEndUs}>
          <h2>{copy.selectedClip}</h2>
          <div class="kv">
            <span>{copy.zoomSpan}</span>
            <span>
              {formatClock(clip.editedStartUs)} – {formatClock(clip.editedEndUs)}
            </span>
          </div>
          <label class="slider">
            <span class="kv">
              <span>{copy.speed}</span>
              <strong data-testid="clip-speed">{formatSpeed(clipSpeed)}</strong>
            </span>
            <input
              type="range"
              data-control="clip-speed"
              min={minSpeed}
              max={maxSpeed}
              step={0.05}
              value={clipSpeed}
              onInput={(e) => props.onClipSpeed(Number((e.target as HTMLInputElement).value), false)}
              onChange={(e) => props.onClipSpeed(Number((e.target as HTMLInputElement).value), true)}
            />
          </label>
          <div class="segmented speed-choices" role="radiogroup" aria-label={copy.speed}>
            {speedChoices.map((f) => (
              <button
                key={f}
                role="radio"
                aria-checked={Math.abs(clipSpeed - f) < 1e-9}
                class={Math.abs(clipSpeed - f) < 1e-9 ? 'on' : ''}
                data-speed={f}
                onClick={() => props.onClipSpeed(f, true)}
              >
                {formatSpeed(f)}
              </button>
            ))}
          </div>
          <p class="hint">{copy.speedHint}</p>
          <button class="btn danger wide" data-action="delete-clip-panel" onClick={props.onDeleteClip}>
            {copy.deleteClip}
          </button>
        </div>
      )}
      <div class="panel" data-testid="zoom-panel">
        <h2>{copy.selectedZoom}</h2>
        {selected ? (
          <div class="selected-zoom" data-selected={selected.id}>
            <div class="kv">
              <span>{copy.zoomKind}</span>
              <span>{copy.zoomKindName(selected.source)}</span>
            </div>
            <div class="kv">
              <span>{copy.zoomSpan}</span>
              <span>
                {shownSpan ? `${formatClock(shownSpan.startUs)} – ${formatClock(shownSpan.endUs)}` : copy.zoomCutAway}
              </span>
            </div>
            <ZoomTimingControls
              copy={copy}
              prefix="zoom"
              timing={{
                scale: selected.scale,
                easeInMs: selected.easeInMs,
                easeOutMs: selected.easeOutMs,
                leadMs: Math.round(segmentLeadUs(selected) / 1000),
                followCursor: selected.followCursor === true,
              }}
              withLead={selected.keyframes.length > 0}
              onChange={props.onTiming}
            />
            <p class="hint">{copy.pickFocusHint}</p>
            <button class="btn danger wide" data-action="delete-zoom" onClick={props.onDelete}>
              {copy.deleteZoom}
            </button>
          </div>
        ) : (
          <p class="muted small">{copy.noSelection}</p>
        )}
        <button class="btn wide" data-action="add-zoom" onClick={props.onAdd}>
          + {copy.addZoom}
        </button>
        <details class="zoom-defaults" data-testid="zoom-defaults">
          <summary>{copy.zoomDefaults}</summary>
          <p class="hint">{copy.zoomDefaultsHint}</p>
          <ZoomTimingControls
            copy={copy}
            prefix="default"
            timing={props.zoomDefaults}
            withLead
            onChange={(change) => props.onZoomDefaults(change)}
          />
        </details>
      </div>
      {props.children}
      <div class="panel facts">
        <div class="kv">
          <span>{copy.outputSize}</span>
          <span data-testid="output-size">
            {props.shape.width}×{props.shape.height}
          </span>
        </div>
        <div class="kv">
          <span>{copy.frameRate}</span>
          <span>{project.source.fps} fps</span>
        </div>
        <div class="kv">
          <span>{copy.duration}</span>
          <span>{formatClock(props.timed.map.editedDurationUs)}</span>
        </div>
        <div class="kv">
          <span>{copy.zoomLane}</span>
          <span data-testid="zoom-count">{copy.segmentsCount(edits.zoomSegments.length)}</span>
        </div>
        <div class="kv">
          <span>{copy.clicksLane}</span>
          <span>{clicks}</span>
        </div>
        <div class="kv">
          <span>{copy.motionPreset}</span>
          <span class="pill">{copy.presetName((edits.cursorPhysics ?? project.cursorPhysics).presetId)}</span>
        </div>
      </div>
    </aside>
  );
}

type Drag =
  | { kind: 'scrub' }
  | { kind: 'move'; id: string; originUs: number }
  | { kind: 'resize'; id: string; edge: 'start' | 'end' }
  | { kind: 'trim'; edge: 'start' | 'end' };

function Timeline(props: {
  copy: Copy;
  edits: Edits;
  timed: TimedEdits;
  clips: Clip[];
  selectedClip: Clip | null;
  base: Edits;
  time: Live<number>;
  durationUs: number; // the recording's
  selectedId: string | null;
  onSelect: (id: string | null) => void;
  onSelectClip: (clip: Clip | null) => void;
  onSeek: (tUs: number) => void;
  onDraft: (edits: Edits | null) => void;
  onCommit: (edits: Edits) => void;
}) {
  const { copy, edits, timed, durationUs } = props;
  const map = timed.map;
  // Everything on the track is placed in edited time; edits are made in the recording's.
  const laneUs = Math.max(1, map.editedDurationUs);
  const toSource = (tUs: number) => Math.round(map.editedToSource(tUs));
  const trackRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const draftRef = useRef<Edits | null>(null);

  const pct = (us: number) => `${(Math.max(0, Math.min(laneUs, us)) / laneUs) * 100}%`;
  const usAt = (clientX: number) => {
    const box = trackRef.current!.getBoundingClientRect();
    return Math.max(0, Math.min(laneUs, ((clientX - box.left) / box.width) * laneUs));
  };

  const begin = (event: PointerEvent, d: Drag) => {
    event.stopPropagation();
    event.preventDefault();
    (event.currentTarget as Element).setPointerCapture(event.pointerId);
    drag.current = d;
    draftRef.current = null;
    if (d.kind === 'scrub') props.onSeek(usAt(event.clientX));
  };

  const onMove = (event: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const t = usAt(event.clientX);
    let next: Edits | null = null;
    if (d.kind === 'scrub') props.onSeek(t);
    else if (d.kind === 'move') next = moveSegment(props.base, d.id, toSource(t) - toSource(d.originUs), durationUs);
    else if (d.kind === 'resize') next = resizeSegment(props.base, d.id, d.edge, toSource(t), durationUs);
    else next = setTrim(props.base, d.edge, toSource(t), durationUs);
    if (next) {
      draftRef.current = next;
      props.onDraft(next);
    }
  };

  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    const next = draftRef.current;
    draftRef.current = null;
    if (next) props.onCommit(next);
    else props.onDraft(null);
  };

  const ticks = useMemo(() => {
    const seconds = laneUs / 1e6;
    const step = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300].find((s) => seconds / s <= 12) ?? 600;
    const out: number[] = [];
    for (let s = 0; s <= seconds + 1e-9; s += step) out.push(Math.round(s * 1e6));
    return { list: out, tenths: step < 1 };
  }, [laneUs]);

  const clickTimes = timed.clickTimes;
  const shownSegments = timed.zoomSegments;
  const trimStart = map.sourceToEdited(edits.trimStartUs);
  const trimEnd = map.sourceToEdited(edits.trimEndUs);
  const selectedClip = props.selectedClip;

  return (
    <div class="timeline" onPointerMove={onMove} onPointerUp={end} onPointerCancel={end}>
      <div class="lane-labels">
        <span />
        <span>{copy.clipsLane}</span>
        <span>{copy.zoomLane}</span>
        <span>{copy.clicksLane}</span>
      </div>
      <div class="track" ref={trackRef} data-testid="timeline" data-duration-us={Math.round(laneUs)}>
        <div class="ruler" data-testid="ruler" onPointerDown={(e) => begin(e, { kind: 'scrub' })}>
          {ticks.list.map((us) => (
            <span class={`tick ${us > laneUs * 0.96 ? 'end' : ''}`} style={{ left: pct(us) }} key={us}>
              <span>{formatClock(us, ticks.tenths)}</span>
            </span>
          ))}
        </div>
        <div class="lane clip-lane" data-testid="clip-lane">
          {props.clips.map((c) => {
            const factor = rateAt(map, c.sourceStartUs);
            const isSelected = !!selectedClip && selectedClip.sourceStartUs === c.sourceStartUs;
            return (
              <div
                key={c.sourceStartUs}
                class={`clip ${isSelected ? 'selected' : ''} ${factor !== 1 ? 'timed' : ''}`}
                data-clip-start={c.sourceStartUs}
                data-clip-end={c.sourceEndUs}
                style={{ left: pct(c.editedStartUs), width: pct(c.editedEndUs - c.editedStartUs) }}
                onPointerDown={(e) => {
                  props.onSelectClip(c);
                  begin(e, { kind: 'scrub' });
                }}
              >
                {factor !== 1 && (c.editedEndUs - c.editedStartUs) / laneUs >= 0.03 && (
                  <span class="clip-label">{formatSpeed(factor)}</span>
                )}
              </div>
            );
          })}
        </div>
        <div
          class="lane zoom-lane"
          onPointerDown={(e) => {
            props.onSelect(null);
            begin(e, { kind: 'scrub' });
          }}
        >
          {shownSegments.map((s) => (
            <div
              key={s.id}
              class={`segment ${s.id === props.selectedId ? 'selected' : ''} ${s.source === 'auto' ? 'auto' : 'manual'}`}
              data-segment-id={s.id}
              style={{ left: pct(s.startUs), width: pct(s.endUs - s.startUs) }}
              onPointerDown={(e) => {
                props.onSelect(s.id);
                begin(e, { kind: 'move', id: s.id, originUs: usAt(e.clientX) });
              }}
            >
              <span class="edge start" onPointerDown={(e) => { props.onSelect(s.id); begin(e, { kind: 'resize', id: s.id, edge: 'start' }); }} />
              {/* A zoom of a long recording is a sliver with no room for a label; leaving
                  the label out keeps hundreds of them cheap to draw. */}
              {(s.endUs - s.startUs) / laneUs >= 0.03 && (
                <span class="segment-label">
                  <ZoomGlyph /> {s.scale.toFixed(2)}×
                </span>
              )}
              <span class="edge end" onPointerDown={(e) => { props.onSelect(s.id); begin(e, { kind: 'resize', id: s.id, edge: 'end' }); }} />
            </div>
          ))}
        </div>
        <div class="lane click-lane" onPointerDown={(e) => begin(e, { kind: 'scrub' })}>
          <ClickMarks times={clickTimes} durationUs={laneUs} />
        </div>
        <div class="trim-shade" style={{ left: 0, width: pct(trimStart) }} />
        <div class="trim-shade" style={{ left: pct(trimEnd), right: 0 }} />
        <div
          class="trim-handle start"
          data-trim="start"
          title={copy.trimHint}
          style={{ left: pct(trimStart) }}
          onPointerDown={(e) => begin(e, { kind: 'trim', edge: 'start' })}
        />
        <div
          class="trim-handle end"
          data-trim="end"
          title={copy.trimHint}
          style={{ left: pct(trimEnd) }}
          onPointerDown={(e) => begin(e, { kind: 'trim', edge: 'end' })}
        />
        <Playhead time={props.time} durationUs={laneUs} />
      </div>
    </div>
  );
}

// Every click as a dot, drawn as one path however many there are (an hour of recording can
// hold thousands): zero-length strokes with round caps, which stay round when the lane
// stretches the drawing.
function ClickMarks({ times, durationUs }: { times: Float64Array; durationUs: number }) {
  const path = useMemo(
    () => Array.from(times, (t) => `M${((Math.max(0, Math.min(durationUs, t)) / durationUs) * 1000).toFixed(2)} 5h0`).join(''),
    [times, durationUs],
  );
  return (
    <svg class="click-marks" viewBox="0 0 1000 10" preserveAspectRatio="none" aria-hidden="true" data-clicks={times.length}>
      <path d={path} />
    </svg>
  );
}

const ZoomGlyph = () => (
  <svg viewBox="0 0 16 16" width="11" height="11" aria-hidden="true">
    <circle cx="7" cy="7" r="4.5" fill="none" stroke="currentColor" stroke-width="1.8" />
    <path d="M10.5 10.5L14 14" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" />
  </svg>
);

function Playhead({ time, durationUs }: { time: Live<number>; durationUs: number }) {
  const t = useLive(time);
  return <div class="playhead" style={{ left: `${(Math.min(durationUs, t) / durationUs) * 100}%` }} />;
}

function ExportDialog(props: {
  copy: Copy;
  lang: Lang;
  project: Project;
  style: ProjectStyle;
  editedLengthUs: number;
  state: ExportState;
  onChoose: (change: Partial<ExportChoices>) => void;
  onStart: () => void;
  onCancel: () => void;
  onClose: () => void;
}) {
  const { copy, state, project } = props;
  const gif = state.format === 'gif';
  const size = gif ? gifSize(project, state.gifWidth, props.style) : outputSize(project, state.resolution, props.style);
  const estimate = gif
    ? estimatedGifBytes(size.width, size.height, state.gifFps, props.editedLengthUs)
    : estimatedExportBytes(exportBitrate(size.width, size.height, state.fps, state.quality), props.editedLengthUs);
  const unsupportedNow = gif ? undefined : state.unsupported[choiceKey(state.resolution, state.fps)];
  const busy = state.phase === 'running' || state.phase === 'uploading';
  const slow = useSlowExport(size.width, size.height, state.fps, state.quality, props.editedLengthUs, !busy && !unsupportedNow);
  const p = state.progress;
  const fraction = p ? p.framesDone / Math.max(1, p.framesTotal) : 0;
  const label = (r: ExportResolution): string => {
    const s = outputSize(project, r, props.style);
    const name = r === 'source' ? copy.resolutionSource : r === '4k' ? '4K' : r;
    return `${name} · ${s.width}×${s.height}`;
  };
  const onBackdrop = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && !busy) props.onClose();
  };
  return (
    <div class="modal-backdrop" onClick={onBackdrop}>
      <div class="modal" role="dialog" aria-modal="true" data-phase={state.phase}>
        <div class="modal-head">
          <h2>{copy.exportTitle}</h2>
          {!busy && (
            <button class="btn ghost icon" aria-label={copy.close} onClick={props.onClose}>
              ×
            </button>
          )}
        </div>
        <ChoiceField
          label={copy.exportFormat}
          name="format"
          choices={exportFormats.map((f) => ({ value: f, key: f, label: f === 'gif' ? 'GIF' : 'MP4' }))}
          chosen={(f) => state.format === f}
          disabled={busy}
          onChoose={(format) => props.onChoose({ format })}
        />
        {gif ? (
          <>
            <ChoiceField
              label={copy.gifWidth}
              name="gif-width"
              choices={gifWidthChoices(project, props.style).map((w) => {
                const s = gifSize(project, w, props.style);
                return { value: w, key: String(w), label: `${s.width}×${s.height}` };
              })}
              // A width the output caps to this button's size is this button.
              chosen={(w) => gifSize(project, w, props.style).width === size.width}
              disabled={busy}
              onChoose={(gifWidth) => props.onChoose({ gifWidth })}
            />
            <ChoiceField
              label={copy.exportFps}
              name="gif-fps"
              choices={gifFpsChoices.map((rate) => ({ value: rate, key: String(rate), label: `${rate} fps` }))}
              chosen={(rate) => state.gifFps === rate}
              disabled={busy}
              onChoose={(gifFps) => props.onChoose({ gifFps })}
            />
            <ChoiceField
              label={copy.gifLoop}
              name="gif-loop"
              choices={[
                { value: true, key: 'forever', label: copy.gifLoopForever },
                { value: false, key: 'once', label: copy.gifLoopOnce },
              ]}
              chosen={(on) => state.gifLoop === on}
              disabled={busy}
              onChoose={(gifLoop) => props.onChoose({ gifLoop })}
            />
          </>
        ) : (
          <>
            <ChoiceField
              label={copy.resolution}
              name="resolution"
              choices={exportResolutions.map((r) => {
                const missing = state.unsupported[choiceKey(r, state.fps)];
                return { value: r, key: r, label: label(r), disabled: !!missing, title: missing ? missingText(copy, missing) : '' };
              })}
              chosen={(r) => state.resolution === r}
              disabled={busy}
              onChoose={(resolution) => props.onChoose({ resolution })}
            />
            <ChoiceField
              label={copy.exportFps}
              name="fps"
              choices={exportFpsChoices.map((rate) => ({ value: rate, key: String(rate), label: `${rate} fps` }))}
              chosen={(rate) => state.fps === rate}
              disabled={busy}
              onChoose={(fps) => props.onChoose({ fps })}
            />
            <ChoiceField
              label={copy.exportQuality}
              name="quality"
              choices={exportQualities.map((q) => ({ value: q, key: q, label: copy.qualityName(q) }))}
              chosen={(q) => state.quality === q}
              disabled={busy}
              onChoose={(quality) => props.onChoose({ quality })}
            />
          </>
        )}
        <div class="field-row">
          <div class="kv">
            <span>{copy.exportSize}</span>
            <strong data-testid="export-estimate">{copy.exportEstimate((estimate / 1e6).toFixed(1))}</strong>
          </div>
          <div class="kv">
            <span>{copy.trimmedLength}</span>
            <strong data-testid="export-length">{formatClock(props.editedLengthUs)}</strong>
          </div>
          <div class="kv">
            <span>{copy.outputSize}</span>
            <strong data-testid="export-output">
              {gif ? `${size.width}×${size.height} · ${state.gifFps} fps · GIF` : `${size.width}×${size.height} · ${state.fps} fps · H.264 MP4`}
            </strong>
          </div>
        </div>
        {gif && <p class="muted small">{copy.gifEstimateHint}</p>}
        {unsupportedNow && (
          <p class="notice warn" data-testid="export-unsupported">
            {missingText(copy, unsupportedNow)}
          </p>
        )}
        {slow && !busy && state.phase !== 'done' && (
          <p class="notice warn slow-browser" data-testid="export-slow">
            {copy.exportSlowBrowser(formatRemaining(slow.leastSeconds, props.lang), slow.realTimeRatio.toFixed(2))}
          </p>
        )}
        {(busy || state.phase === 'done') && (
          <div class="progress-block">
            <div class="progress-head">
              <span>{state.phase === 'done' ? copy.exportDone : copy.exporting}</span>
              <span data-testid="export-percent">{Math.round((state.phase === 'done' ? 1 : fraction) * 100)}%</span>
            </div>
            <div class="progress" role="progressbar" aria-valuenow={Math.round(fraction * 100)} aria-valuemin={0} aria-valuemax={100}>
              <div class="bar" style={{ width: `${(state.phase === 'done' ? 1 : fraction) * 100}%` }} />
            </div>
            {busy && (
              <div class="muted small">
                {p && p.secondsLeft !== null ? copy.timeLeft(formatRemaining(p.secondsLeft, props.lang)) : copy.estimating}
                {p && ` · ${p.framesDone} / ${p.framesTotal}`}
              </div>
            )}
          </div>
        )}
        {state.phase === 'done' && (
          <div class="notice ok">
            <span>{copy.savedTo}</span>
            <code data-testid="saved-path">{state.savedPath}</code>
          </div>
        )}
        {(state.phase === 'error' || state.phase === 'cancelled') && (
          <div class={`notice ${state.phase === 'error' ? 'error' : ''}`} data-testid="export-message">
            {state.message}
            {state.downloadUrl && (
              <a class="btn" href={state.downloadUrl} download={state.downloadName}>
                {state.downloadName}
              </a>
            )}
          </div>
        )}
        <div class="modal-actions">
          {busy ? (
            <button class="btn danger" data-action="cancel-export" onClick={props.onCancel} disabled={state.phase === 'uploading'}>
              {copy.cancel}
            </button>
          ) : (
            <>
              <button class="btn ghost" onClick={props.onClose}>
                {copy.close}
              </button>
              <button class="btn primary" data-action="start-export" onClick={props.onStart} disabled={!!unsupportedNow}>
                {copy.export}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
