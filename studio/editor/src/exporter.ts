// Export: every source frame inside the trim is decoded with WebCodecs, drawn by
// renderFrame at its own time, encoded as H.264 and put in an MP4. Nothing is seeked or
// sampled from a playing video, so the output has exactly one frame per source frame.

import {
  ALL_FORMATS,
  BufferTarget,
  EncodedPacket,
  EncodedPacketSink,
  EncodedVideoPacketSource,
  Input,
  Mp4OutputFormat,
  Output,
  UrlSource,
} from 'mediabunny';
import { Painter } from './paint';
import { outputSize, renderFrame, type Edits, type ExportResolution, type Scene } from './render';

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

// Screen recordings are mostly sharp text and flat colour; this rate keeps text crisp.
export function exportBitrate(width: number, height: number, fps: number): number {
  return Math.round(Math.max(4_000_000, Math.min(40_000_000, width * height * fps * 0.12)));
}

export async function chooseEncoderConfig(width: number, height: number, fps: number): Promise<VideoEncoderConfig> {
  if (typeof VideoEncoder === 'undefined' || typeof VideoDecoder === 'undefined') {
    throw new ExportError('WebCodecs unavailable', 'WebCodecs');
  }
  for (const codec of avcCodecCandidates(width, height, fps)) {
    const config: VideoEncoderConfig = {
      codec,
      width,
      height,
      framerate: fps,
      bitrate: exportBitrate(width, height, fps),
      bitrateMode: 'variable',
      avc: { format: 'avc' },
      latencyMode: 'quality',
    };
    const support = await VideoEncoder.isConfigSupported(config);
    if (support.supported) return support.config ?? config;
  }
  throw new ExportError('no H.264 encoder', `H.264 (MP4) ${width}×${height} @ ${fps} fps`);
}

export interface ExportRequest {
  scene: Scene;
  edits: Edits;
  videoUrl: string;
  resolution: ExportResolution;
  signal: AbortSignal;
  onProgress: (p: ExportProgress) => void;
}

export interface ExportResult {
  bytes: Uint8Array;
  width: number;
  height: number;
  fps: number;
  frames: number;
  // Where the time went, in milliseconds of the page's thread: drawing frames, and
  // handing them to the encoder.
  paintMs: number;
  submitMs: number;
  wallMs: number;
}

function throwIfCancelled(signal: AbortSignal): void {
  if (signal.aborted) throw new ExportCancelled();
}

export async function exportVideo(request: ExportRequest): Promise<ExportResult> {
  const { scene, edits, signal } = request;
  const project = scene.project;
  const fps = project.source.fps;
  const { width, height } = outputSize(project, request.resolution);
  const encoderConfig = await chooseEncoderConfig(width, height, fps);
  throwIfCancelled(signal);

  const input = new Input({ source: new UrlSource(request.videoUrl), formats: ALL_FORMATS });
  let decoder: VideoDecoder | null = null;
  let encoder: VideoEncoder | null = null;
  let output: Output | null = null;
  let finished = false;
  try {
    const track = await input.getPrimaryVideoTrack();
    if (!track) throw new ExportError('the recording has no video track');
    const decoderConfig = await track.getDecoderConfig();
    if (!decoderConfig) throw new ExportError('the recording\'s video cannot be decoded', track.codec ?? 'video codec');
    const decodeSupport = await VideoDecoder.isConfigSupported(decoderConfig);
    if (!decodeSupport.supported) throw new ExportError('decoder unavailable', `${decoderConfig.codec} decoding`);
    const firstUs = Math.round((await track.getFirstTimestamp()) * 1e6);
    throwIfCancelled(signal);

    const target = new BufferTarget();
    output = new Output({ format: new Mp4OutputFormat({ fastStart: 'in-memory' }), target });
    const packetSource = new EncodedVideoPacketSource('avc');
    output.addVideoTrack(packetSource, { frameRate: fps });
    await output.start();

    let failure: unknown = null;
    const fail = (error: unknown) => {
      failure ??= error;
    };
    let muxing: Promise<void> = Promise.resolve();
    encoder = new VideoEncoder({
      output: (chunk, meta) => {
        const packet = EncodedPacket.fromEncodedChunk(chunk);
        muxing = muxing.then(() => packetSource.add(packet, meta)).catch(fail);
      },
      error: fail,
    });
    encoder.configure(encoderConfig);

    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d', { alpha: false });
    if (!ctx) throw new ExportError('2D canvas unavailable');
    const painter = new Painter();
    const frameUs = 1e6 / fps;
    const framesTotal = Math.max(1, Math.round(((edits.trimEndUs - edits.trimStartUs) * fps) / 1e6));
    const keyEvery = Math.max(1, Math.round(fps * 2));
    let framesDone = 0;
    let paintMs = 0;
    let submitMs = 0;
    const startedMs = performance.now();

    // Runs for every decoded frame, in presentation order.
    const onFrame = (frame: VideoFrame) => {
      try {
        const tUs = (frame.timestamp ?? 0) - firstUs;
        if (failure || signal.aborted || tUs < edits.trimStartUs || tUs >= edits.trimEndUs) return;
        const paintStart = performance.now();
        const drawing = renderFrame(scene, edits, tUs, width, height);
        painter.paint(ctx, drawing, frame);
        const submitStart = performance.now();
        paintMs += submitStart - paintStart;
        const index = framesDone++;
        const out = new VideoFrame(canvas, { timestamp: Math.round(index * frameUs), duration: Math.round(frameUs) });
        encoder!.encode(out, { keyFrame: index % keyEvery === 0 });
        out.close();
        submitMs += performance.now() - submitStart;
        const elapsedS = (performance.now() - startedMs) / 1000;
        request.onProgress({
          framesDone,
          framesTotal: Math.max(framesTotal, framesDone),
          secondsLeft: framesDone >= 5 ? (elapsedS / framesDone) * Math.max(0, framesTotal - framesDone) : null,
        });
      } catch (error) {
        fail(error);
      } finally {
        frame.close();
      }
    };
    decoder = new VideoDecoder({ output: onFrame, error: fail });
    decoder.configure(decoderConfig);

    // Keeps a few frames in flight in each codec, no more, so memory stays flat however
    // long the recording is.
    const dec = decoder;
    const enc = encoder;
    const roomInQueues = () =>
      new Promise<void>((resolve) => {
        const check = () => {
          if (failure || signal.aborted || (dec.decodeQueueSize < 6 && enc.encodeQueueSize < 6)) {
            dec.removeEventListener('dequeue', check);
            enc.removeEventListener('dequeue', check);
            resolve();
          }
        };
        dec.addEventListener('dequeue', check);
        enc.addEventListener('dequeue', check);
        check();
      });

    const sink = new EncodedPacketSink(track);
    const startKey = (await sink.getKeyPacket((firstUs + edits.trimStartUs) / 1e6)) ?? (await sink.getFirstPacket());
    const endS = (firstUs + edits.trimEndUs) / 1e6;
    if (startKey) {
      for await (const packet of sink.packets(startKey)) {
        // Frames after the trim are not needed once a key frame past it is reached; with
        // reordered frames, earlier pictures may still follow until then.
        if (packet.type === 'key' && packet.timestamp >= endS) break;
        if (failure) break;
        throwIfCancelled(signal);
        if (dec.decodeQueueSize >= 6 || enc.encodeQueueSize >= 6) await roomInQueues();
        dec.decode(packet.toEncodedVideoChunk());
      }
    }
    throwIfCancelled(signal);
    if (!failure) await dec.flush();
    if (!failure) await enc.flush();
    await muxing;
    if (failure) throw failure instanceof Error ? failure : new ExportError(String(failure));
    throwIfCancelled(signal);
    await output.finalize();
    finished = true;
    if (!target.buffer) throw new ExportError('the MP4 file is empty');
    return {
      bytes: new Uint8Array(target.buffer),
      width,
      height,
      fps,
      frames: framesDone,
      paintMs,
      submitMs,
      wallMs: performance.now() - startedMs,
    };
  } finally {
    if (decoder && decoder.state !== 'closed') decoder.close();
    if (encoder && encoder.state !== 'closed') encoder.close();
    if (output && !finished) await output.cancel().catch(() => undefined);
    input.dispose();
  }
}

// Hands the file to the studio server, which stores it in the session folder and answers
// with the saved path.
export async function uploadExport(exportUrl: string, fileName: string, bytes: Uint8Array): Promise<string> {
  const response = await fetch(exportUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'video/mp4', 'X-Export-Filename': encodeURIComponent(fileName) },
    body: new Blob([bytes as BlobPart], { type: 'video/mp4' }),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status} ${await response.text().catch(() => '')}`.trim());
  const reply = (await response.json()) as { savedPath?: unknown };
  if (typeof reply.savedPath !== 'string') throw new Error('reply without savedPath');
  return reply.savedPath;
}

export function exportFileName(resolution: ExportResolution, now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return `veltrano-export-${resolution}-${stamp}.mp4`;
}
