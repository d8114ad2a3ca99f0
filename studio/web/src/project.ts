// The project file ("project.kettu") as the editor reads and writes it: the capture facts,
// the cursor track, the zoom segments, the style and the cursor physics of the recording's
// motion preset, and the editor's own trim, cuts, speed changes and split points. Parsing
// checks the shape once at the edge, so the rest of the editor can trust every field;
// writing keeps the program's own layout (two-space indent, doubles always with a decimal
// point, positions with five decimals) so a saved file reads the same as one the program
// wrote.

import { parseTimeEdits, TimeEditError, type SpeedRange, type TimeRange } from './timemap';

export type CursorEventType = 'move' | 'down' | 'up' | 'wheel';

export interface CursorEvent {
  tUs: number;
  xNorm: number;
  yNorm: number;
  type: CursorEventType;
  button: number;
}

export interface ZoomKeyframe {
  tUs: number;
  targetX: number;
  targetY: number;
}

export interface ZoomSegment {
  id: string;
  startUs: number;
  endUs: number;
  targetX: number;
  targetY: number;
  scale: number;
  easeInMs: number;
  easeOutMs: number;
  source: string;
  keyframes: ZoomKeyframe[];
  // Added by the editor after the program's keys, only once the user turns it on: the focus
  // follows the drawn (smoothed) cursor inside the zoom instead of the keyframes.
  followCursor?: boolean;
}

export interface ProjectSource {
  kind: string;
  label: string;
  width: number;
  height: number;
  fps: number;
  durationUs: number;
  hasAlphaCursor: boolean;
}

export interface ProjectStyle {
  presetId: string;
  paddingPct: number;
  radiusPx: number;
  shadowStrength: number;
  backgroundType: string;
  gradientStops: string[];
  gradientAngleDeg: number;
  aspectRatio: string;
  // Added by the editor after the program's own keys, only once the user picks a colour or
  // a picture: backgroundType "solid" paints `backgroundColor` ("#rrggbb"), "image" paints
  // the session folder's picture `backgroundImage` over the gradient. The gradient stops
  // are kept filled for both, so a reader that only knows gradients still draws a backdrop.
  backgroundColor?: string;
  backgroundImage?: string;
}

export const backgroundTypes = ['gradient', 'solid', 'image'] as const;
export type BackgroundType = (typeof backgroundTypes)[number];
export const aspectRatios = ['source', '16:9', '9:16', '1:1', '4:3', '4:5'] as const;

const hexColour = /^#[0-9a-fA-F]{6}$/;
// The names the studio server gives the pictures it stores in a session folder.
export const sessionImageName = /^image-[0-9a-f]{16}\.(png|jpg|webp)$/;

export interface CursorPhysics {
  presetId: string;
  stiffness: number;
  damping: number;
  mass: number;
  cursorScale: number;
  clickRipple: boolean;
  hideIdleAfterMs: number;
  passthrough: boolean;
  // Added by the editor after the program's own keys, only once the user changes them:
  // `hidden` leaves the cursor out of the picture; `look` draws our light or dark arrow or
  // the session's picture `cursorImage` with its tip at (hotSpotX, hotSpotY), each 0 to 1
  // across and down the picture.
  hidden?: boolean;
  look?: CursorLook;
  cursorImage?: string;
  hotSpotX?: number;
  hotSpotY?: number;
}

export const cursorLooks = ['light', 'dark', 'image'] as const;
export type CursorLook = (typeof cursorLooks)[number];

// The span of the recording that is kept, saved by the editor after the program's own keys;
// a file without it keeps the whole recording.
export interface ProjectTrim {
  startUs: number;
  endUs: number; // exclusive
}

export interface Project {
  version: number;
  source: ProjectSource;
  cursorEvents: CursorEvent[];
  zoomSegments: ZoomSegment[];
  style: ProjectStyle;
  cursorPhysics: CursorPhysics;
  trim?: ProjectTrim;
  // Saved by the editor after the trim; a file without them plays all of the recording at
  // its own speed. See timemap.ts.
  cuts?: TimeRange[];
  speeds?: SpeedRange[];
  splits?: number[];
  // Written by the recorder when the recording asked for sound: each source and the MP4
  // stream that holds it (-1: none, the source captured nothing).
  audioTracks?: ProjectAudioTrack[];
  // Saved by the editor after its other edits: how loud each sound stream plays.
  audioMix?: AudioMixEntry[];
}

export interface ProjectAudioTrack {
  kind: string; // "microphone" or "system"; another is shown by its number
  stream: number;
  device: string;
  state: string;
}

export interface AudioMixEntry {
  stream: number;
  volume: number; // 0 to maxMixVolume, 1 as recorded
  muted: boolean;
}

export const maxMixVolume = 2;

// A project file the editor cannot use; `field` names the first offending place.
export class ProjectFormatError extends Error {
  constructor(readonly field: string, reason: string) {
    super(`${field}: ${reason}`);
    this.name = 'ProjectFormatError';
  }
}

type Json = unknown;

function objectAt(value: Json, field: string): Record<string, Json> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new ProjectFormatError(field, 'not an object');
  }
  return value as Record<string, Json>;
}

function arrayAt(value: Json, field: string): Json[] {
  if (!Array.isArray(value)) throw new ProjectFormatError(field, 'not an array');
  return value;
}

function numberAt(value: Json, field: string): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new ProjectFormatError(field, 'not a number');
  }
  return value;
}

function integerAt(value: Json, field: string): number {
  const n = numberAt(value, field);
  if (!Number.isInteger(n)) throw new ProjectFormatError(field, 'not an integer');
  return n;
}

function textAt(value: Json, field: string): string {
  if (typeof value !== 'string') throw new ProjectFormatError(field, 'not a text');
  return value;
}

function boolAt(value: Json, field: string): boolean {
  if (typeof value !== 'boolean') throw new ProjectFormatError(field, 'not true or false');
  return value;
}

function normAt(value: Json, field: string): number {
  const n = numberAt(value, field);
  if (n < 0 || n > 1) throw new ProjectFormatError(field, 'outside 0 to 1');
  return n;
}

const eventTypes: readonly string[] = ['move', 'down', 'up', 'wheel'];

function parseEvent(value: Json, field: string): CursorEvent {
  const o = objectAt(value, field);
  const type = textAt(o.type, `${field}.type`);
  if (!eventTypes.includes(type)) throw new ProjectFormatError(`${field}.type`, 'unknown type');
  return {
    tUs: integerAt(o.tUs, `${field}.tUs`),
    xNorm: normAt(o.xNorm, `${field}.xNorm`),
    yNorm: normAt(o.yNorm, `${field}.yNorm`),
    type: type as CursorEventType,
    button: o.button === undefined || o.button === null ? 0 : integerAt(o.button, `${field}.button`),
  };
}

function parseKeyframe(value: Json, field: string): ZoomKeyframe {
  const o = objectAt(value, field);
  return {
    tUs: integerAt(o.tUs, `${field}.tUs`),
    targetX: normAt(o.targetX, `${field}.targetX`),
    targetY: normAt(o.targetY, `${field}.targetY`),
  };
}

function parseSegment(value: Json, field: string): ZoomSegment {
  const o = objectAt(value, field);
  const segment: ZoomSegment = {
    id: textAt(o.id, `${field}.id`),
    startUs: integerAt(o.startUs, `${field}.startUs`),
    endUs: integerAt(o.endUs, `${field}.endUs`),
    targetX: normAt(o.targetX, `${field}.targetX`),
    targetY: normAt(o.targetY, `${field}.targetY`),
    scale: numberAt(o.scale, `${field}.scale`),
    easeInMs: integerAt(o.easeInMs, `${field}.easeInMs`),
    easeOutMs: integerAt(o.easeOutMs, `${field}.easeOutMs`),
    source: textAt(o.source, `${field}.source`),
    keyframes: arrayAt(o.keyframes, `${field}.keyframes`).map((k, i) =>
      parseKeyframe(k, `${field}.keyframes[${i}]`),
    ),
  };
  if (segment.endUs <= segment.startUs) throw new ProjectFormatError(field, 'ends before it starts');
  if (segment.scale < 1) throw new ProjectFormatError(`${field}.scale`, 'below 1');
  if (segment.easeInMs < 0 || segment.easeOutMs < 0) {
    throw new ProjectFormatError(field, 'negative easing');
  }
  if (o.followCursor !== undefined) segment.followCursor = boolAt(o.followCursor, `${field}.followCursor`);
  return segment;
}

// Reads the project file's text. Raises ProjectFormatError (or SyntaxError for text that
// is not JSON) when the editor could not play the session from it.
export function parseProject(text: string): Project {
  const root = objectAt(JSON.parse(text) as Json, 'project');
  const version = integerAt(root.version, 'version');
  if (version !== 1) throw new ProjectFormatError('version', `unsupported version ${version}`);
  const s = objectAt(root.source, 'source');
  const source: ProjectSource = {
    kind: textAt(s.kind, 'source.kind'),
    label: typeof s.label === 'string' ? s.label : '',
    width: integerAt(s.width, 'source.width'),
    height: integerAt(s.height, 'source.height'),
    fps: integerAt(s.fps, 'source.fps'),
    durationUs: integerAt(s.durationUs, 'source.durationUs'),
    hasAlphaCursor: s.hasAlphaCursor === undefined ? false : boolAt(s.hasAlphaCursor, 'source.hasAlphaCursor'),
  };
  if (source.width <= 0 || source.height <= 0) throw new ProjectFormatError('source', 'empty frame size');
  if (source.fps <= 0 || source.fps > 240) throw new ProjectFormatError('source.fps', 'out of range');
  if (source.durationUs < 0) throw new ProjectFormatError('source.durationUs', 'negative');

  const st = objectAt(root.style, 'style');
  const stops = arrayAt(st.gradientStops, 'style.gradientStops').map((v, i) =>
    textAt(v, `style.gradientStops[${i}]`),
  );
  const style: ProjectStyle = {
    presetId: textAt(st.presetId, 'style.presetId'),
    paddingPct: numberAt(st.paddingPct, 'style.paddingPct'),
    radiusPx: numberAt(st.radiusPx, 'style.radiusPx'),
    shadowStrength: numberAt(st.shadowStrength, 'style.shadowStrength'),
    backgroundType: textAt(st.backgroundType, 'style.backgroundType'),
    gradientStops: stops,
    gradientAngleDeg: numberAt(st.gradientAngleDeg, 'style.gradientAngleDeg'),
    aspectRatio: textAt(st.aspectRatio, 'style.aspectRatio'),
  };
  if (style.paddingPct < 0 || style.paddingPct > 40) throw new ProjectFormatError('style.paddingPct', 'out of range');
  if (st.backgroundColor !== undefined) {
    style.backgroundColor = textAt(st.backgroundColor, 'style.backgroundColor');
    if (!hexColour.test(style.backgroundColor)) throw new ProjectFormatError('style.backgroundColor', 'not a #rrggbb colour');
  }
  if (st.backgroundImage !== undefined) {
    style.backgroundImage = textAt(st.backgroundImage, 'style.backgroundImage');
    if (!sessionImageName.test(style.backgroundImage)) throw new ProjectFormatError('style.backgroundImage', 'not a picture of the session');
  }
  if (style.backgroundType === 'solid' && style.backgroundColor === undefined) {
    throw new ProjectFormatError('style.backgroundColor', 'missing for a solid background');
  }
  if (style.backgroundType === 'image' && style.backgroundImage === undefined) {
    throw new ProjectFormatError('style.backgroundImage', 'missing for a picture background');
  }

  const p = objectAt(root.cursorPhysics, 'cursorPhysics');
  const cursorPhysics: CursorPhysics = {
    presetId: textAt(p.presetId, 'cursorPhysics.presetId'),
    stiffness: numberAt(p.stiffness, 'cursorPhysics.stiffness'),
    damping: numberAt(p.damping, 'cursorPhysics.damping'),
    mass: numberAt(p.mass, 'cursorPhysics.mass'),
    cursorScale: numberAt(p.cursorScale, 'cursorPhysics.cursorScale'),
    clickRipple: boolAt(p.clickRipple, 'cursorPhysics.clickRipple'),
    hideIdleAfterMs: integerAt(p.hideIdleAfterMs, 'cursorPhysics.hideIdleAfterMs'),
    passthrough: boolAt(p.passthrough, 'cursorPhysics.passthrough'),
  };
  if (p.hidden !== undefined) cursorPhysics.hidden = boolAt(p.hidden, 'cursorPhysics.hidden');
  if (p.look !== undefined) {
    const look = textAt(p.look, 'cursorPhysics.look');
    if (!(cursorLooks as readonly string[]).includes(look)) throw new ProjectFormatError('cursorPhysics.look', 'not light, dark or image');
    cursorPhysics.look = look as CursorLook;
  }
  if (p.cursorImage !== undefined) {
    cursorPhysics.cursorImage = textAt(p.cursorImage, 'cursorPhysics.cursorImage');
    if (!sessionImageName.test(cursorPhysics.cursorImage)) throw new ProjectFormatError('cursorPhysics.cursorImage', 'not a picture of the session');
  }
  if (cursorPhysics.look === 'image' && cursorPhysics.cursorImage === undefined) {
    throw new ProjectFormatError('cursorPhysics.cursorImage', 'missing for a picture cursor');
  }
  if (p.hotSpotX !== undefined) cursorPhysics.hotSpotX = normAt(p.hotSpotX, 'cursorPhysics.hotSpotX');
  if (p.hotSpotY !== undefined) cursorPhysics.hotSpotY = normAt(p.hotSpotY, 'cursorPhysics.hotSpotY');
  if (cursorPhysics.cursorScale <= 0) throw new ProjectFormatError('cursorPhysics.cursorScale', 'not above 0');
  if (cursorPhysics.hideIdleAfterMs < 0) throw new ProjectFormatError('cursorPhysics.hideIdleAfterMs', 'below 0');
  if (!cursorPhysics.passthrough && (cursorPhysics.stiffness <= 0 || cursorPhysics.mass <= 0 || cursorPhysics.damping < 0)) {
    throw new ProjectFormatError('cursorPhysics', 'spring without stiffness or mass');
  }

  const project: Project = {
    version,
    source,
    cursorEvents: arrayAt(root.cursorEvents, 'cursorEvents').map((e, i) => parseEvent(e, `cursorEvents[${i}]`)),
    zoomSegments: arrayAt(root.zoomSegments, 'zoomSegments').map((z, i) => parseSegment(z, `zoomSegments[${i}]`)),
    style,
    cursorPhysics,
  };
  if (root.trim !== undefined) {
    const t = objectAt(root.trim, 'trim');
    const trim = { startUs: integerAt(t.startUs, 'trim.startUs'), endUs: integerAt(t.endUs, 'trim.endUs') };
    if (trim.startUs < 0 || trim.endUs <= trim.startUs || trim.endUs > source.durationUs) {
      throw new ProjectFormatError('trim', 'outside the recording');
    }
    project.trim = trim;
  }
  try {
    const kept = project.trim ?? { startUs: 0, endUs: source.durationUs };
    const time = parseTimeEdits(root, { trimStartUs: kept.startUs, trimEndUs: kept.endUs }, source.durationUs);
    if (root.cuts !== undefined) project.cuts = time.cuts;
    if (root.speeds !== undefined) project.speeds = time.speeds;
    if (root.splits !== undefined) project.splits = time.splits;
  } catch (error) {
    if (error instanceof TimeEditError) throw new ProjectFormatError(error.field, error.message.slice(error.field.length + 2));
    throw error;
  }
  if (root.audioTracks !== undefined) {
    project.audioTracks = arrayAt(root.audioTracks, 'audioTracks').map((v, i) => {
      const field = `audioTracks[${i}]`;
      const o = objectAt(v, field);
      const track: ProjectAudioTrack = {
        kind: textAt(o.kind, `${field}.kind`),
        stream: integerAt(o.stream, `${field}.stream`),
        device: o.device === undefined ? '' : textAt(o.device, `${field}.device`),
        state: o.state === undefined ? '' : textAt(o.state, `${field}.state`),
      };
      if (track.stream < -1) throw new ProjectFormatError(`${field}.stream`, 'below -1');
      return track;
    });
  }
  if (root.audioMix !== undefined) project.audioMix = parseAudioMix(root.audioMix);
  return project;
}

// The editor's sound levels, one entry per stream at most.
export function parseAudioMix(value: Json): AudioMixEntry[] {
  const seen = new Set<number>();
  return arrayAt(value, 'audioMix').map((v, i) => {
    const field = `audioMix[${i}]`;
    const o = objectAt(v, field);
    const entry: AudioMixEntry = {
      stream: integerAt(o.stream, `${field}.stream`),
      volume: numberAt(o.volume, `${field}.volume`),
      muted: boolAt(o.muted, `${field}.muted`),
    };
    if (entry.stream < 1) throw new ProjectFormatError(`${field}.stream`, 'not a sound stream');
    if (seen.has(entry.stream)) throw new ProjectFormatError(`${field}.stream`, 'named twice');
    seen.add(entry.stream);
    if (entry.volume < 0 || entry.volume > maxMixVolume) throw new ProjectFormatError(`${field}.volume`, `outside 0 to ${maxMixVolume}`);
    return entry;
  });
}

// Positions are stored with five decimals, like the program writes them.
export function roundToFiveDecimals(value: number): number {
  return Math.round(value * 1e5) / 1e5;
}

// The shortest text that reads back to the same double, always with a decimal point or an
// exponent, so 260 is written 260.0.
export function formatDouble(value: number): string {
  if (!Number.isFinite(value)) throw new RangeError('not a finite number');
  const text = String(value);
  return /[.eE]/.test(text) ? text : `${text}.0`;
}

function formatInteger(value: number): string {
  return String(Math.round(value));
}

// A small writer for the program's layout: one member or element per line, two spaces per
// level, "[]" for an empty array.
type Node =
  | { kind: 'raw'; text: string }
  | { kind: 'object'; members: Array<[string, Node]> }
  | { kind: 'array'; items: Node[] };

const raw = (text: string): Node => ({ kind: 'raw', text });
const obj = (members: Array<[string, Node]>): Node => ({ kind: 'object', members });
const arr = (items: Node[]): Node => ({ kind: 'array', items });
const dbl = (v: number) => raw(formatDouble(v));
const int = (v: number) => raw(formatInteger(v));
const pos = (v: number) => raw(formatDouble(roundToFiveDecimals(v)));
const str = (v: string) => raw(JSON.stringify(v));
const bool = (v: boolean) => raw(v ? 'true' : 'false');

function write(node: Node, indent: string): string {
  if (node.kind === 'raw') return node.text;
  const inner = `${indent}  `;
  if (node.kind === 'array') {
    if (node.items.length === 0) return '[]';
    return `[\n${node.items.map((n) => inner + write(n, inner)).join(',\n')}\n${indent}]`;
  }
  if (node.members.length === 0) return '{}';
  return `{\n${node.members
    .map(([key, n]) => `${inner}${JSON.stringify(key)}: ${write(n, inner)}`)
    .join(',\n')}\n${indent}}`;
}

// A member written only when the project has it, so a file without it keeps its bytes.
function optional<T>(key: string, value: T | undefined, node: (v: T) => Node): Array<[string, Node]> {
  return value === undefined ? [] : [[key, node(value)]];
}

export function serializeProject(project: Project): string {
  const s = project.source;
  const st = project.style;
  const p = project.cursorPhysics;
  const tree = obj([
    ['version', int(project.version)],
    ['source', obj([
      ['kind', str(s.kind)],
      ['label', str(s.label)],
      ['width', int(s.width)],
      ['height', int(s.height)],
      ['fps', int(s.fps)],
      ['durationUs', int(s.durationUs)],
      ['hasAlphaCursor', bool(s.hasAlphaCursor)],
    ])],
    ['cursorEvents', arr(project.cursorEvents.map((e) => obj([
      ['tUs', int(e.tUs)],
      ['xNorm', pos(e.xNorm)],
      ['yNorm', pos(e.yNorm)],
      ['type', str(e.type)],
      ['button', int(e.button)],
    ])))],
    ['zoomSegments', arr(project.zoomSegments.map((z) => obj([
      ['id', str(z.id)],
      ['startUs', int(z.startUs)],
      ['endUs', int(z.endUs)],
      ['targetX', pos(z.targetX)],
      ['targetY', pos(z.targetY)],
      ['scale', dbl(z.scale)],
      ['easeInMs', int(z.easeInMs)],
      ['easeOutMs', int(z.easeOutMs)],
      ['source', str(z.source)],
      ['keyframes', arr(z.keyframes.map((k) => obj([
        ['tUs', int(k.tUs)],
        ['targetX', pos(k.targetX)],
        ['targetY', pos(k.targetY)],
      ])))],
      ...optional('followCursor', z.followCursor, bool),
    ])))],
    ['style', obj([
      ['presetId', str(st.presetId)],
      ['paddingPct', int(st.paddingPct)],
      ['radiusPx', int(st.radiusPx)],
      ['shadowStrength', dbl(st.shadowStrength)],
      ['backgroundType', str(st.backgroundType)],
      ['gradientStops', arr(st.gradientStops.map(str))],
      ['gradientAngleDeg', int(st.gradientAngleDeg)],
      ['aspectRatio', str(st.aspectRatio)],
      ...(st.backgroundColor !== undefined ? ([['backgroundColor', str(st.backgroundColor)]] as Array<[string, Node]>) : []),
      ...(st.backgroundImage !== undefined ? ([['backgroundImage', str(st.backgroundImage)]] as Array<[string, Node]>) : []),
    ])],
    ['cursorPhysics', obj([
      ['presetId', str(p.presetId)],
      ['stiffness', dbl(p.stiffness)],
      ['damping', dbl(p.damping)],
      ['mass', dbl(p.mass)],
      ['cursorScale', dbl(p.cursorScale)],
      ['clickRipple', bool(p.clickRipple)],
      ['hideIdleAfterMs', int(p.hideIdleAfterMs)],
      ['passthrough', bool(p.passthrough)],
      ...optional('hidden', p.hidden, bool),
      ...optional('look', p.look, str),
      ...optional('cursorImage', p.cursorImage, str),
      ...optional('hotSpotX', p.hotSpotX, pos),
      ...optional('hotSpotY', p.hotSpotY, pos),
    ])],
    ...optional('audioTracks', project.audioTracks, (tracks) =>
      arr(tracks.map((t) => obj([['kind', str(t.kind)], ['stream', int(t.stream)], ['device', str(t.device)], ['state', str(t.state)]]))),
    ),
    ...(project.trim
      ? ([['trim', obj([['startUs', int(project.trim.startUs)], ['endUs', int(project.trim.endUs)]])]] as Array<[string, Node]>)
      : []),
    ...(project.cuts
      ? ([['cuts', arr(project.cuts.map((c) => obj([['startUs', int(c.startUs)], ['endUs', int(c.endUs)]])))]] as Array<[string, Node]>)
      : []),
    ...(project.speeds
      ? ([['speeds', arr(project.speeds.map((v) => obj([['startUs', int(v.startUs)], ['endUs', int(v.endUs)], ['factor', dbl(v.factor)]])))]] as Array<[string, Node]>)
      : []),
    ...(project.splits ? ([['splits', arr(project.splits.map(int))]] as Array<[string, Node]>) : []),
    ...optional('audioMix', project.audioMix, (mix) =>
      arr(mix.map((m) => obj([['stream', int(m.stream)], ['volume', dbl(m.volume)], ['muted', bool(m.muted)]]))),
    ),
  ]);
  return write(tree, '');
}
