// Every text the editor shows, in Chinese and English. The program passes the language as
// "lang"; without it the browser's language decides.

export type Lang = 'zh' | 'en';

export interface Copy {
  appTitle: string;
  loading: string;
  noSession: string;
  sessionNotFound: string;
  projectUnreadable: string;
  videoUnreadable: string;
  loadFailed: string;
  play: string;
  pause: string;
  undo: string;
  redo: string;
  addZoom: string;
  deleteZoom: string;
  zoomLane: string;
  clicksLane: string;
  trimHint: string;
  selectedZoom: string;
  zoomScale: string;
  pickFocusHint: string;
  zoomEaseIn: string;
  zoomEaseOut: string;
  zoomLead: string;
  zoomFollowCursor: string;
  zoomDefaults: string;
  zoomDefaultsHint: string;
  exportFps: string;
  exportQuality: string;
  qualityName: (q: string) => string;
  exportSize: string;
  exportEstimate: (megabytes: string) => string;
  exportFormat: string;
  gifWidth: string;
  gifLoop: string;
  gifLoopForever: string;
  gifLoopOnce: string;
  gifEstimateHint: string;
  // Before an export this browser makes slowly: at least how long it takes, and its
  // encoder's speed against real time.
  exportSlowBrowser: (leastTime: string, ratio: string) => string;
  noSelection: string;
  segmentsCount: (n: number) => string;
  export: string;
  exportTitle: string;
  resolution: string;
  resolutionSource: string;
  frameRate: string;
  exporting: string;
  timeLeft: (text: string) => string;
  estimating: string;
  cancel: string;
  exportDone: string;
  savedTo: string;
  exportCancelled: string;
  exportFailed: string;
  uploadFailed: string;
  codecMissing: (what: string) => string; // what: a codec setting, or "WebCodecs" itself
  webCodecsMissing: string;
  savedToServer: string;
  saveFailed: string;
  retrySave: string;
  changedElsewhere: string;
  reapplyChange: string;
  discardChange: string;
  unsaved: string;
  close: string;
  duration: string;
  trimmedLength: string;
  trimmedLengthIs: (clock: string) => string;
  zoomKind: string;
  zoomSpan: string;
  zoomKindName: (source: string) => string;
  motionPreset: string;
  presetName: (presetId: string) => string;
  shortcuts: string;
  outputSize: string;
  clipsLane: string;
  split: string;
  splitHint: string;
  deleteClip: string;
  deleteClipHint: string;
  selectedClip: string;
  speed: string;
  speedHint: string;
  zoomCutAway: string;
  styleTitle: string;
  background: string;
  backgroundKindName: (kind: 'gradient' | 'solid' | 'image') => string;
  gradients: string;
  gradientName: (id: string) => string;
  solidColour: string;
  pickImage: string;
  uploadingImage: string;
  imageRefused: string;
  padding: string;
  cornerRadius: string;
  shadow: string;
  aspectRatio: string;
  aspectSource: string;
  cursorTitle: string;
  hideCursor: string;
  soundTitle: string;
  soundMicrophone: string;
  soundSystem: string;
  soundNumbered: (n: number) => string;
  soundVolume: string;
  soundMute: string;
  soundNotRecorded: (state: string) => string;
  soundSpeedNote: string;
  cursorSize: string;
  stiffness: string;
  damping: string;
  mass: string;
  clickRipple: string;
  hideWhenIdle: string;
  idleAfter: string;
  cursorLook: string;
  cursorLookName: (look: 'light' | 'dark' | 'image') => string;
  hotSpotX: string;
  hotSpotY: string;
  nothingLeft: string;
  keyboardTitle: string;
  // [keys, what they do]; several keys for one action are joined by " / ".
  keyboardRows: Array<[string, string]>;
}

// Our gradients by name, in each language.
const gradientNames: Record<Lang, Record<string, string>> = {
  zh: {
    'indigo-dusk': '靛蓝暮色',
    ember: '余烬',
    lagoon: '潟湖',
    orchid: '兰花',
    graphite: '石墨',
    sunrise: '日出',
    glacier: '冰川',
    forest: '森林',
    midnight: '午夜',
  },
  en: {
    'indigo-dusk': 'Indigo dusk',
    ember: 'Ember',
    lagoon: 'Lagoon',
    orchid: 'Orchid',
    graphite: 'Graphite',
    sunrise: 'Sunrise',
    glacier: 'Glacier',
    forest: 'Forest',
    midnight: 'Midnight',
  },
};

// The motion presets by the names the program shows for them.
const presetNames: Record<Lang, Record<string, string>> = {
  zh: { saas: 'SaaS / UI 演示', app: 'App 交互展示', game: '游戏 / 高帧率', custom: '自定义弹簧' },
  en: { saas: 'SaaS / UI Demo', app: 'App Flow', game: 'Game / High FPS', custom: 'Custom spring' },
};

const zh: Copy = {
  appTitle: 'Veltrano 精修工作台',
  loading: '正在加载录制…',
  noSession: '没有指定要打开的录制（缺少 sessionUrl）。',
  sessionNotFound: '找不到这个录制会话，它可能已被移动或删除。',
  projectUnreadable: '无法读取项目文件 project.kettu，文件可能已损坏。',
  videoUnreadable: '浏览器无法解码这段录制视频。',
  loadFailed: '加载失败：',
  play: '播放',
  pause: '暂停',
  undo: '撤销',
  redo: '重做',
  addZoom: '在播放头添加缩放',
  deleteZoom: '删除缩放',
  zoomLane: '缩放',
  clicksLane: '点击',
  trimHint: '拖动两端裁剪',
  selectedZoom: '选中的缩放',
  zoomScale: '放大倍数',
  pickFocusHint: '在预览画面上点击可设置缩放焦点',
  zoomEaseIn: '拉近时长',
  zoomEaseOut: '拉远时长',
  zoomLead: '点击前提前',
  zoomFollowCursor: '焦点跟随光标',
  zoomDefaults: '新缩放的默认设置',
  zoomDefaultsHint: '此后添加的缩放使用这些设置（保存在本浏览器中）。',
  exportFps: '帧率',
  exportQuality: '画质',
  qualityName: (q) => ({ small: '较小文件', standard: '标准', high: '高画质' })[q] ?? q,
  exportSize: '预计大小',
  exportEstimate: (mb) => `约 ${mb} MB`,
  exportFormat: '格式',
  gifWidth: '宽度',
  gifLoop: '播放',
  gifLoopForever: '循环播放',
  gifLoopOnce: '只播放一次',
  gifEstimateHint: 'GIF 的大小取决于画面变化多少，这只是粗略估计。',
  exportSlowBrowser: (t, r) =>
    `此浏览器在这台电脑上导出很慢：这次导出至少需要 ${t}（编码速度约为实时的 ${r} 倍）。Chrome、Edge 等基于 Chromium 的浏览器或本程序自己的窗口导出要快数倍。`,
  noSelection: '选择时间线上的缩放片段进行编辑，或在播放头添加一个。',
  segmentsCount: (n) => `${n} 个缩放片段`,
  export: '导出',
  exportTitle: '导出',
  resolution: '分辨率',
  resolutionSource: '原始',
  frameRate: '帧率',
  exporting: '正在导出…',
  timeLeft: (t) => `剩余约 ${t}`,
  estimating: '正在估算剩余时间…',
  cancel: '取消',
  exportDone: '导出完成',
  savedTo: '已保存到',
  exportCancelled: '导出已取消。',
  exportFailed: '导出失败：',
  uploadFailed: '无法把导出的文件交给本地工作台：',
  codecMissing: (w) => `此浏览器不支持所需的编码配置：${w}`,
  webCodecsMissing: '此浏览器不支持 WebCodecs，无法导出。请使用最新版 Chrome 或 Edge。',
  savedToServer: '修改已保存',
  saveFailed: '修改未保存：本地工作台没有存下这次修改',
  retrySave: '重试保存',
  changedElsewhere: '这个项目已在另一个编辑器中被修改。现在显示的是较新的版本；你的修改仍保留着，可以重新应用。',
  reapplyChange: '重新应用我的修改',
  discardChange: '放弃我的修改',
  unsaved: '正在保存…',
  close: '关闭',
  duration: '时长',
  trimmedLength: '导出长度',
  trimmedLengthIs: (clock) => `导出长度：${clock}`,
  zoomKind: '类型',
  zoomSpan: '时间段',
  zoomKindName: (source) => (source === 'auto' ? '自动（来自点击）' : '手动添加'),
  motionPreset: '动效预设',
  presetName: (id) => presetNames.zh[id] ?? id,
  shortcuts: '空格 播放/暂停 · S 分割 · Delete 删除 · Ctrl+Z 撤销 · Ctrl+Shift+Z 重做 · ? 全部快捷键',
  outputSize: '输出尺寸',
  clipsLane: '片段',
  split: '分割',
  splitHint: '在播放头处分割片段',
  deleteClip: '删除片段',
  deleteClipHint: '删除选中的片段，后面的内容向前补上',
  selectedClip: '选中的片段',
  speed: '播放速度',
  speedHint: '画面、光标和缩放都按这个速度播放和导出。',
  zoomCutAway: '已被剪掉',
  styleTitle: '样式',
  background: '背景',
  backgroundKindName: (kind) => ({ gradient: '渐变', solid: '纯色', image: '图片' })[kind],
  gradients: '渐变',
  gradientName: (id) => gradientNames.zh[id] ?? id,
  solidColour: '颜色',
  pickImage: '选择图片…',
  uploadingImage: '正在上传…',
  imageRefused: '未能使用这张图片：',
  padding: '边距',
  cornerRadius: '圆角',
  shadow: '阴影',
  aspectRatio: '画面比例',
  aspectSource: '原始',
  cursorTitle: '光标',
  hideCursor: '完全隐藏光标',
  soundTitle: '声音',
  soundMicrophone: '麦克风',
  soundSystem: '系统声音',
  soundNumbered: (n) => `音轨 ${n}`,
  soundVolume: '音量',
  soundMute: '静音',
  soundNotRecorded: (state) => (state ? `未录到声音（${state}）` : '未录到声音'),
  soundSpeedNote: '变速片段保持原音调；快于 2 倍或慢于 0.5 倍的片段静音。',
  cursorSize: '大小',
  stiffness: '弹簧刚度',
  damping: '阻尼',
  mass: '质量',
  clickRipple: '点击波纹',
  hideWhenIdle: '静止时隐藏',
  idleAfter: '静止多久后隐藏',
  cursorLook: '外观',
  cursorLookName: (look) => ({ light: '浅色箭头', dark: '深色箭头', image: '图片' })[look],
  hotSpotX: '点击点（横向）',
  hotSpotY: '点击点（纵向）',
  nothingLeft: '不能删除：录制里至少要留下一段可以播放的内容。',
  keyboardTitle: '键盘快捷键',
  keyboardRows: [
    ['空格', '播放 / 暂停'],
    ['J', '后退 1 秒'],
    ['K', '暂停'],
    ['L', '播放'],
    ['← / →', '后退 / 前进一帧'],
    ['Shift+← / Shift+→', '后退 / 前进 1 秒'],
    ['S', '在播放头处分割'],
    ['Delete / Backspace', '删除选中的缩放或片段'],
    ['Ctrl+Z', '撤销'],
    ['Ctrl+Shift+Z / Ctrl+Y', '重做'],
    ['Esc', '取消选择'],
    ['?', '显示或关闭这份列表'],
  ],
};

const en: Copy = {
  appTitle: 'Veltrano Studio',
  loading: 'Loading the recording…',
  noSession: 'No recording to open (sessionUrl is missing).',
  sessionNotFound: 'This recording session was not found. It may have been moved or deleted.',
  projectUnreadable: 'The project file project.kettu cannot be read; it may be damaged.',
  videoUnreadable: 'This browser cannot decode the recorded video.',
  loadFailed: 'Loading failed: ',
  play: 'Play',
  pause: 'Pause',
  undo: 'Undo',
  redo: 'Redo',
  addZoom: 'Add zoom at playhead',
  deleteZoom: 'Delete zoom',
  zoomLane: 'Zoom',
  clicksLane: 'Clicks',
  trimHint: 'Drag the ends to trim',
  selectedZoom: 'Selected zoom',
  zoomScale: 'Zoom level',
  pickFocusHint: 'Click the preview to set where this zoom looks',
  zoomEaseIn: 'Zoom in over',
  zoomEaseOut: 'Zoom out over',
  zoomLead: 'Start before the click',
  zoomFollowCursor: 'Follow the cursor',
  zoomDefaults: 'New zooms',
  zoomDefaultsHint: 'Zooms you add from now on start with these settings (kept in this browser).',
  exportFps: 'Frame rate',
  exportQuality: 'Quality',
  qualityName: (q) => ({ small: 'Smaller file', standard: 'Standard', high: 'High' })[q] ?? q,
  exportSize: 'Estimated size',
  exportEstimate: (mb) => `About ${mb} MB`,
  exportFormat: 'Format',
  gifWidth: 'Width',
  gifLoop: 'Playback',
  gifLoopForever: 'Loop forever',
  gifLoopOnce: 'Play once',
  gifEstimateHint: 'A GIF’s size depends on how much the picture moves; this is a rough figure.',
  exportSlowBrowser: (t, r) =>
    `This browser exports slowly on this computer: this export takes at least ${t} (its encoder runs at about ${r}× real time). Chromium-based browsers such as Chrome or Edge, or the program's own window, export several times faster.`,
  noSelection: 'Select a zoom on the timeline to edit it, or add one at the playhead.',
  segmentsCount: (n) => (n === 1 ? '1 zoom' : `${n} zooms`),
  export: 'Export',
  exportTitle: 'Export',
  resolution: 'Resolution',
  resolutionSource: 'Source',
  frameRate: 'Frame rate',
  exporting: 'Exporting…',
  timeLeft: (t) => `About ${t} left`,
  estimating: 'Estimating time left…',
  cancel: 'Cancel',
  exportDone: 'Export finished',
  savedTo: 'Saved to',
  exportCancelled: 'Export cancelled.',
  exportFailed: 'Export failed: ',
  uploadFailed: 'The exported file could not be handed to the local studio: ',
  codecMissing: (w) => `This browser does not support the encoding needed: ${w}`,
  webCodecsMissing: 'This browser has no WebCodecs, so it cannot export. Use a current Chrome or Edge.',
  savedToServer: 'Changes saved',
  saveFailed: 'Not saved: the studio did not store this change',
  retrySave: 'Retry saving',
  changedElsewhere: 'This project was changed in another editor. The newer version is shown; your change is kept and can be applied again.',
  reapplyChange: 'Reapply my change',
  discardChange: 'Discard my change',
  unsaved: 'Saving…',
  close: 'Close',
  duration: 'Length',
  trimmedLength: 'Export length',
  trimmedLengthIs: (clock) => `Export length: ${clock}`,
  zoomKind: 'Kind',
  zoomSpan: 'Time',
  zoomKindName: (source) => (source === 'auto' ? 'Automatic, from a click' : 'Added by hand'),
  motionPreset: 'Motion preset',
  presetName: (id) => presetNames.en[id] ?? id,
  shortcuts: 'Space play/pause · S split · Delete remove · Ctrl+Z undo · Ctrl+Shift+Z redo · ? all keys',
  outputSize: 'Output size',
  clipsLane: 'Clips',
  split: 'Split',
  splitHint: 'Split the clip at the playhead',
  deleteClip: 'Delete clip',
  deleteClipHint: 'Delete the selected clip; what follows closes the gap',
  selectedClip: 'Selected clip',
  speed: 'Speed',
  speedHint: 'The picture, the cursor and the zooms play and export at this speed.',
  zoomCutAway: 'Cut out',
  styleTitle: 'Style',
  background: 'Background',
  backgroundKindName: (kind) => ({ gradient: 'Gradient', solid: 'Colour', image: 'Picture' })[kind],
  gradients: 'Gradients',
  gradientName: (id) => gradientNames.en[id] ?? id,
  solidColour: 'Colour',
  pickImage: 'Choose a picture…',
  uploadingImage: 'Uploading…',
  imageRefused: 'This picture cannot be used: ',
  padding: 'Padding',
  cornerRadius: 'Corners',
  shadow: 'Shadow',
  aspectRatio: 'Aspect ratio',
  aspectSource: 'Source',
  cursorTitle: 'Cursor',
  hideCursor: 'Hide the cursor',
  soundTitle: 'Sound',
  soundMicrophone: 'Microphone',
  soundSystem: 'System audio',
  soundNumbered: (n) => `Audio ${n}`,
  soundVolume: 'Volume',
  soundMute: 'Mute',
  soundNotRecorded: (state) => (state ? `Nothing recorded (${state})` : 'Nothing recorded'),
  soundSpeedNote: 'Sped-up and slowed-down spans keep their pitch; spans faster than 2× or slower than 0.5× are silent.',
  cursorSize: 'Size',
  stiffness: 'Stiffness',
  damping: 'Damping',
  mass: 'Mass',
  clickRipple: 'Ripple on click',
  hideWhenIdle: 'Hide when idle',
  idleAfter: 'Idle for',
  cursorLook: 'Look',
  cursorLookName: (look) => ({ light: 'Light arrow', dark: 'Dark arrow', image: 'Picture' })[look],
  hotSpotX: 'Hot spot across',
  hotSpotY: 'Hot spot down',
  nothingLeft: 'Not deleted: some of the recording has to be left to play.',
  keyboardTitle: 'Keyboard shortcuts',
  keyboardRows: [
    ['Space', 'Play / pause'],
    ['J', 'Back one second'],
    ['K', 'Pause'],
    ['L', 'Play'],
    ['← / →', 'One frame back / on'],
    ['Shift+← / Shift+→', 'One second back / on'],
    ['S', 'Split at the playhead'],
    ['Delete / Backspace', 'Delete the selected zoom or clip'],
    ['Ctrl+Z', 'Undo'],
    ['Ctrl+Shift+Z / Ctrl+Y', 'Redo'],
    ['Esc', 'Clear the selection'],
    ['?', 'Show or close this list'],
  ],
};

export function copyFor(lang: Lang): Copy {
  return lang === 'zh' ? zh : en;
}

export function pickLang(param: string | null, browserLanguage: string | undefined): Lang {
  if (param === 'zh' || param === 'en') return param;
  return (browserLanguage ?? '').toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

// The language the program asks for after the page has loaded: it changes the address's
// fragment ("#lang=zh"), which never reloads the page, so an export under way goes on.
export function langInFragment(fragment: string): Lang | null {
  const asked = new URLSearchParams(fragment.replace(/^#/, '')).get('lang');
  return asked === 'zh' || asked === 'en' ? asked : null;
}

// "1:05.2" style clock for the timeline; hours only when needed.
export function formatClock(us: number, withTenths = true): string {
  const total = Math.max(0, us) / 1e6;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = Math.floor((total % 60) * 10 + 1e-6) / 10;
  const sec = withTenths ? s.toFixed(1).padStart(4, '0') : String(Math.floor(s)).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

export function formatRemaining(seconds: number, lang: Lang): string {
  const s = Math.max(0, Math.ceil(seconds));
  const m = Math.floor(s / 60);
  const r = s % 60;
  if (lang === 'zh') return m > 0 ? `${m} 分 ${r} 秒` : `${r} 秒`;
  return m > 0 ? `${m} min ${r} s` : `${r} s`;
}
