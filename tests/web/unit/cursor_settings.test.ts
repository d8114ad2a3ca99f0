// The cursor settings a user picks in the cursor panel: saved after the program's own keys
// only once picked, read back as saved, and drawn by renderFrame from the edits.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { CursorTrack } from '../../../studio/web/src/cursor';
import { motionPresets, withCustomSpring, withMotionPreset } from '../../../studio/web/src/motion_presets';
import { parseProject, ProjectFormatError, serializeProject, type CursorEvent, type CursorPhysics } from '../../../studio/web/src/project';
import { makeScene, renderFrame, type Edits } from '../../../studio/web/src/render';

const goldenText = readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8');
const golden = parseProject(goldenText);
const scene = makeScene(golden);
const edits = (cursorPhysics?: CursorPhysics): Edits => ({
  zoomSegments: [],
  trimStartUs: 0,
  trimEndUs: golden.source.durationUs,
  cuts: [],
  speeds: [],
  splits: [],
  cursorPhysics,
});
// A moment the golden file's cursor is on screen.
const shownUs = golden.cursorEvents[Math.floor(golden.cursorEvents.length / 2)].tUs;

describe('cursor settings in the project file', () => {
  const picked: Array<[string, (p: CursorPhysics) => CursorPhysics]> = [
    ['a custom spring', (p) => withCustomSpring(p, { stiffness: 420, damping: 12, mass: 2.5 })],
    ['another preset', (p) => withMotionPreset(p, motionPresets[2])],
    ['size, ripple and idle time', (p) => ({ ...p, cursorScale: 2.5, clickRipple: false, hideIdleAfterMs: 900 })],
    ['a hidden cursor', (p) => ({ ...p, hidden: true })],
    ['the dark arrow', (p) => ({ ...p, look: 'dark' })],
    ['a picture with its hot spot', (p) => ({ ...p, look: 'image', cursorImage: 'image-0123456789abcdef.png', hotSpotX: 0.5, hotSpotY: 0.12345 })],
  ];
  it.each(picked)('reads %s back as it was saved, new keys after the old ones', (_name, pick) => {
    const cursorPhysics = pick(golden.cursorPhysics);
    const text = serializeProject({ ...golden, cursorPhysics });
    expect(parseProject(text).cursorPhysics).toEqual(cursorPhysics);
    expect(Object.keys(JSON.parse(text).cursorPhysics).slice(0, 8)).toEqual(Object.keys(JSON.parse(goldenText).cursorPhysics));
  });

  it('leaves an untouched file as it was', () => {
    expect(serializeProject(parseProject(goldenText))).toBe(goldenText);
    expect(Object.keys(golden.cursorPhysics)).toEqual(Object.keys(JSON.parse(goldenText).cursorPhysics));
  });

  const broken: Array<[string, (p: any) => void, string]> = [
    ['a look we do not draw', (p) => (p.look = 'hand'), 'cursorPhysics.look'],
    ['a picture look without its picture', (p) => (p.look = 'image'), 'cursorPhysics.cursorImage'],
    ['a picture outside the session', (p) => (p.cursorImage = '/etc/image-0123456789abcdef.png'), 'cursorPhysics.cursorImage'],
    ['a hot spot off the picture', (p) => (p.hotSpotX = 1.5), 'cursorPhysics.hotSpotX'],
    ['hidden as text', (p) => (p.hidden = 'yes'), 'cursorPhysics.hidden'],
    ['a size of nothing', (p) => (p.cursorScale = 0), 'cursorPhysics.cursorScale'],
  ];
  it.each(broken)('refuses %s', (_name, damage, field) => {
    const json = JSON.parse(goldenText);
    damage(json.cursorPhysics);
    let caught: unknown = null;
    try {
      parseProject(JSON.stringify(json));
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(ProjectFormatError);
    expect((caught as ProjectFormatError).field).toBe(field);
  });
});

describe('renderFrame with cursor settings', () => {
  it('draws the cursor at the edited size, look and visibility', () => {
    const plain = renderFrame(scene, edits(), shownUs, 1920, 1080).cursor!;
    expect(plain.look).toBe('light');
    const bigger = renderFrame(scene, edits({ ...golden.cursorPhysics, cursorScale: golden.cursorPhysics.cursorScale * 2 }), shownUs, 1920, 1080).cursor!;
    expect(bigger.size).toBeCloseTo(plain.size * 2, 6);
    expect(renderFrame(scene, edits({ ...golden.cursorPhysics, look: 'dark' }), shownUs, 1920, 1080).cursor!.look).toBe('dark');
    const picture = renderFrame(scene, edits({ ...golden.cursorPhysics, look: 'image', cursorImage: 'image-0123456789abcdef.png', hotSpotX: 0.3 }), shownUs, 1920, 1080).cursor!;
    expect([picture.look, picture.image, picture.hotSpotX, picture.hotSpotY]).toEqual(['image', 'image-0123456789abcdef.png', 0.3, 0]);
    expect(renderFrame(scene, edits({ ...golden.cursorPhysics, hidden: true }), shownUs, 1920, 1080).cursor).toBeNull();
  });

  it('follows the edited spring and idle time', () => {
    const passthrough = withMotionPreset(golden.cursorPhysics, motionPresets[2]);
    const events = golden.cursorEvents;
    // Just after a move, the spring lags where the pointer was recorded; passthrough does not.
    const i = events.findIndex((e, k) => k > 0 && Math.hypot(e.xNorm - events[k - 1].xNorm, e.yNorm - events[k - 1].yNorm) > 0.05);
    expect(i).toBeGreaterThan(0);
    const at = events[i].tUs + 1000;
    const raw = renderFrame(scene, edits(passthrough), at, 1920, 1080).cursor!;
    const sprung = renderFrame(scene, edits(), at, 1920, 1080).cursor!;
    expect(Math.hypot(raw.x - sprung.x, raw.y - sprung.y)).toBeGreaterThan(1);
    const last = events[events.length - 1].tUs;
    const quick = { ...golden.cursorPhysics, hideIdleAfterMs: 100 };
    expect(renderFrame(scene, edits(quick), last + 1_000_000, 1920, 1080).cursor).toBeNull();
    expect(renderFrame(scene, edits({ ...quick, hideIdleAfterMs: 0 }), last + 1_000_000, 1920, 1080).cursor).not.toBeNull();
  });
});

describe('a track under other physics', () => {
  const move = (tUs: number, x: number): CursorEvent => ({ tUs, xNorm: x, yNorm: 0.5, type: 'move', button: 0 });
  const events = [move(0, 0), move(100_000, 1), move(300_000, 0.2), move(350_000, 0.9)];
  it.each([
    ['a stiffer spring', { stiffness: 900, damping: 20, mass: 1 }],
    ['a heavier spring', { stiffness: 150, damping: 10, mass: 3 }],
  ])('matches a track made with %s from the start', (_name, spring) => {
    const physics = withCustomSpring(golden.cursorPhysics, spring);
    const again = new CursorTrack(events, golden.cursorPhysics).withPhysics(physics);
    const fresh = new CursorTrack(events, physics);
    for (let t = 0; t <= 800_000; t += 25_000) expect(again.positionAt(t)).toEqual(fresh.positionAt(t));
  });
});
