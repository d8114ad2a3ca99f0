import { describe, expect, it } from 'vitest';
import { CursorTrack, idleFadeUs, rippleDurationUs } from '../../../studio/web/src/cursor';
import type { CursorEvent, CursorPhysics } from '../../../studio/web/src/project';

// The presets the program writes into project files.
const presets: Record<string, CursorPhysics> = {
  saas: { presetId: 'saas', stiffness: 260, damping: 32, mass: 1, cursorScale: 1, clickRipple: true, hideIdleAfterMs: 2500, passthrough: false },
  app: { presetId: 'app', stiffness: 220, damping: 24, mass: 1, cursorScale: 1.15, clickRipple: true, hideIdleAfterMs: 2800, passthrough: false },
  game: { presetId: 'game', stiffness: 600, damping: 48, mass: 1, cursorScale: 1, clickRipple: false, hideIdleAfterMs: 0, passthrough: true },
};

const move = (tUs: number, x: number, y: number): CursorEvent => ({ tUs, xNorm: x, yNorm: y, type: 'move', button: 0 });
const down = (tUs: number, x: number, y: number, button = 0): CursorEvent => ({ tUs, xNorm: x, yNorm: y, type: 'down', button });

// A jump from the left edge to the right edge at 100 ms.
const jump = [move(0, 0, 0.5), move(100_000, 1, 0.5)];

describe('cursor spring', () => {
  it.each(['saas', 'app'])('%s settles on the last recorded position', (name) => {
    const track = new CursorTrack(jump, presets[name]);
    const p = track.positionAt(2_100_000)!;
    expect(p.x).toBeCloseTo(1, 4);
    expect(p.y).toBeCloseTo(0.5, 9);
  });

  it('saas never overshoots a jump', () => {
    const track = new CursorTrack(jump, presets.saas);
    let previous = 0;
    for (let t = 100_000; t <= 1_600_000; t += 1000) {
      const x = track.positionAt(t)!.x;
      expect(x).toBeLessThanOrEqual(1 + 1e-6);
      expect(x).toBeGreaterThanOrEqual(previous - 1e-9);
      previous = x;
    }
  });

  it('app, with less damping, does swing past a jump (so the check above can fail)', () => {
    const track = new CursorTrack(jump, presets.app);
    let highest = 0;
    for (let t = 100_000; t <= 1_600_000; t += 1000) highest = Math.max(highest, track.positionAt(t)!.x);
    expect(highest).toBeGreaterThan(1.001);
  });

  it('matches a fine step-by-step simulation across many events', () => {
    const events = [move(0, 0.1, 0.1), move(50_000, 0.3, 0.2), move(90_000, 0.35, 0.6), move(300_000, 0.8, 0.4), move(310_000, 0.2, 0.9)];
    for (const physics of [presets.saas, presets.app, { ...presets.saas, damping: 60 }, { ...presets.saas, damping: 2 * Math.sqrt(260) }]) {
      const track = new CursorTrack(events, physics);
      let x = 0.1;
      let v = 0;
      let i = 0;
      const dt = 1e-6;
      for (let step = 0; step <= 600_000; step++) {
        const tUs = step;
        while (i + 1 < events.length && events[i + 1].tUs <= tUs) i++;
        if (step % 50_000 === 0) expect(track.positionAt(tUs)!.x).toBeCloseTo(x, 5);
        const a = (physics.stiffness * (events[i].xNorm - x) - physics.damping * v) / physics.mass;
        v += a * dt;
        x += v * dt;
      }
    }
  });

  it('passthrough draws the raw track', () => {
    const track = new CursorTrack(jump, presets.game);
    expect(track.positionAt(99_999)).toEqual({ x: 0, y: 0.5 });
    expect(track.positionAt(100_000)).toEqual({ x: 1, y: 0.5 });
    expect(track.positionAt(100_001)).toEqual({ x: 1, y: 0.5 });
  });

  it('does not draw a cursor before the first event', () => {
    const track = new CursorTrack([move(500_000, 0.5, 0.5)], presets.saas);
    expect(track.sampleAt(499_999)).toBeNull();
    expect(track.sampleAt(500_000)).toEqual({ x: 0.5, y: 0.5, opacity: 1 });
  });
});

describe('idle hiding', () => {
  const events = [move(0, 0.5, 0.5), move(1_000_000, 0.6, 0.5), move(6_000_000, 0.7, 0.5)];
  it.each([
    [1_000_000, 1],
    [3_500_000, 1],
    [3_500_000 + idleFadeUs / 2, 0.5],
    [3_500_000 + idleFadeUs, 0],
    [5_999_999, 0],
    [6_000_000, 1],
  ])('saas at %i µs has opacity %f', (tUs, opacity) => {
    expect(new CursorTrack(events, presets.saas).opacityAt(tUs)).toBeCloseTo(opacity, 6);
  });

  it('never hides when the idle time is 0', () => {
    expect(new CursorTrack(events, presets.game).opacityAt(5_999_999)).toBe(1);
  });

  it('counts a press without movement as activity', () => {
    const track = new CursorTrack([move(0, 0.5, 0.5), down(2_000_000, 0.5, 0.5)], presets.saas);
    expect(track.opacityAt(4_000_000)).toBe(1);
  });
});

describe('click ripples', () => {
  const events = [move(0, 0.5, 0.5), down(1_000_000, 0.4, 0.3), down(1_200_000, 0.9, 0.9, 2)];
  it('grows from each left press and is gone after its life', () => {
    const track = new CursorTrack(events, presets.saas);
    expect(track.ripplesAt(999_999)).toEqual([]);
    expect(track.ripplesAt(1_000_000)).toEqual([{ x: 0.4, y: 0.3, progress: 0 }]);
    expect(track.ripplesAt(1_250_000)).toEqual([{ x: 0.4, y: 0.3, progress: 0.5 }]);
    expect(track.ripplesAt(1_000_000 + rippleDurationUs)).toEqual([]);
  });
  it('is not drawn when the preset turns ripples off', () => {
    expect(new CursorTrack(events, presets.game).ripplesAt(1_100_000)).toEqual([]);
  });
});
