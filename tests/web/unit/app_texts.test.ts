import { describe, expect, it } from 'vitest';
import { formatDuration, textsFor } from '../../../studio/web/src/app/texts';
import { tokenFromHash, type SoundState } from '../../../studio/web/src/app/state';
import { meterLevel, microphoneChoices } from '../../../studio/web/src/app/sound';
import { orderedTargets, targetEntry } from '../../../studio/web/src/app/recorder';

describe('formatDuration', () => {
  // Written as the module's printf("%02lld:%04.1f") writes them, ties to the even tenth.
  it.each([
    [0, '00:00.0'],
    [2700, '00:02.7'],
    [65_432, '01:05.4'],
    [1_085_400, '18:05.4'],
    [5_250, '00:05.2'],
    [5_750, '00:05.8'],
    [125_250, '02:05.2'],
    [1_150, '00:01.1'], // 1.15 is a little below 1.15 in binary
    [59_960, '00:60.0'],
    [3_600_000, '60:00.0'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('texts', () => {
  it('has every text in both languages, and no two languages alike where words differ', () => {
    const en = textsFor('en');
    const zh = textsFor('zh');
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    for (const key of ['tabWorkbench', 'startCapture', 'projectsEmpty', 'leaveExport'] as const) {
      expect(zh[key]).not.toBe(en[key]);
    }
  });

  it.each([
    ['en', (t: ReturnType<typeof textsFor>) => t.statusCountdown(3), '⏳ Starting in 3s...'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.statusCountdown(3), '⏳ 3 秒后开始采集...'],
    ['en', (t: ReturnType<typeof textsFor>) => t.liveStats(12, 3, 'xshm'), 'Frames: 12 · Mouse Events: 3 · Engine: XSHM'],
    ['en', (t: ReturnType<typeof textsFor>) => t.liveStats(12, 3, 'gdi', 'ffmpeg'), 'Frames: 12 · Mouse Events: 3 · Engine: GDI · Encoder: FFmpeg'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.liveStats(12, 3, 'dxgi', 'mediafoundation'), '视频帧: 12 · 全局鼠标事件: 3 · 引擎: DXGI · 编码: Media Foundation'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.sessionStats(2, 1, 'dxgi'), '捕获 2 次点击 · 自动生成 1 段缩放 · 引擎 DXGI'],
    ['en', (t: ReturnType<typeof textsFor>) => t.versionLine('1.0.6', true), 'Installed Version: v1.0.6 · Microsoft Store Edition (Auto-updated)'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.versionLine('1.0.6', false), '当前客户端：v1.0.6 · Windows 独立安装版'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.updateAvailable('1.1.0', '1.0.6'), '发现新版本 v1.1.0（当前 v1.0.6），点击右侧下载安装包升级。'],
    ['en', (t: ReturnType<typeof textsFor>) => t.linkWebsite('veltrano.app'), 'Visit Official Website (veltrano.app)'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.linkSupport('help@x.io'), '联系支持 (help@x.io)'],
    ['en', (t: ReturnType<typeof textsFor>) => t.finalizingProgress(100), 'Finalizing MP4... 100%'],
  ] as const)('%s builder gives %s', (locale, build, text) => {
    expect(build(textsFor(locale))).toBe(text);
  });
});

describe('target picker entries', () => {
  const targets = [
    { type: 'window', id: 5, title: 'Mail', width: 800, height: 600 },
    { type: 'monitor', id: 1, title: 'Main', width: 1920, height: 1080 },
    { type: 'tab', id: 6, title: 'Docs', width: 1280, height: 720 },
    { type: 'monitor', id: 2, title: 'Side', width: 1080, height: 1920 },
  ];

  it('lists monitors first, then every other type as a window, each in the given order', () => {
    expect(orderedTargets(targets).map((t) => t.id)).toEqual([1, 2, 5, 6]);
    expect(orderedTargets(targets).map((t) => targetEntry(textsFor('zh'), t))).toEqual([
      '[屏幕] Main (1920x1080)', '[屏幕] Side (1080x1920)', '[窗口] Mail (800x600)', '[窗口] Docs (1280x720)',
    ]);
  });
});

describe('tokenFromHash', () => {
  it.each([
    ['#token=0123abcd', '0123abcd'],
    ['#lang=zh&token=ff00', 'ff00'],
    ['#token=', null],
    ['', null],
    ['#tok=1', null],
  ])('%s gives %s', (hash, token) => {
    expect(tokenFromHash(hash)).toBe(token);
  });
});

// On Linux every text says Linux where the Windows program says Windows, in both languages,
// and nothing else changes.
describe('texts on Linux', () => {
  it.each([
    ['en', (t: ReturnType<typeof textsFor>) => t.titleRecorder, 'Linux Native Recorder'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.titleRecorder, 'Linux 原生采集端'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.titleEditor, 'Linux 精修工作台'],
    ['en', (t: ReturnType<typeof textsFor>) => t.versionLine('1.0.6', false), 'Installed Version: v1.0.6 · Standalone Linux Edition'],
    ['zh', (t: ReturnType<typeof textsFor>) => t.versionLine('1.0.6', false), '当前客户端：v1.0.6 · Linux 独立安装版'],
    ['en', (t: ReturnType<typeof textsFor>) => t.appTitle, 'Veltrano · Linux Recorder & Studio'],
  ] as const)('%s gives %s', (locale, build, text) => {
    expect(build(textsFor(locale, 'linux'))).toBe(text);
  });

  it.each(['en', 'zh'] as const)('%s names no Windows anywhere', (locale) => {
    const seen: string[] = [];
    const walk = (value: unknown): void => {
      if (typeof value === 'string') seen.push(value);
      else if (typeof value === 'function') walk((value as (...a: unknown[]) => unknown)('1', '2', '3', '4', '5'));
      else if (Array.isArray(value)) value.forEach(walk);
      else if (value && typeof value === 'object') Object.values(value).forEach(walk);
    };
    walk(textsFor(locale, 'linux'));
    expect(seen.length).toBeGreaterThan(50);
    expect(seen.filter((text) => text.includes('Windows'))).toEqual([]);
    expect(textsFor(locale, 'linux').aboutIntro).toContain('Linux');
    // The same texts otherwise: the Windows ones with the name swapped back.
    expect(textsFor(locale, 'linux').aboutIntro.replace(/Linux/g, 'Windows')).toBe(textsFor(locale).aboutIntro);
  });
});


describe('sound', () => {
  const sound = (over: Partial<SoundState> = {}): SoundState => ({
    listed: true,
    loadingInputs: false,
    serverAvailable: true,
    inputsError: '',
    microphones: [
      { id: 'virtmic', name: 'Virtual Mic', isDefault: true },
      { id: 'usb-mic', name: 'USB 麦克风', isDefault: false },
    ],
    microphone: false,
    microphoneId: '',
    microphoneName: '',
    microphoneMissing: false,
    systemAudio: false,
    sources: [],
    ...over,
  });
  const en = textsFor('en');

  it('offers none, the named default and each microphone, and marks the choice', () => {
    const choices = microphoneChoices(en, sound({ microphone: true, microphoneId: 'usb-mic' }));
    expect(choices.map((c) => [c.value, c.label, c.selected])).toEqual([
      ['none', 'No microphone', false],
      ['default', 'Default (Virtual Mic)', false],
      ['id:virtmic', 'Virtual Mic', false],
      ['id:usb-mic', 'USB 麦克风', true],
    ]);
    expect(choices[1].intent).toEqual({ intent: 'setMicrophone', on: true, id: '' });
    expect(choices[3].intent).toEqual({ intent: 'setMicrophone', on: true, id: 'usb-mic' });
    // Off keeps which microphone it was.
    expect(choices[0].intent).toEqual({ intent: 'setMicrophone', on: false, id: 'usb-mic' });
  });

  it.each([
    [{ microphone: false, microphoneId: 'usb-mic' }, 'none'],
    [{ microphone: true, microphoneId: '' }, 'default'],
    [{ microphone: true, microphoneId: 'virtmic' }, 'id:virtmic'],
  ] as const)('%o selects %s only', (over, value) => {
    const selected = microphoneChoices(en, sound(over)).filter((c) => c.selected);
    expect(selected.map((c) => c.value)).toEqual([value]);
  });

  it('keeps a chosen microphone that is gone, marked as not connected', () => {
    const zh = textsFor('zh');
    const gone = sound({
      microphone: true,
      microphoneId: 'old-mic',
      microphoneName: 'Old Mic',
      microphoneMissing: true,
      microphones: [{ id: 'virtmic', name: 'Virtual Mic', isDefault: false }],
    });
    const choices = microphoneChoices(zh, gone);
    expect(choices.at(-1)).toMatchObject({ value: 'id:old-mic', label: 'Old Mic（未连接）', selected: true, gone: true });
    // No input is the default: the entry does not name one.
    expect(choices[1].label).toBe('系统默认麦克风');
    expect(zh.microphoneGoneNote('Old Mic')).toBe('“Old Mic”未连接，录制将使用系统默认麦克风。');
    expect(en.microphoneGoneNote('Old Mic')).toBe('“Old Mic” is not connected; the default microphone will be recorded.');
  });

  it.each([
    [0, 0],
    [-0.5, 0],
    [Number.NaN, 0],
    [0.001, 0], // -60 dB
    [0.01, 1 / 3], // -40 dB
    [0.1, 2 / 3], // -20 dB
    [1, 1],
    [2, 1],
  ])('a peak of %f fills %f of the meter', (peak, fill) => {
    expect(meterLevel(peak)).toBeCloseTo(fill, 6);
  });

  it.each([
    ['en', 'microphone', 'noDevice', 'No microphone found'],
    ['en', 'microphone', 'deviceGone', 'Microphone disconnected'],
    ['en', 'system', 'deviceGone', 'Output disconnected'],
    ['en', 'system', 'serverUnavailable', 'Sound server not running'],
    ['en', 'microphone', 'serverGone', 'Sound server stopped'],
    ['zh', 'microphone', 'noDevice', '未找到麦克风'],
    ['zh', 'microphone', 'deviceGone', '麦克风已断开'],
    ['zh', 'system', 'serverUnavailable', '声音服务未运行'],
    ['zh', 'system', 'failed', '无法录制'],
  ] as const)('%s: a %s in state %s reads %s', (locale, kind, state, text) => {
    expect(textsFor(locale).soundSourceState(kind, state)).toBe(text);
  });
});
