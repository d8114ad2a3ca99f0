// The picture on each session card: a poster the page makes once from the recording and the
// studio server keeps beside it, so every later list shows it without decoding anything.
//
// A card asks for the stored poster when it is drawn near the visible part of the list (the
// first few at once, the rest as they scroll into view). A session that has none yet
// (a new or recovered one) gets one made here: the first frame from one second in (the first
// frame of a shorter recording), decoded with WebCodecs through the same demuxer the editor
// uses, scaled to the card and encoded as WebP, or JPEG where the engine cannot encode WebP.
// Only a few are made at a time, so a long list stays responsive, and nothing the list shows
// waits for them. A session whose recording cannot be decoded is remembered for as long as
// the page lives, so it is tried once and then shows its placeholder with the reason.

import { ALL_FORMATS, EncodedPacketSink, Input, UrlSource, type InputVideoTrack } from 'mediabunny';

// The width of the card's picture in CSS pixels; its box is 16:9.
export const posterCssWidth = 160;
// How many posters are made at once.
const makingAtOnce = 2;
// How far into the recording the poster is taken from, when the recording is longer.
const posterAtS = 1;

export function sessionBaseUrl(sessionId: string): string {
  return `/api/sessions/${encodeURIComponent(sessionId)}`;
}
export const posterUrl = (sessionId: string) => `${sessionBaseUrl(sessionId)}/poster`;
export const recordingUrl = (sessionId: string) => `${sessionBaseUrl(sessionId)}/recording.mp4`;

// The poster's width in pixels: sharp on the card at the screen's density (at least twice
// the CSS width, so a poster made on one screen stays sharp on a denser one), never wider
// than the recording itself.
export function posterPixelWidth(videoWidth: number, devicePixelRatio: number): number {
  const density = Math.min(3, Math.max(2, devicePixelRatio || 1));
  return Math.max(1, Math.min(videoWidth, Math.round(posterCssWidth * density)));
}

// Where the poster is taken from, in the track's seconds: one second in, or the first frame
// when the recording is not longer than that.
export function posterTimeS(firstS: number, endS: number): number {
  return endS - firstS > posterAtS ? firstS + posterAtS : firstS;
}

export class PosterError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'PosterError';
  }
}

// Encodes the canvas as WebP, or as JPEG where the engine writes no WebP (it then hands
// back a PNG, which is far larger).
async function encodePicture(canvas: HTMLCanvasElement): Promise<Blob> {
  const encode = (type: string, quality: number): Promise<Blob | null> =>
    new Promise((resolve) => canvas.toBlob(resolve, type, quality));
  const webp = await encode('image/webp', 0.8);
  if (webp && webp.type === 'image/webp') return webp;
  const jpeg = await encode('image/jpeg', 0.85);
  if (jpeg && jpeg.type === 'image/jpeg') return jpeg;
  throw new PosterError('this engine encodes neither WebP nor JPEG');
}

// Makes the poster of the recording at `videoUrl`. Raises PosterError naming what failed.
// The frames are decoded here rather than through the demuxer's own sinks, which need a
// decoder that announces each frame it takes; the web view's engine has none of those.
export async function makePoster(videoUrl: string, devicePixelRatio = globalThis.devicePixelRatio ?? 1): Promise<Blob> {
  if (typeof VideoDecoder === 'undefined') throw new PosterError('this engine has no video decoder (WebCodecs)');
  const input = new Input({ source: new UrlSource(videoUrl), formats: ALL_FORMATS });
  let decoder: VideoDecoder | null = null;
  let frame: VideoFrame | null = null;
  try {
    let track;
    try {
      track = await input.getPrimaryVideoTrack();
    } catch (error) {
      throw new PosterError(`the recording cannot be read: ${messageOf(error)}`);
    }
    if (!track) throw new PosterError('the recording has no video');
    const config = await track.getDecoderConfig();
    const codec = config?.codec ?? track.codec ?? 'unknown codec';
    if (!config || !(await VideoDecoder.isConfigSupported(config)).supported) {
      throw new PosterError(`this engine cannot decode the recording's video (${codec})`);
    }
    const firstS = await track.getFirstTimestamp();
    const targetUs = Math.round(posterTimeS(firstS, await track.computeDuration()) * 1e6);
    frame = await decodeFrameAt(track, config, targetUs, (made) => (decoder = made));
    const width = posterPixelWidth(frame.displayWidth, devicePixelRatio);
    const height = Math.max(1, Math.round((width * frame.displayHeight) / frame.displayWidth));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { alpha: false });
    if (!context) throw new PosterError('this engine gives no canvas to draw on');
    context.imageSmoothingQuality = 'high';
    context.drawImage(frame, 0, 0, width, height);
    return await encodePicture(canvas);
  } finally {
    frame?.close();
    const used = decoder as VideoDecoder | null;
    if (used && used.state !== 'closed') used.close();
    input.dispose();
  }
}

// The first frame at or after `targetUs` (the track's own time), or the last one when none
// is: decoded from the key frame before it, a few packets past it so that frames shown in
// another order than stored come out too.
async function decodeFrameAt(
  track: InputVideoTrack,
  config: VideoDecoderConfig,
  targetUs: number,
  onDecoder: (decoder: VideoDecoder) => void,
): Promise<VideoFrame> {
  let chosen: VideoFrame | null = null;
  let latest: VideoFrame | null = null;
  let failure: unknown = null;
  const decoder = new VideoDecoder({
    output: (frame) => {
      if (chosen) {
        frame.close();
      } else if (frame.timestamp >= targetUs) {
        chosen = frame;
        latest?.close();
        latest = null;
      } else {
        latest?.close();
        latest = frame;
      }
    },
    error: (error) => {
      failure ??= error;
    },
  });
  onDecoder(decoder);
  decoder.configure(config);
  try {
    const sink = new EncodedPacketSink(track);
    const start = (await sink.getKeyPacket(targetUs / 1e6)) ?? (await sink.getFirstPacket());
    if (!start) throw new PosterError('the recording holds no frame');
    let pastTarget = 0;
    for await (const packet of sink.packets(start)) {
      if (failure || chosen) break;
      decoder.decode(packet.toEncodedVideoChunk());
      if (packet.timestamp * 1e6 >= targetUs && ++pastTarget >= reorderPackets) break;
      // Keeps the decoder's queue short, so a long run up to the frame holds few frames.
      if (decoder.decodeQueueSize > 8) await new Promise((resolve) => setTimeout(resolve, 1));
    }
    if (!failure) await decoder.flush();
  } catch (error) {
    failure ??= error;
  }
  // Set by the decoder's callbacks: the first frame at the target (the one before it was
  // closed then), or else the last frame of all.
  const found = (chosen ?? latest) as VideoFrame | null;
  if (failure) {
    found?.close();
    if (failure instanceof PosterError) throw failure;
    throw new PosterError(`the recording's video cannot be decoded: ${messageOf(failure)}`);
  }
  if (!found) throw new PosterError('the recording holds no frame');
  return found;
}

// Packets past the target that are still decoded: frames can come out in another order than
// they are stored in (B-frames), never by more than this.
const reorderPackets = 4;

function messageOf(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.length > 200 ? `${text.slice(0, 200)}…` : text;
}

// Stores a poster; a session that got one meanwhile (another page made it) keeps that one.
async function storePoster(sessionId: string, picture: Blob, fetchImpl: typeof fetch): Promise<void> {
  const reply = await fetchImpl(posterUrl(sessionId), { method: 'PUT', headers: { 'Content-Type': picture.type }, body: picture });
  if (reply.status === 201 || reply.status === 409) return;
  const text = await reply.text().catch(() => '');
  throw new PosterError(`the studio did not keep the picture: ${text || `HTTP ${reply.status}`}`);
}

// What a card shows. 'stored': ask for the stored poster (it may not exist yet). 'making':
// none stored, one is being made. 'made': made and stored now; `version` changes the
// picture's address so the card loads it afresh. 'failed': the placeholder, with `reason`.
export type PosterState =
  | { kind: 'stored' }
  | { kind: 'making' }
  | { kind: 'made'; version: number }
  | { kind: 'failed'; reason: string };

// One value for every session nothing was tried for, so a card that asks again is not
// drawn again.
const storedState: PosterState = Object.freeze({ kind: 'stored' });

export type MakePoster = (videoUrl: string) => Promise<Blob>;

// The posters of this page's life: what each session's card shows, and the queue of those
// being made.
export class PosterBook {
  private readonly states = new Map<string, PosterState>();
  private readonly listeners = new Map<string, Set<() => void>>();
  private readonly waiting: string[] = [];
  private running = 0;
  private made = 0;

  constructor(
    private readonly make: MakePoster = (url) => makePoster(url),
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
    private readonly atOnce = makingAtOnce,
  ) {}

  state(sessionId: string): PosterState {
    return this.states.get(sessionId) ?? storedState;
  }

  subscribe(sessionId: string, listener: () => void): () => void {
    let set = this.listeners.get(sessionId);
    if (!set) this.listeners.set(sessionId, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(sessionId);
    };
  }

  // The card's picture did not load. With nothing tried yet, the session has no poster:
  // one is made. A poster made and stored that still does not load is not tried again.
  pictureFailed(sessionId: string): void {
    const state = this.state(sessionId);
    if (state.kind === 'stored') {
      this.set(sessionId, { kind: 'making' });
      this.waiting.push(sessionId);
      this.pump();
    } else if (state.kind === 'made') {
      this.set(sessionId, { kind: 'failed', reason: 'the stored picture cannot be shown' });
    }
  }

  private set(sessionId: string, state: PosterState): void {
    this.states.set(sessionId, state);
    for (const listener of [...(this.listeners.get(sessionId) ?? [])]) listener();
  }

  private pump(): void {
    while (this.running < this.atOnce && this.waiting.length > 0) {
      const sessionId = this.waiting.shift()!;
      this.running++;
      this.makeOne(sessionId).finally(() => {
        this.running--;
        this.pump();
      });
    }
  }

  private async makeOne(sessionId: string): Promise<void> {
    try {
      const picture = await this.make(recordingUrl(sessionId));
      await storePoster(sessionId, picture, this.fetchImpl);
      this.set(sessionId, { kind: 'made', version: ++this.made });
    } catch (error) {
      this.set(sessionId, { kind: 'failed', reason: messageOf(error) });
    }
  }
}

// The page's one book: what was tried is remembered for as long as the page lives.
export const posterBook = new PosterBook();
