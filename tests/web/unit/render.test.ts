import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseProject, type Project } from '../../../studio/web/src/project';
import { frameRect, makeScene, outputSize, renderFrame, type Edits } from '../../../studio/web/src/render';

const golden = parseProject(readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8'));

function withSource(project: Project, width: number, height: number, aspectRatio = '16:9'): Project {
  return { ...project, source: { ...project.source, width, height }, style: { ...project.style, aspectRatio } };
}

const edits = (project: Project): Edits => ({ zoomSegments: project.zoomSegments, trimStartUs: 0, trimEndUs: project.source.durationUs, cuts: [], speeds: [], splits: [] });

describe('output size', () => {
  it.each([
    [1280, 720, '16:9', 'source', 1280, 720],
    [1280, 720, '16:9', '1080p', 1920, 1080],
    [2560, 1440, '16:9', '720p', 1280, 720],
    [1366, 768, '16:9', 'source', 1366, 768],
    [1280, 720, '9:16', '1080p', 1080, 1920],
    [1000, 1000, 'auto', '720p', 720, 720],
    [1280, 720, '16:9', '4k', 3840, 2160],
    [1280, 720, '9:16', '4k', 2160, 3840],
    [1280, 720, '4:5', '720p', 720, 900],
    [1280, 720, '4:3', '1080p', 1440, 1080],
    [1366, 768, 'source', '720p', 1280, 720],
  ] as const)('%ix%i at %s, %s gives %ix%i', (w, h, aspect, resolution, ow, oh) => {
    expect(outputSize(withSource(golden, w, h, aspect), resolution)).toEqual({ width: ow, height: oh });
  });
});

describe('renderFrame', () => {
  const project = golden; // 1280x720, 7 % padding, segment auto-1 from 0 to 1.85 s on (0.5, 0.5)
  const scene = makeScene(project);

  it('places the recording inside the padding, keeping its shape', () => {
    const r = frameRect(project, 1920, 1080);
    expect(r.y).toBeCloseTo(1080 * 0.07, 6);
    expect(r.h).toBeCloseTo(1080 * 0.86, 6);
    expect(r.w / r.h).toBeCloseTo(1280 / 720, 6);
    expect(r.x + r.w / 2).toBeCloseTo(960, 6);
  });

  it('shows the whole frame before any zoom and a centred crop of 1/scale inside one', () => {
    const before = renderFrame(scene, { ...edits(project), zoomSegments: [] }, 1_000_000, 1920, 1080);
    expect(before.crop).toEqual({ x: 0, y: 0, w: 1280, h: 720 });
    const inside = renderFrame(scene, edits(project), 1_000_000, 1920, 1080);
    expect(inside.zoom.scale).toBeCloseTo(1.85, 9);
    expect(inside.crop.w).toBeCloseTo(1280 / 1.85, 6);
    expect(inside.crop.x + inside.crop.w / 2).toBeCloseTo(640, 6);
    expect(inside.crop.y + inside.crop.h / 2).toBeCloseTo(360, 6);
  });

  it('draws the cursor where the track puts it, through the zoom', () => {
    // The pointer rests on (0.7, 0.35) and the zoom of auto-1 is centred on (0.5, 0.5):
    // in the 1.85 times enlarged view the cursor lies 0.2 and -0.15 of the frame away,
    // times 1.85, from the middle of the placed frame.
    const resting = makeScene({ ...project, cursorEvents: [{ tUs: 0, xNorm: 0.7, yNorm: 0.35, type: 'move', button: 0 }] });
    const d = renderFrame(resting, edits(project), 1_000_000, 1920, 1080);
    expect(d.cursor!.x).toBeCloseTo(d.frame.x + d.frame.w * (0.5 + 0.2 * 1.85), 6);
    expect(d.cursor!.y).toBeCloseTo(d.frame.y + d.frame.h * (0.5 - 0.15 * 1.85), 6);
    const unzoomed = renderFrame(resting, { ...edits(project), zoomSegments: [] }, 1_000_000, 1920, 1080);
    expect(unzoomed.cursor!.x).toBeCloseTo(d.frame.x + d.frame.w * 0.7, 6);
    expect(d.cursor!.size / unzoomed.cursor!.size).toBeCloseTo(1.85, 6);
  });

  it('scales every size with the output, so preview and export match', () => {
    const small = renderFrame(scene, edits(project), 2_600_000, 960, 540);
    const large = renderFrame(scene, edits(project), 2_600_000, 1920, 1080);
    for (const key of ['x', 'y', 'w', 'h', 'radius'] as const) expect(large.frame[key]).toBeCloseTo(small.frame[key] * 2, 6);
    expect(large.cursor!.x).toBeCloseTo(small.cursor!.x * 2, 6);
    expect(large.cursor!.size).toBeCloseTo(small.cursor!.size * 2, 6);
    expect(large.shadow.blur).toBeCloseTo(small.shadow.blur * 2, 6);
    expect(large.crop).toEqual(small.crop);
  });

  it('draws a moment of the edited timeline: the recording shown then, zooms and ripples on screen time', () => {
    // The first second is cut and 2.5 s to 5 s plays twice as fast.
    const timed: Edits = { ...edits(project), cuts: [{ startUs: 0, endUs: 1_000_000 }], speeds: [{ startUs: 2_500_000, endUs: 5_000_000, factor: 2 }] };
    const moving = makeScene({
      ...project,
      cursorEvents: [
        { tUs: 0, xNorm: 0.1, yNorm: 0.1, type: 'move', button: 0 },
        { tUs: 1_000_000, xNorm: 0.6, yNorm: 0.6, type: 'move', button: 0 },
        { tUs: 2_500_000, xNorm: 0.3, yNorm: 0.3, type: 'down', button: 0 },
        { tUs: 3_500_000, xNorm: 0.9, yNorm: 0.2, type: 'move', button: 0 },
      ],
      cursorPhysics: { ...project.cursorPhysics, passthrough: true },
    });
    const plain = { ...timed, cuts: [], speeds: [] };
    // 0.5 s in shows the recording's 1.5 s; 1.75 s in shows its 3 s (1.5 s at 1x, then
    // 0.25 s at 2x), 2 s in its 3.5 s.
    for (const [editedUs, sourceUs] of [[500_000, 1_500_000], [1_750_000, 3_000_000], [2_000_000, 3_500_000]]) {
      const a = renderFrame(moving, { ...timed, zoomSegments: [] }, editedUs, 1920, 1080);
      const b = renderFrame(moving, { ...plain, zoomSegments: [] }, sourceUs, 1920, 1080);
      expect(a.cursor).toEqual(b.cursor);
    }
    // auto-1 runs to 1.85 s of the recording: 0.85 s of the edited timeline, eased out by then.
    expect(renderFrame(moving, timed, 900_000, 1920, 1080).zoom.scale).toBe(1);
    expect(renderFrame(moving, plain, 900_000, 1920, 1080).zoom.scale).toBeGreaterThan(1);
    // The press at 2.5 s (1.5 s edited) ripples for as long on screen as at normal speed.
    const ripple = (editedUs: number) => renderFrame(moving, timed, editedUs, 1920, 1080).ripples;
    expect(ripple(1_500_000 + 400_000)).toHaveLength(1);
    expect(ripple(1_500_000 + 400_000)[0].alpha).toBeCloseTo(renderFrame(moving, plain, 2_900_000, 1920, 1080).ripples[0].alpha, 9);
    // A press inside a cut is not drawn at the joint.
    const pressInCut = makeScene({ ...project, cursorEvents: [{ tUs: 900_000, xNorm: 0.5, yNorm: 0.5, type: 'down', button: 0 }] });
    expect(renderFrame(pressInCut, timed, 0, 1920, 1080).ripples).toEqual([]);
    expect(renderFrame(pressInCut, plain, 1_000_000, 1920, 1080).ripples).toHaveLength(1);
  });

  it('adds a ripple on a click and drops the cursor once idle', () => {
    expect(renderFrame(scene, edits(project), 2_600_000, 1920, 1080).ripples).toHaveLength(1);
    // The last event is at 3.6 s; the app preset hides after 2.8 s and a short fade.
    expect(renderFrame(scene, edits(project), 4_999_000, 1920, 1080).cursor).not.toBeNull();
    const idle = makeScene({ ...project, source: { ...project.source, durationUs: 9_000_000 } });
    expect(renderFrame(idle, edits(project), 7_000_000, 1920, 1080).cursor).toBeNull();
  });
});
