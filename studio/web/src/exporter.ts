// Export: the source frames inside the trim are decoded with WebCodecs, each output frame
// takes the one its moment of the edited time shows (FrameClock: cut spans are left out,
// faster spans skip frames, slower ones repeat them), is drawn by renderFrame at that
// moment (in workers, several frames at once, where the browser allows), encoded as H.264
// in frame order and put in an MP4. Nothing is seeked or sampled from a playing video, so
// the output has exactly one frame per frame interval of the edited time.
//
// The MP4 is never held whole: the muxer hands it out in parts of a few megabytes as it is
// made, and each part goes to the studio server (ExportUpload) before the next is made, so
// memory stays flat however long the export runs and files past 4 GiB are no different.

import {
  ALL_FORMATS,
  EncodedPacket,
  EncodedPacketSink,
  EncodedVideoPacketSource,
  Input,
  Mp4OutputFormat,
  Output,
  StreamTarget,
  UrlSource,
  type StreamTargetChunk,
} from 'mediabunny';
import { InlineLanes, WorkerLanes, type PaintLanes, type PaintedFrame } from './paint_lanes';
import type { PaintSteps } from './export_canvas';
import { FrameClock } from './frame_clock';
import { exportBitrate, type ExportQuality } from './export_choices';
import { outputSize, styleOf, timedEdits, type Edits, type ExportResolution, type Scene } from './render';
import { soundRate } from './sound_mix';
import { chooseSoundEncoder, SoundExport, type ExportSoundTrack } from './sound_export';
import { TimeMap } from './timemap';

export interface ExportProgress {
  framesDone: number;
  framesTotal: number;
  secondsLeft: number | null; // null until there is enough to estimate from
}

// An export that could not run; `missing` is set when the browser lacks a codec setting,
// so the user can be told plainly what is missing.
export class ExportError extends Error {
  constructor(message: string, readonly missing?: string) {
    super(message);
    this.name = 'ExportError';
  }
}

export class ExportCancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'ExportCancelled';
  }
}

// H.264 levels: the largest frame (in 16×16 blocks) and block rate each allows.
const avcLevels: Array<[number, number, number]> = [
  [0x1e, 1620, 40500],
  [0x1f, 3600, 108000],
  [0x20, 5120, 216000],
  [0x28, 8192, 245760],
  [0x2a, 8704, 522240],
  [0x32, 22080, 589824],
  [0x33, 36864, 983040],
  [0x34, 36864, 2073600],
  [0x3c, 139264, 4177920],
  [0x3d, 139264, 8355840],
  [0x3e, 139264, 16711680],
];

export function avcLevelFor(width: number, height: number, fps: number): number {
  const blocks = Math.ceil(width / 16) * Math.ceil(height / 16);
  const rate = blocks * fps;
  const level = avcLevels.find(([, maxBlocks, maxRate]) => blocks <= maxBlocks && rate <= maxRate);
  return (level ?? avcLevels[avcLevels.length - 1])[0];
}

// Codec strings to try, best first: High, Main, then Constrained Baseline profile.
export function avcCodecCandidates(width: number, height: number, fps: number): string[] {
  const level = avcLevelFor(width, height, fps).toString(16).padStart(2, '0');
  return [`avc1.6400${level}`, `avc1.4d00${level}`, `avc1.42e0${level}`];
}

export async function chooseEncoderConfig(
  width: number,
  height: number,
  fps: number,
  quality: ExportQuality = 'standard',
): Promise<VideoEncoderConfig> {
  if (typeof VideoEncoder === 'undefined' || typeof VideoDecoder === 'undefined') {
    throw new ExportError('WebCodecs unavailable', 'WebCodecs');
  }
  for (const codec of avcCodecCandidates(width, height, fps)) {
    const config: VideoEncoderConfig = {
      codec,
      width,
      height,
      framerate: fps,
      bitrate: exportBitrate(width, height, fps, quality),
      bitrateMode: 'variable',
      // Parameter sets stay in the stream before every key frame, and the muxer builds the
      // MP4's description from the first. With the "avc" format they would only travel in
      // the description, and the OpenH264 of older Chromium versions (the QtWebEngine of
      // Qt 6.4) numbers them anew at each key frame, so every picture after the second key
      // frame would name a picture parameter set the file does not have.
      avc: { format: 'annexb' },
      latencyMode: 'quality',
    };
    const support = await VideoEncoder.isConfigSupported(config);
    if (support.supported) return support.config ?? config;
  }
  throw new ExportError('no H.264 encoder', `H.264 (MP4) ${width}×${height} @ ${fps} fps`);
}

// Where the MP4's parts go: each is written at its byte offset in the file (the muxer comes
// back to the start once, to fill in a size). A part is made only after the one before it
// was taken.
export interface ExportDestination {
  write(data: Uint8Array, position: number): Promise<void>;
}

export interface ExportRequest {
  scene: Scene;
  edits: Edits;
  videoUrl: string;
  resolution: ExportResolution;
  // Frames per second of the output (the recording's own when not given) and how many bits
  // it spends on them.
  fps?: number;
  quality?: ExportQuality;
  // The session's pictures the edits' style names, decoded, by name.
  images?: Array<{ name: string; image: ImageBitmap }>;
  destination: ExportDestination;
  signal: AbortSignal;
  onProgress: (p: ExportProgress) => void;
  // The recording's sound streams and their levels. When none is heard (none, or all muted
  // or at zero) the MP4 has no sound track, as a recording without sound.
  sound?: ExportSoundTrack[];
}

// The size of the parts the MP4 is handed out in.
export const exportPartBytes = 8 * 1024 * 1024;

export interface ExportResult {
  length: number; // bytes of the MP4
  width: number;
  height: number;
  fps: number;
  frames: number;
  // Where the time went, in milliseconds: drawing frames (summed over the threads that
  // draw), and handing them to the encoder on the page's thread.
  paintMs: number;
  submitMs: number;
  wallMs: number;
  // The drawing time by step (see PaintSteps), summed over the frames.
  steps: Omit<PaintSteps, 'converted'>;
  // Time the page's thread spent waiting: for the next decoded frame (the decoder behind),
  // for the next drawing (the drawing lanes behind), and for room in the encoder's queue
  // (the encoder behind). The largest shows which stage holds the export back.
  waitMs: { decoder: number; drawing: number; encoder: number };
  // How the frames were drawn: by this many workers (0: on the page's thread), and, for most
  // of them, from pixels converted by VideoFrame.copyTo or from the frames themselves
  // (whichever was faster on the first frames, see FasterWay).
  drawingWorkers: number;
  convertedPixels: boolean;
}

function throwIfCancelled(signal: AbortSignal): void {
  if (signal.aborted) throw new ExportCancelled();
}

// How many frames wait between the stages. The decoder's frames come from a small pool, so
// only a few are held. Each drawing lane (see PaintLanes) draws one frame while the next
// waits. The encoder keeps each frame until it has encoded it, and the drawing lanes reuse
// their canvases in turn (see ExportCanvas), so a frame is only handed out for drawing once
// the encoder has let go of the one last drawn on the same canvas.
const decodedAhead = 4;
const encodeQueueLimit = 6;
const ringPerLane = 4;
const inlineRing = 6;

// Workers drawing frames: one per processor beyond the first, at least two (the page's
// thread is nearly idle while they draw), at most four.
function workerCount(): number {
  const processors = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency || 2 : 2;
  return Math.max(2, Math.min(4, processors - 1));
}

// Lets the stages of an export wait for one another: next() resolves at the next notify().
class Changes {
  private waiters: Array<() => void> = [];
  next(): Promise<void> {
    return new Promise((resolve) => this.waiters.push(resolve));
  }
  readonly notify = (): void => {
    const waiters = this.waiters;
    this.waiters = [];
    waiters.forEach((resolve) => resolve());
  };
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Calls `listener` whenever the codec's queue shrinks. Codecs became event targets with the
// "dequeue" event after Chromium 102, the engine of Qt 6.4's QtWebEngine; there they are
// asked every few milliseconds instead. Returns what stops it.
function onDequeue(codec: VideoEncoder | VideoDecoder, listener: () => void): () => void {
  if (typeof codec.addEventListener === 'function') {
    codec.addEventListener('dequeue', listener);
    return () => codec.removeEventListener('dequeue', listener);
  }
  const timer = setInterval(listener, 4);
  return () => clearInterval(timer);
}

// What takes the drawn frames of an export, in order: the H.264 encoder of an MP4, or the
// GIF encoder's worker. It keeps a frame's picture only until it has let go of it, and
// counts the frames it has let go of, so the drawing canvases are reused only once free.
export interface FrameEncoder {
  // Frames handed to encode() and not yet let go of.
  readonly queueSize: number;
  readonly framesEncoded: number;
  // Takes frame `index` of the output; the caller closes `frame` afterwards.
  encode(frame: VideoFrame, index: number): void;
  // Resolves once every frame handed over is encoded and stored.
  flush(): Promise<void>;
  close(): void;
}

// The part of an export every format shares: the source frames decoded, each output frame
// drawn at its moment of the edited time, handed to the encoder in frame order.
export interface DrawRequest {
  scene: Scene;
  edits: Edits;
  videoUrl: string;
  width: number;
  height: number;
  fps: number;
  images: Array<{ name: string; image: ImageBitmap }>;
  signal: AbortSignal;
  onProgress: (p: ExportProgress) => void;
  // Makes the encoder; it calls `changed` when its queue shrinks and `fail` when it cannot
  // go on.
  startEncoder(changed: () => void, fail: (error: unknown) => void): FrameEncoder;
  // How many drawn frames may wait in the encoder before drawing pauses.
  encodeQueueLimit: number;
}

export interface DrawResult {
  frames: number;
  paintMs: number;
  submitMs: number;
  wallMs: number;
  steps: ExportResult['steps'];
  waitMs: ExportResult['waitMs'];
  drawingWorkers: number;
  convertedPixels: boolean;
}

export async function exportVideo(request: ExportRequest): Promise<ExportResult> {
  const { scene, edits, signal } = request;
  const project = scene.project;
  const fps = request.fps ?? project.source.fps;
  const { width, height } = outputSize(project, request.resolution, styleOf(project, edits));
  const encoderConfig = await chooseEncoderConfig(width, height, fps, request.quality);
  throwIfCancelled(signal);
  const heard = (request.sound ?? []).filter((t) => !t.level.muted && t.level.volume > 0);
  let sound: SoundExport | null = null;
  if (heard.length > 0) {
    const choice = await chooseSoundEncoder();
    if (!choice) throw new ExportError('no sound encoder', 'AAC / Opus');
    sound = await SoundExport.prepare(request.videoUrl, request.sound ?? [], choice);
    throwIfCancelled(signal);
  }

  let output: Output | null = null;
  let finished = false;
  let stopped = false;
  try {
    let length = 0;
    const destination = request.destination;
    const writable = new WritableStream<StreamTargetChunk>({
      write: async (chunk) => {
        await destination.write(chunk.data, chunk.position);
        length = Math.max(length, chunk.position + chunk.data.byteLength);
      },
    });
    const target = new StreamTarget(writable, { chunked: true, chunkSize: exportPartBytes });
    // The index goes at the end, so nothing has to wait in memory for it.
    output = new Output({ format: new Mp4OutputFormat({ fastStart: false }), target });
    const packetSource = new EncodedVideoPacketSource('avc');
    output.addVideoTrack(packetSource, { frameRate: fps });
    if (sound) output.addAudioTrack(sound.source);
    await output.start();

    const frameUs = 1e6 / fps;
    const keyEvery = Math.max(1, Math.round(fps * 2));
    // The sound lasts exactly as long as the video's frames.
    const framesTotal = new FrameClock(timedEdits(scene, edits).map, edits.trimStartUs, edits.trimEndUs, fps).framesTotal;
    let videoFrames = 0;
    const soundDone = sound
      ? sound.run(
          new TimeMap(edits, project.source.durationUs),
          Math.round((framesTotal * soundRate) / fps),
          () => videoFrames / fps,
          () => signal.aborted || stopped,
        )
      : Promise.resolve();
    soundDone.catch(() => undefined);
    const drawn = await drawFrames({
      scene,
      edits,
      videoUrl: request.videoUrl,
      width,
      height,
      fps,
      images: request.images ?? [],
      signal,
      onProgress: (progress) => {
        videoFrames = progress.framesDone;
        request.onProgress(progress);
      },
      encodeQueueLimit,
      startEncoder: (changed, fail) => {
        let muxing: Promise<void> = Promise.resolve();
        let muxFailure: unknown = null;
        let framesEncoded = 0;
        const encoder = new VideoEncoder({
          output: (chunk, meta) => {
            const encoded = EncodedPacket.fromEncodedChunk(chunk);
            // Older Chromium versions leave the duration out; every frame lasts one interval.
            const packet = encoded.duration > 0 ? encoded : encoded.clone({ duration: frameUs / 1e6 });
            muxing = muxing
              .then(() => packetSource.add(packet, meta))
              .catch((error: unknown) => {
                muxFailure ??= error;
                fail(error);
              });
            framesEncoded++;
            changed();
          },
          error: fail,
        });
        encoder.configure(encoderConfig);
        const stopListening = onDequeue(encoder, changed);
        return {
          get queueSize() {
            return encoder.encodeQueueSize;
          },
          get framesEncoded() {
            return framesEncoded;
          },
          encode: (frame, index) => encoder.encode(frame, { keyFrame: index % keyEvery === 0 }),
          flush: async () => {
            await encoder.flush();
            await muxing;
            if (muxFailure) throw muxFailure instanceof Error ? muxFailure : new ExportError(String(muxFailure));
          },
          close: () => {
            stopListening();
            if (encoder.state !== 'closed') encoder.close();
          },
        };
      },
    });
    videoFrames = Infinity;
    await soundDone;
    throwIfCancelled(signal);
    await output.finalize();
    finished = true;
    if (length === 0) throw new ExportError('the MP4 file is empty');
    return {
      length,
      width,
      height,
      fps,
      ...drawn,
    };
  } finally {
    stopped = true;
    if (output && !finished) await output.cancel().catch(() => undefined);
  }
}

// Decodes the recording's frames inside the trim, draws every output frame and hands them
// to the request's encoder in frame order; resolves once the encoder has taken them all.
export async function drawFrames(request: DrawRequest): Promise<DrawResult> {
  const { scene, edits, signal, width, height, fps } = request;
  const project = scene.project;
  const input = new Input({ source: new UrlSource(request.videoUrl), formats: ALL_FORMATS });
  let decoder: VideoDecoder | null = null;
  let encoder: FrameEncoder | null = null;
  let lanes: PaintLanes | null = null;
  const stopListening: Array<() => void> = [];
  try {
    if (typeof VideoDecoder === 'undefined') throw new ExportError('WebCodecs unavailable', 'WebCodecs');
    const track = await input.getPrimaryVideoTrack();
    if (!track) throw new ExportError('the recording has no video track');
    const decoderConfig = await track.getDecoderConfig();
    if (!decoderConfig) throw new ExportError('the recording\'s video cannot be decoded', track.codec ?? 'video codec');
    const decodeSupport = await VideoDecoder.isConfigSupported(decoderConfig);
    if (!decodeSupport.supported) throw new ExportError('decoder unavailable', `${decoderConfig.codec} decoding`);
    const firstUs = Math.round((await track.getFirstTimestamp()) * 1e6);
    throwIfCancelled(signal);

    let failure: unknown = null;
    const changes = new Changes();
    const fail = (error: unknown) => {
      failure ??= error;
      changes.notify();
    };
    const stopped = () => failure !== null || signal.aborted;
    signal.addEventListener('abort', changes.notify, { once: true });

    const frameUs = 1e6 / fps;
    encoder = request.startEncoder(changes.notify, fail);
    const enc = encoder;

    const setup = { project, track: scene.cursor.columns(), edits, width, height, ringSize: ringPerLane, images: request.images };
    lanes = await WorkerLanes.start(workerCount(), setup).catch((error: unknown) => {
      console.warn('drawing the export on the page\'s thread:', error);
      return new InlineLanes({ ...setup, ringSize: inlineRing });
    });
    throwIfCancelled(signal);
    const lanesInUse = lanes;
    // Frames handed out for drawing but not yet encoded, at most: all canvases but the one
    // being drawn on and one the encoder may not have let go of yet.
    const inFlightLimit = lanes.count * (lanes instanceof InlineLanes ? inlineRing : ringPerLane) - 2;

    const clock = new FrameClock(timedEdits(scene, edits).map, edits.trimStartUs, edits.trimEndUs, fps);
    const framesTotal = clock.framesTotal;
    let framesHandedOut = 0;
    let framesDone = 0;
    let paintMs = 0;
    let submitMs = 0;
    const steps: Omit<PaintSteps, 'converted'> = { layoutMs: 0, pixelsMs: 0, drawMs: 0, frameMs: 0 };
    let framesConverted = 0;
    const waitMs = { decoder: 0, drawing: 0, encoder: 0 };
    const startedMs = performance.now();

    // Decoded frames before the trim's end, in presentation order, waiting to be handed
    // out (the last before the trim's start may be the first one shown).
    const decoded: VideoFrame[] = [];
    let decodingDone = false;
    decoder = new VideoDecoder({
      output: (frame) => {
        const tUs = (frame.timestamp ?? 0) - firstUs;
        if (stopped() || tUs >= edits.trimEndUs) {
          frame.close();
          return;
        }
        decoded.push(frame);
        changes.notify();
      },
      error: fail,
    });
    decoder.configure(decoderConfig);
    stopListening.push(onDequeue(decoder, changes.notify));
    const dec = decoder;

    // Drawings in the order of their frames; the encoder takes them in that order.
    const drawings: Array<Promise<PaintedFrame>> = [];
    let handingOutDone = false;

    // Waits until a frame may be handed out for drawing. An encoder that held frames back
    // until it was given more would make this wait for ever, so after two seconds without
    // output it stops waiting for the encoder; the canvases are then copied before being
    // drawn on again, which is slower but still right.
    let waitForEncoder = true;
    const roomToDraw = async () => {
      let waitingSinceMs = 0;
      for (;;) {
        if (stopped()) return;
        const lanesFull = framesHandedOut - framesDone >= lanesInUse.count * 2;
        const encoderBehind = waitForEncoder && framesHandedOut - enc.framesEncoded >= inFlightLimit;
        if (!lanesFull && !encoderBehind) return;
        if (lanesFull) {
          await changes.next();
          continue;
        }
        waitingSinceMs ||= performance.now();
        if (performance.now() - waitingSinceMs > 2000) waitForEncoder = false;
        else await Promise.race([changes.next(), delay(100)]);
      }
    };

    // A decoded frame is shown by the output frames whose instants come before the next
    // decoded frame starts, so each is handed out once the one after it has arrived.
    let shown: VideoFrame | null = null;
    const handOutAll = async () => {
      try {
        for (;;) {
          const waitStartMs = performance.now();
          while (decoded.length === 0 && !decodingDone && !stopped()) await changes.next();
          waitMs.decoder += performance.now() - waitStartMs;
          if (stopped()) return;
          const next = decoded.shift() ?? null;
          const indices = clock.takeBefore(next ? (next.timestamp ?? 0) - firstUs : null);
          // Output frames before the first decoded one show that one.
          const picture = shown ?? next;
          for (const index of picture ? indices : []) {
            await roomToDraw();
            if (stopped()) {
              next?.close();
              return;
            }
            framesHandedOut++;
            const drawing = lanesInUse.paint(index, {
              slot: Math.floor(index / lanesInUse.count),
              tUs: clock.timelineUs(index),
              timestampUs: Math.round(index * frameUs),
              durationUs: Math.round(frameUs),
              source: picture!.clone(),
            });
            drawing.catch(fail);
            drawings.push(drawing);
            changes.notify();
          }
          shown?.close();
          shown = next;
          if (!next) return;
        }
      } finally {
        shown?.close();
        shown = null;
        handingOutDone = true;
        changes.notify();
      }
    };

    const encodeAll = async () => {
      for (;;) {
        while (drawings.length === 0 && !handingOutDone && !stopped()) await changes.next();
        const next = stopped() ? undefined : drawings.shift();
        if (!next) return;
        const drawingWaitMs = performance.now();
        const painted = await next;
        waitMs.drawing += performance.now() - drawingWaitMs;
        try {
          const encoderWaitMs = performance.now();
          while (!stopped() && enc.queueSize >= request.encodeQueueLimit) await changes.next();
          waitMs.encoder += performance.now() - encoderWaitMs;
          if (stopped()) return;
          const submitStart = performance.now();
          const index = framesDone++;
          enc.encode(painted.frame, index);
          submitMs += performance.now() - submitStart;
          paintMs += painted.paintMs;
          steps.layoutMs += painted.steps.layoutMs;
          steps.pixelsMs += painted.steps.pixelsMs;
          steps.drawMs += painted.steps.drawMs;
          steps.frameMs += painted.steps.frameMs;
          if (painted.steps.converted) framesConverted++;
        } finally {
          painted.frame.close();
          changes.notify();
        }
        const elapsedS = (performance.now() - startedMs) / 1000;
        request.onProgress({
          framesDone,
          framesTotal: Math.max(framesTotal, framesDone),
          secondsLeft: framesDone >= 5 ? (elapsedS / framesDone) * Math.max(0, framesTotal - framesDone) : null,
        });
      }
    };
    const handingOut = handOutAll().catch(fail);
    const encoding = encodeAll().catch(fail);

    try {
      const sink = new EncodedPacketSink(track);
      const startKey = (await sink.getKeyPacket((firstUs + edits.trimStartUs) / 1e6)) ?? (await sink.getFirstPacket());
      const endS = (firstUs + edits.trimEndUs) / 1e6;
      if (startKey) {
        for await (const packet of sink.packets(startKey)) {
          // Frames after the trim are not needed once a key frame past it is reached; with
          // reordered frames, earlier pictures may still follow until then.
          if (packet.type === 'key' && packet.timestamp >= endS) break;
          while (!stopped() && decoded.length + dec.decodeQueueSize >= decodedAhead) await changes.next();
          if (stopped()) break;
          dec.decode(packet.toEncodedVideoChunk());
        }
      }
      if (!stopped()) await dec.flush();
    } finally {
      decodingDone = true;
      changes.notify();
      await handingOut;
      await encoding;
      decoded.splice(0).forEach((frame) => frame.close());
      // Drawings still under way when the export stopped: their pictures are not needed.
      drawings.splice(0).forEach((drawing) => drawing.then((painted) => painted.frame.close(), () => undefined));
    }
    throwIfCancelled(signal);
    if (!failure) await enc.flush().catch(fail);
    if (failure) throw failure instanceof Error ? failure : new ExportError(String(failure));
    throwIfCancelled(signal);
    return {
      frames: framesDone,
      paintMs,
      submitMs,
      wallMs: performance.now() - startedMs,
      steps,
      waitMs,
      drawingWorkers: lanesInUse instanceof WorkerLanes ? lanesInUse.count : 0,
      convertedPixels: framesConverted * 2 > framesDone,
    };
  } finally {
    if (decoder && decoder.state !== 'closed') decoder.close();
    encoder?.close();
    lanes?.close();
    stopListening.forEach((stop) => stop());
    input.dispose();
  }
}

// An export sent to the studio server in parts while it is made. The server keeps the parts
// in a file of its own and stores the export under its name only at commit(), once it has
// every byte; cancel() (or an upload left idle) leaves no file.
export class UploadError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UploadError';
  }
}

async function failure(response: Response): Promise<UploadError> {
  return new UploadError(`HTTP ${response.status} ${await response.text().catch(() => '')}`.trim());
}

export class ExportUpload implements ExportDestination {
  private constructor(
    private readonly url: string,
    private readonly fetchImpl: typeof fetch,
  ) {}

  static async start(
    exportPartsUrl: string,
    fileName: string,
    fetchImpl: typeof fetch = (...args) => fetch(...args),
  ): Promise<ExportUpload> {
    let response: Response;
    try {
      response = await fetchImpl(exportPartsUrl, {
        method: 'POST',
        headers: { 'X-Export-Filename': encodeURIComponent(fileName) },
      });
    } catch (error) {
      throw new UploadError(String(error));
    }
    if (response.status !== 201) throw await failure(response);
    const reply = (await response.json()) as { uploadId?: unknown };
    if (typeof reply.uploadId !== 'string') throw new UploadError('reply without uploadId');
    return new ExportUpload(`${exportPartsUrl}/${encodeURIComponent(reply.uploadId)}`, fetchImpl);
  }

  async write(data: Uint8Array, position: number): Promise<void> {
    let response: Response;
    try {
      response = await this.fetchImpl(this.url, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/octet-stream', 'X-Part-Offset': String(position) },
        body: data as BodyInit,
      });
    } catch (error) {
      throw new UploadError(String(error));
    }
    if (response.status !== 204) throw await failure(response);
  }

  // Stores the export of `length` bytes; resolves with where it was saved.
  async commit(length: number): Promise<string> {
    const response = await this.fetchImpl(this.url, { method: 'POST', headers: { 'X-Export-Length': String(length) } });
    if (!response.ok) throw await failure(response);
    const reply = (await response.json()) as { savedPath?: unknown };
    if (typeof reply.savedPath !== 'string') throw new UploadError('reply without savedPath');
    return reply.savedPath;
  }

  // Drops the parts. Also called when the page goes away, so it does not wait, and the
  // request outlives the page.
  cancel(): void {
    void this.fetchImpl(this.url, { method: 'DELETE', keepalive: true }).catch(() => undefined);
  }
}

export function exportFileName(resolution: ExportResolution, now: Date, fps?: number): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `veltrano-export-${resolution}${fps ? `-${fps}fps` : ''}-${stamp}.mp4`;
}
