// The look a user picks in the style panel: saved after the program's own keys only once
// it is picked, read back as it was saved, and drawn by renderFrame for the preview and
// the export alike.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { gradientOf, gradients, withGradient, withImage, withSolidColour } from '../../../studio/web/src/backgrounds';
import { aspectRatios, parseProject, ProjectFormatError, serializeProject, type ProjectStyle } from '../../../studio/web/src/project';
import { frameRect, makeScene, outputSize, renderFrame, type Edits } from '../../../studio/web/src/render';
import { editsDocument } from '../../../studio/web/src/session';

const goldenText = readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8');
const golden = parseProject(goldenText);
const edits = (style?: ProjectStyle): Edits => ({
  zoomSegments: golden.zoomSegments,
  trimStartUs: 0,
  trimEndUs: golden.source.durationUs,
  cuts: [],
  speeds: [],
  splits: [],
  style,
});

describe('style in the project file', () => {
  it('leaves a file whose style nobody touched byte for byte as it was', () => {
    const project = parseProject(goldenText);
    expect(project.style.backgroundColor).toBeUndefined();
    expect(project.style.backgroundImage).toBeUndefined();
    expect(serializeProject(project)).toBe(goldenText);
    // What a save sends for it is the style the file has, with no key added.
    const sent = editsDocument(project, edits(project.style)).style;
    expect(Object.keys(sent)).toEqual(Object.keys(JSON.parse(goldenText).style));
  });

  const picked: Array<[string, (s: ProjectStyle) => ProjectStyle]> = [
    ['a solid colour', (s) => withSolidColour(s, '#12ab34')],
    ['a picture', (s) => withImage(s, 'image-0123456789abcdef.png')],
    ['another gradient', (s) => withGradient(s, gradients[5])],
    ['padding, corners, shadow and shape', (s) => ({ ...s, paddingPct: 0, radiusPx: 64, shadowStrength: 0.25, aspectRatio: '9:16' })],
  ];
  it.each(picked)('reads %s back as it was saved, new keys after the old ones', (_name, pick) => {
    const style = pick(golden.style);
    const text = serializeProject({ ...golden, style });
    expect(parseProject(text).style).toEqual(style);
    const keys = Object.keys(JSON.parse(text).style);
    expect(keys.slice(0, 8)).toEqual(Object.keys(JSON.parse(goldenText).style));
    // And the text outside the style is the program's own.
    const outside = (t: string) => t.slice(0, t.indexOf('"style"')) + t.slice(t.indexOf('"cursorPhysics"'));
    expect(outside(text)).toBe(outside(goldenText));
  });

  const broken: Array<[string, (s: any) => void, string]> = [
    ['a colour by name', (s) => ((s.backgroundType = 'solid'), (s.backgroundColor = 'red')), 'style.backgroundColor'],
    ['a solid backdrop without its colour', (s) => (s.backgroundType = 'solid'), 'style.backgroundColor'],
    ['a picture outside the session', (s) => (s.backgroundImage = '../image-0123456789abcdef.png'), 'style.backgroundImage'],
    ['a picture backdrop without its picture', (s) => (s.backgroundType = 'image'), 'style.backgroundImage'],
  ];
  it.each(broken)('refuses %s', (_name, damage, field) => {
    const json = JSON.parse(goldenText);
    damage(json.style);
    expect(() => parseProject(JSON.stringify(json))).toThrow(ProjectFormatError);
    try {
      parseProject(JSON.stringify(json));
    } catch (error) {
      expect((error as ProjectFormatError).field).toBe(field);
    }
  });
});

describe('backgrounds', () => {
  it('has at least eight gradients of our own, each found again from its saved stops', () => {
    expect(gradients.length).toBeGreaterThanOrEqual(8);
    expect(new Set(gradients.map((g) => g.id)).size).toBe(gradients.length);
    for (const g of gradients) expect(gradientOf(withGradient(golden.style, g))?.id).toBe(g.id);
    // The program's default look is the first of them.
    expect(gradientOf(golden.style)?.id).toBe(gradients[0].id);
    expect(gradientOf(withSolidColour(golden.style, '#000000'))).toBeNull();
  });

  it('keeps a solid colour readable as a gradient of that colour', () => {
    const style = withSolidColour(golden.style, '#ff0000');
    expect(style.gradientStops).toEqual(['#ff0000', '#ff0000']);
  });
});

describe('renderFrame with a style', () => {
  const scene = makeScene(golden);

  it('draws the backdrop the style names', () => {
    const at = (style: ProjectStyle) => renderFrame(scene, edits(style), 0, 1920, 1080).background;
    expect(at(golden.style)).toEqual({ stops: golden.style.gradientStops, angleDeg: 135, image: null });
    expect(at(withSolidColour(golden.style, '#00ff00')).stops).toEqual(['#00ff00']);
    const picture = at(withImage(golden.style, 'image-0123456789abcdef.png'));
    expect(picture.image).toBe('image-0123456789abcdef.png');
    expect(picture.stops).toEqual(golden.style.gradientStops); // shown until the picture is in
    // Back on a gradient, a picture saved earlier is not drawn.
    expect(at(withGradient(withImage(golden.style, 'image-0123456789abcdef.png'), gradients[1])).image).toBeNull();
  });

  it('takes padding, corners and shadow from the edits, not the file', () => {
    const style = { ...golden.style, paddingPct: 20, radiusPx: 40, shadowStrength: 0 };
    const d = renderFrame(scene, edits(style), 0, 1920, 1080);
    expect(d.frame.y).toBeCloseTo(1080 * 0.2, 6);
    expect(d.frame.radius).toBeCloseTo(40, 6);
    expect(d.shadow.alpha).toBe(0);
    const unedited = renderFrame(scene, edits(), 0, 1920, 1080);
    expect(unedited.frame.y).toBeCloseTo(1080 * 0.07, 6);
  });

  it.each([
    ['source', 1280, 720],
    ['16:9', 1920, 1080],
    ['9:16', 1080, 1920],
    ['1:1', 1080, 1080],
    ['4:3', 1440, 1080],
    ['4:5', 1080, 1350],
  ] as const)('shapes the 1080p output %s as %ix%i', (aspectRatio, width, height) => {
    const style = { ...golden.style, aspectRatio };
    expect(outputSize(golden, aspectRatio === 'source' ? 'source' : '1080p', style)).toEqual({ width, height });
  });

  it('keeps the focus of a zoom in the picture whatever the shape', () => {
    for (const aspectRatio of aspectRatios) {
      const style = { ...golden.style, aspectRatio, paddingPct: 10 };
      const { width, height } = outputSize(golden, '1080p', style);
      const frame = frameRect(golden, width, height, style);
      expect(frame.x).toBeGreaterThanOrEqual(0);
      expect(frame.y).toBeGreaterThanOrEqual(0);
      expect(frame.x + frame.w).toBeLessThanOrEqual(width + 1e-9);
      expect(frame.y + frame.h).toBeLessThanOrEqual(height + 1e-9);
      // Focus points at the recording's edges, zoomed in all the way.
      for (const [fx, fy] of [[0, 0], [1, 1], [0.97, 0.03]]) {
        const zoom = { ...golden.zoomSegments[0], startUs: 0, endUs: 2_000_000, targetX: fx, targetY: fy, scale: 3, easeInMs: 0, keyframes: [] };
        const d = renderFrame(scene, { ...edits(style), zoomSegments: [zoom] }, 1_000_000, width, height);
        const x = d.frame.x + ((fx * golden.source.width - d.crop.x) / d.crop.w) * d.frame.w;
        const y = d.frame.y + ((fy * golden.source.height - d.crop.y) / d.crop.h) * d.frame.h;
        expect(x).toBeGreaterThanOrEqual(d.frame.x - 1e-6);
        expect(x).toBeLessThanOrEqual(d.frame.x + d.frame.w + 1e-6);
        expect(y).toBeGreaterThanOrEqual(d.frame.y - 1e-6);
        expect(y).toBeLessThanOrEqual(d.frame.y + d.frame.h + 1e-6);
      }
    }
  });
});
