import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { ProjectFormatError, formatDouble, parseProject, serializeProject } from '../../../studio/web/src/project';

const goldenText = readFileSync(path.resolve(__dirname, '../../studio/data/golden_project.kettu'), 'utf8');

describe('project file', () => {
  it('writes back the program\'s own file byte for byte', () => {
    expect(serializeProject(parseProject(goldenText))).toBe(goldenText);
  });

  it('keeps an edited segment in the same layout, positions at five decimals', () => {
    const project = parseProject(goldenText);
    project.zoomSegments[0] = { ...project.zoomSegments[0], targetX: 0.7297297297297298, scale: 2 };
    const text = serializeProject(project);
    expect(text).toContain('"targetX": 0.72973,');
    expect(text).toContain('"scale": 2.0,');
    expect(parseProject(text).zoomSegments[0].targetX).toBe(0.72973);
  });

  it('writes a zoom\'s follow-cursor switch after its keyframes, only when set', () => {
    const project = parseProject(goldenText);
    project.zoomSegments[1] = { ...project.zoomSegments[1], followCursor: true, easeInMs: 1200 };
    const text = serializeProject(project);
    const second = text.slice(text.indexOf('"id": "auto-2"'));
    expect(second.indexOf('"keyframes"')).toBeLessThan(second.indexOf('"followCursor": true'));
    expect(text.match(/followCursor/g)).toHaveLength(1);
    expect(parseProject(text)).toEqual(project);
    project.zoomSegments[1].followCursor = false;
    expect(parseProject(serializeProject(project)).zoomSegments[1].followCursor).toBe(false);
  });

  it('writes cuts, speeds and splits after the trim and reads them back', () => {
    const project = parseProject(goldenText);
    const edited = {
      ...project,
      trim: { startUs: 0, endUs: 900_000 },
      cuts: [{ startUs: 100_000, endUs: 200_000 }],
      speeds: [{ startUs: 300_000, endUs: 500_000, factor: 2 }, { startUs: 500_000, endUs: 600_000, factor: 0.25 }],
      splits: [700_000],
    };
    const text = serializeProject(edited);
    expect(text.indexOf('"trim"')).toBeLessThan(text.indexOf('"cuts"'));
    expect(text.indexOf('"cuts"')).toBeLessThan(text.indexOf('"speeds"'));
    expect(text.indexOf('"speeds"')).toBeLessThan(text.indexOf('"splits"'));
    expect(text).toContain('"factor": 2.0');
    expect(parseProject(text)).toEqual(edited);
    // Lists that were written empty stay there, empty.
    const emptied = parseProject(serializeProject({ ...edited, cuts: [] }));
    expect(emptied.cuts).toEqual([]);
    expect(project.cuts).toBeUndefined();
  });

  it('reads the recorder\'s sound tracks and writes them after the cursor settings, the mix after every other edit', () => {
    const project = parseProject(goldenText);
    const edited = {
      ...project,
      trim: { startUs: 0, endUs: 900_000 },
      audioTracks: [
        { kind: 'microphone', stream: 1, device: 'usb-mic', state: 'ok' },
        { kind: 'system', stream: -1, device: '', state: 'unavailable' },
      ],
      audioMix: [{ stream: 1, volume: 1, muted: true }],
    };
    const text = serializeProject(edited);
    expect(text.indexOf('"cursorPhysics"')).toBeLessThan(text.indexOf('"audioTracks"'));
    expect(text.indexOf('"audioTracks"')).toBeLessThan(text.indexOf('"trim"'));
    expect(text.indexOf('"trim"')).toBeLessThan(text.indexOf('"audioMix"'));
    expect(text).toContain('"volume": 1.0');
    expect(parseProject(text)).toEqual(edited);
    expect(project.audioTracks).toBeUndefined();
    expect(project.audioMix).toBeUndefined();
  });

  it.each([
    [1, '1.0'],
    [260, '260.0'],
    [0.85, '0.85'],
    [1.15, '1.15'],
    [1e-7, '1e-7'],
  ])('writes the double %s as %s', (value, text) => {
    expect(formatDouble(value)).toBe(text);
  });

  const broken: Array<[string, (p: any) => void, string]> = [
    ['no source', (p) => delete p.source, 'source'],
    ['fps of zero', (p) => (p.source.fps = 0), 'source.fps'],
    ['unknown event type', (p) => (p.cursorEvents[0].type = 'drag'), 'cursorEvents[0].type'],
    ['event outside the frame', (p) => (p.cursorEvents[1].xNorm = 1.5), 'cursorEvents[1].xNorm'],
    ['segment ending before it starts', (p) => (p.zoomSegments[1].endUs = p.zoomSegments[1].startUs), 'zoomSegments[1]'],
    ['segments not a list', (p) => (p.zoomSegments = {}), 'zoomSegments'],
    ['follow-cursor as text', (p) => (p.zoomSegments[0].followCursor = 'on'), 'zoomSegments[0].followCursor'],
    ['keyframe time as text', (p) => (p.zoomSegments[0].keyframes[0].tUs = '5'), 'zoomSegments[0].keyframes[0].tUs'],
    ['spring without stiffness', (p) => (p.cursorPhysics.stiffness = 0), 'cursorPhysics'],
    ['newer version', (p) => (p.version = 2), 'version'],
    ['overlapping cuts', (p) => (p.cuts = [{ startUs: 0, endUs: 300 }, { startUs: 200, endUs: 400 }]), 'cuts[1]'],
    ['a speed past 4x', (p) => (p.speeds = [{ startUs: 0, endUs: 300, factor: 5 }]), 'speeds[0].factor'],
    ['a split at the start', (p) => (p.splits = [0]), 'splits[0]'],
    ['cuts as an object', (p) => (p.cuts = {}), 'cuts'],
    ['sound tracks as an object', (p) => (p.audioTracks = {}), 'audioTracks'],
    ['a sound track without a kind', (p) => (p.audioTracks = [{ stream: 1 }]), 'audioTracks[0].kind'],
    ['a sound track in stream -2', (p) => (p.audioTracks = [{ kind: 'system', stream: -2 }]), 'audioTracks[0].stream'],
    ['a level of the video stream', (p) => (p.audioMix = [{ stream: 0, volume: 1, muted: false }]), 'audioMix[0].stream'],
    ['a stream levelled twice', (p) => (p.audioMix = [{ stream: 1, volume: 1, muted: false }, { stream: 1, volume: 0, muted: true }]), 'audioMix[1].stream'],
    ['a volume above 200 %', (p) => (p.audioMix = [{ stream: 1, volume: 2.5, muted: false }]), 'audioMix[0].volume'],
    ['a level without mute', (p) => (p.audioMix = [{ stream: 1, volume: 1 }]), 'audioMix[0].muted'],
  ];
  it.each(broken)('refuses a file with %s', (_name, damage, field) => {
    const json = JSON.parse(goldenText);
    damage(json);
    try {
      parseProject(JSON.stringify(json));
      expect.unreachable('parsed a broken file');
    } catch (error) {
      expect(error).toBeInstanceOf(ProjectFormatError);
      expect((error as ProjectFormatError).field).toBe(field);
    }
  });

  it('refuses text that is not JSON and JSON that is not an object', () => {
    expect(() => parseProject('{"version": 1,')).toThrow(SyntaxError);
    expect(() => parseProject('[1, 2]')).toThrow(ProjectFormatError);
  });
});
