// The cursor the editor draws: the recorded track smoothed by a damped spring, the ripples of
// clicks and the fading out of a cursor left idle.
//
// The spring pulls the drawn cursor towards the last recorded position. Between two events
// that target does not move, so the spring has an exact closed-form solution; the state at
// each event is computed once, and any moment is then found by one binary search and one
// evaluation. The result depends only on the time asked for, never on which frames were
// drawn before, which is what lets the preview seek freely and the export match it.

import type { CursorEvent, CursorPhysics } from './project';

export interface CursorSample {
  x: number; // 0 to 1 across the frame
  y: number;
  opacity: number; // 0 hidden, 1 fully shown
}

export interface Ripple {
  x: number;
  y: number;
  progress: number; // 0 at the press, 1 when it has faded
}

export const rippleDurationUs = 500_000;
// A cursor left idle fades over this time instead of vanishing at once.
export const idleFadeUs = 250_000;

interface Axis {
  p: number; // position relative to nothing: absolute, 0 to 1
  v: number; // per second
}

// One axis of a damped spring released at `p0` with speed `v0` towards `target`, after
// `dt` seconds. Works for under-, critically and over-damped springs.
export function springStep(
  p0: number,
  v0: number,
  target: number,
  dt: number,
  stiffness: number,
  damping: number,
  mass: number,
): Axis {
  const x0 = p0 - target;
  if (dt <= 0) return { p: p0, v: v0 };
  const w0 = Math.sqrt(stiffness / mass);
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  let x: number;
  let v: number;
  if (Math.abs(zeta - 1) < 1e-9) {
    const e = Math.exp(-w0 * dt);
    const c = v0 + w0 * x0;
    x = (x0 + c * dt) * e;
    v = (c - w0 * (x0 + c * dt)) * e;
  } else if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    const e = Math.exp(-zeta * w0 * dt);
    const b = (v0 + zeta * w0 * x0) / wd;
    const cos = Math.cos(wd * dt);
    const sin = Math.sin(wd * dt);
    x = e * (x0 * cos + b * sin);
    v = e * ((b * wd - zeta * w0 * x0) * cos - (x0 * wd + zeta * w0 * b) * sin);
  } else {
    const root = Math.sqrt(zeta * zeta - 1);
    const r1 = -w0 * (zeta - root);
    const r2 = -w0 * (zeta + root);
    const b = (v0 - r1 * x0) / (r2 - r1);
    const a = x0 - b;
    const e1 = Math.exp(r1 * dt);
    const e2 = Math.exp(r2 * dt);
    x = a * e1 + b * e2;
    v = a * r1 * e1 + b * r2 * e2;
  }
  return { p: target + x, v };
}

// A prepared track as plain arrays, so that it can be made off the page's thread and handed
// over (the buffers are transferred, not copied) or sent on to the export's workers.
export interface CursorTrackColumns {
  times: Float64Array;
  rawX: Float64Array;
  rawY: Float64Array;
  springX: Float64Array;
  springY: Float64Array;
  speedX: Float64Array;
  speedY: Float64Array;
  clicks: CursorEvent[];
}

// The spring's state just before each event of `columns`, in place.
function fillSpring(columns: CursorTrackColumns, physics: CursorPhysics): void {
  const { times, rawX, rawY, springX, springY, speedX, speedY } = columns;
  const n = times.length;
  if (n === 0) return;
  const { stiffness, damping, mass } = physics;
  // The cursor is first seen at rest where it was first recorded.
  springX[0] = rawX[0];
  springY[0] = rawY[0];
  speedX[0] = 0;
  speedY[0] = 0;
  for (let i = 1; i < n; i++) {
    const dt = (times[i] - times[i - 1]) / 1e6;
    const ax = springStep(springX[i - 1], speedX[i - 1], rawX[i - 1], dt, stiffness, damping, mass);
    const ay = springStep(springY[i - 1], speedY[i - 1], rawY[i - 1], dt, stiffness, damping, mass);
    springX[i] = ax.p;
    speedX[i] = ax.v;
    springY[i] = ay.p;
    speedY[i] = ay.v;
  }
}

// The cursor track of one project, prepared for questions about any moment.
export class CursorTrack {
  private readonly times: Float64Array; // event times, ascending
  private readonly rawX: Float64Array;
  private readonly rawY: Float64Array;
  // Spring state just before each event's target takes effect.
  private readonly springX: Float64Array;
  private readonly springY: Float64Array;
  private readonly speedX: Float64Array;
  private readonly speedY: Float64Array;
  private readonly clicks: CursorEvent[];

  // From the recorded events, or from a track prepared before (columns()).
  constructor(events: readonly CursorEvent[] | CursorTrackColumns, readonly physics: CursorPhysics) {
    if (!Array.isArray(events)) {
      const columns = events as CursorTrackColumns;
      this.times = columns.times;
      this.rawX = columns.rawX;
      this.rawY = columns.rawY;
      this.springX = columns.springX;
      this.springY = columns.springY;
      this.speedX = columns.speedX;
      this.speedY = columns.speedY;
      this.clicks = columns.clicks;
      return;
    }
    const sorted = [...events].sort((a, b) => a.tUs - b.tUs);
    const n = sorted.length;
    this.times = new Float64Array(n);
    this.rawX = new Float64Array(n);
    this.rawY = new Float64Array(n);
    this.springX = new Float64Array(n);
    this.springY = new Float64Array(n);
    this.speedX = new Float64Array(n);
    this.speedY = new Float64Array(n);
    this.clicks = sorted.filter((e) => e.type === 'down' && e.button === 0);
    for (let i = 0; i < n; i++) {
      this.times[i] = sorted[i].tUs;
      this.rawX[i] = sorted[i].xNorm;
      this.rawY[i] = sorted[i].yNorm;
    }
    fillSpring(this.columns(), physics);
  }

  // The same track under other settings. The spring's states are worked out again from the
  // recorded positions only when the spring itself differs; the rest is shared.
  withPhysics(physics: CursorPhysics): CursorTrack {
    if (physics === this.physics) return this;
    const columns = this.columns();
    const p = this.physics;
    if (physics.stiffness === p.stiffness && physics.damping === p.damping && physics.mass === p.mass) {
      return new CursorTrack(columns, physics);
    }
    const n = columns.times.length;
    const respring: CursorTrackColumns = {
      ...columns,
      springX: new Float64Array(n),
      springY: new Float64Array(n),
      speedX: new Float64Array(n),
      speedY: new Float64Array(n),
    };
    fillSpring(respring, physics);
    return new CursorTrack(respring, physics);
  }

  get eventCount(): number {
    return this.times.length;
  }

  // The left presses, in time order.
  get clickEvents(): readonly CursorEvent[] {
    return this.clicks;
  }

  columns(): CursorTrackColumns {
    const { times, rawX, rawY, springX, springY, speedX, speedY, clicks } = this;
    return { times, rawX, rawY, springX, springY, speedX, speedY, clicks };
  }

  private step(p: number, v: number, target: number, dt: number): Axis {
    const { stiffness, damping, mass } = this.physics;
    return springStep(p, v, target, dt, stiffness, damping, mass);
  }

  // Index of the last event at or before `tUs`, or -1.
  private lastIndexAt(tUs: number): number {
    let lo = 0;
    let hi = this.times.length - 1;
    let found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.times[mid] <= tUs) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return found;
  }

  // The recorded position at `tUs`: where the last event before it left the pointer.
  rawAt(tUs: number): { x: number; y: number } | null {
    const i = this.lastIndexAt(tUs);
    if (i < 0) return null;
    return { x: this.rawX[i], y: this.rawY[i] };
  }

  // The drawn position: the raw track for passthrough, the spring otherwise.
  positionAt(tUs: number): { x: number; y: number } | null {
    const i = this.lastIndexAt(tUs);
    if (i < 0) return null;
    if (this.physics.passthrough) return { x: this.rawX[i], y: this.rawY[i] };
    const dt = (tUs - this.times[i]) / 1e6;
    const ax = this.step(this.springX[i], this.speedX[i], this.rawX[i], dt);
    const ay = this.step(this.springY[i], this.speedY[i], this.rawY[i], dt);
    return { x: ax.p, y: ay.p };
  }

  // 1 while the pointer is in use, fading to 0 once it has been still for the preset's idle
  // time; 0 before the first event. An idle time of 0 never hides it.
  opacityAt(tUs: number): number {
    const i = this.lastIndexAt(tUs);
    if (i < 0) return 0;
    const hideAfterUs = this.physics.hideIdleAfterMs * 1000;
    if (hideAfterUs <= 0) return 1;
    const idleUs = tUs - this.times[i];
    if (idleUs <= hideAfterUs) return 1;
    return Math.max(0, 1 - (idleUs - hideAfterUs) / idleFadeUs);
  }

  sampleAt(tUs: number): CursorSample | null {
    const position = this.positionAt(tUs);
    if (!position) return null;
    return { x: position.x, y: position.y, opacity: this.opacityAt(tUs) };
  }

  // Ripples still visible at `tUs`, one per left press within the ripple's life, drawn where
  // the press happened.
  ripplesAt(tUs: number): Ripple[] {
    if (!this.physics.clickRipple) return [];
    const out: Ripple[] = [];
    for (const click of this.clicks) {
      if (click.tUs > tUs) break;
      const age = tUs - click.tUs;
      if (age < rippleDurationUs) out.push({ x: click.xNorm, y: click.yNorm, progress: age / rippleDurationUs });
    }
    return out;
  }
}
