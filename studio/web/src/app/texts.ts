// Every text the app's pages show, in English and Chinese, and the builders that put figures
// into them. The pages never spell a text of their own; they take it from here.

export type Locale = 'en' | 'zh';
export type PresetId = 'saas' | 'app' | 'game';

export interface PresetText {
  label: string;
  description: string;
}

export interface FeatureText {
  title: string;
  body: string;
}

export interface Texts {
  appTitle: string;
  productName: string;
  localeEnglish: string;
  localeChinese: string;
  fpsChoice: (fps: number) => string;
  // The first line of a session's entry: its name, size, rate and length.
  sessionLine: (sessionId: string, width: number, height: number, fps: number, duration: string) => string;
  tabWorkbench: string;
  tabAbout: string;
  titleRecorder: string;
  titleEditor: string;
  titleAbout: string;
  aboutHeadline: string;
  aboutIntro: string;
  linkWebsite: (domain: string) => string;
  linkWebStudio: string;
  linkFeatures: string;
  linkDownload: string;
  featuresHeading: string;
  versionHeading: string;
  linkTerms: string;
  linkPrivacy: string;
  linkSupport: (mail: string) => string;
  refreshTargets: string;
  minimizeToTray: string;
  dismiss: string;
  downloadUpdate: string;
  hotkeyHint: string;
  targetHeading: string;
  monitorTag: string;
  windowTag: string;
  presetHeading: string;
  fpsLabel: string;
  countdownOption: string;
  hideToTrayOption: string;
  autoOpenEditorOption: string;
  statusRecording: string;
  statusPaused: string;
  statusReady: string;
  pause: string;
  resume: string;
  stopAndEdit: string;
  startCapture: string;
  finalizing: string;
  projectsHeading: string;
  projectsEmpty: string;
  editInStudio: string;
  copyPath: string;
  openFolder: string;
  backToRecorder: string;
  openExportFolder: string;
  reloadEditor: string;
  openInBrowser: string;
  leaveExportQuestion: string;
  leaveExport: string;
  stayInEditor: string;
  versionLine: (version: string, isStore: boolean) => string;
  updateAvailable: (newVersion: string, currentVersion: string) => string;
  statusCountdown: (seconds: number) => string;
  finalizingProgress: (percent: number) => string;
  liveStats: (frames: number, mouseEvents: number, backend: string, writer?: string) => string;
  cancelCountdown: (seconds: number) => string;
  projectsFolderLine: (rootDir: string, serverAddress: string) => string;
  sessionStats: (clicks: number, zoomSegments: number, backend: string) => string;
  // Said on hover over a card whose recording shows no picture, with what went wrong.
  pictureUnavailable: (reason: string) => string;
  editorTitle: (sessionId: string, width: number, height: number, clicks: number) => string;
  // The sound: the microphone picker, the system-audio switch and the live meters.
  soundHeading: string;
  microphoneLabel: string;
  microphoneNone: string;
  // The system's default input, named when the module knows which one it is.
  microphoneDefault: (name?: string) => string;
  // A chosen microphone that is not connected now: its entry, and the line under the picker.
  microphoneGoneEntry: (name: string) => string;
  microphoneGoneNote: (name: string) => string;
  noMicrophones: string;
  systemAudioOption: string;
  soundServerMissing: string;
  soundSourceName: (kind: SoundKind) => string;
  // A source that is not capturing, in the words its meter shows.
  soundSourceState: (kind: SoundKind, state: string) => string;
  features: FeatureText[];
  presets: Record<PresetId, PresetText>;
}

export type SoundKind = 'microphone' | 'system';

// The capture engine's name as the status lines show it.
const upper = (backend: string) => backend.toUpperCase();
// The video writer's name, added to the live line once the host says which one writes.
const writerNames: Record<string, string> = { mediafoundation: 'Media Foundation', ffmpeg: 'FFmpeg' };
const writerPart = (label: string, writer?: string) =>
  writer ? ` · ${label}: ${writerNames[writer] ?? writer}` : '';
const withParenthesized = (label: string, detail: string) => `${label} (${detail})`;

const chinese: Texts = {
  appTitle: 'Veltrano · Windows Recorder & Studio',
  productName: 'Veltrano',
  localeEnglish: 'EN',
  localeChinese: '中文',
  fpsChoice: (fps) => `${fps}fps`,
  sessionLine: (sessionId, width, height, fps, duration) => `${sessionId} · ${width}x${height} · ${fps}fps · ${duration}`,
  tabWorkbench: '工作台',
  tabAbout: '关于',
  titleRecorder: 'Windows 原生采集端',
  titleEditor: 'Windows 精修工作台',
  titleAbout: '产品介绍与官方链接',
  aboutHeadline: '15 秒，把普通录屏变成丝滑产品演示',
  aboutIntro:
    'Veltrano 是一款支持 Windows 与浏览器的产品演示录屏工具。录屏后自动平滑光标、智能点击放大并应用精致舞台背景，轻松导出 1080p / 4K 高清视频。',
  linkWebsite: (domain) => withParenthesized('访问产品官网', domain),
  linkWebStudio: '打开在线工作台',
  linkFeatures: '核心功能介绍',
  linkDownload: '下载页与更新说明',
  featuresHeading: 'Veltrano 能为你做什么',
  versionHeading: '版本与服务支持',
  linkTerms: '服务条款与退款政策',
  linkPrivacy: '隐私政策',
  linkSupport: (mail) => withParenthesized('联系支持', mail),
  refreshTargets: '刷新目标',
  minimizeToTray: '最小化到托盘',
  dismiss: '关闭',
  downloadUpdate: '下载更新',
  hotkeyHint: '全局热键: Ctrl+Alt+R 录/停 · Ctrl+Alt+P 暂停',
  targetHeading: '1. 采集目标（屏幕 / 跨应用窗口）',
  monitorTag: '[屏幕]',
  windowTag: '[窗口]',
  presetHeading: '2. 场景与光标物理预设',
  fpsLabel: '采集帧率',
  countdownOption: '开始前 3 秒倒计时',
  hideToTrayOption: '录制时自动隐藏主窗到托盘',
  autoOpenEditorOption: '录完直接进入精修工作台',
  statusRecording: '● 正在采集',
  statusPaused: '⏸ 已暂停采集',
  statusReady: '就绪',
  pause: '暂停',
  resume: '继续',
  stopAndEdit: '停止并进入精修',
  startCapture: '开始原生采集 (含全局光标)',
  finalizing: '正在封装 MP4...',
  projectsHeading: '录制工程列表（点击「内嵌精修」立即编辑导出）',
  projectsEmpty: '暂无录制记录。选择左侧屏幕或跨应用窗口即可开始采集。',
  editInStudio: '内嵌精修',
  copyPath: '复制路径',
  openFolder: '打开目录',
  backToRecorder: '返回录制',
  openExportFolder: '打开成品 MP4 目录',
  reloadEditor: '刷新编辑器',
  openInBrowser: '外部浏览器打开',
  leaveExportQuestion: '编辑器中的导出仍在进行。离开编辑器会取消这次导出。',
  leaveExport: '离开并取消导出',
  stayInEditor: '留在编辑器',
  versionLine: (version, isStore) =>
    `当前客户端：v${version} · ${isStore ? 'Microsoft Store 版（商店自动更新）' : 'Windows 独立安装版'}`,
  updateAvailable: (newVersion, currentVersion) =>
    `发现新版本 v${newVersion}（当前 v${currentVersion}），点击右侧下载安装包升级。`,
  statusCountdown: (seconds) => `⏳ ${seconds} 秒后开始采集...`,
  finalizingProgress: (percent) => `正在封装 MP4... ${percent}%`,
  liveStats: (frames, mouseEvents, backend, writer) =>
    `视频帧: ${frames} · 全局鼠标事件: ${mouseEvents} · 引擎: ${upper(backend)}${writerPart('编码', writer)}`,
  cancelCountdown: (seconds) => `取消倒计时 (${seconds})`,
  projectsFolderLine: (rootDir, serverAddress) => `工程目录: ${rootDir} · 内嵌精修服务: ${serverAddress}`,
  sessionStats: (clicks, zoomSegments, backend) =>
    `捕获 ${clicks} 次点击 · 自动生成 ${zoomSegments} 段缩放 · 引擎 ${upper(backend)}`,
  pictureUnavailable: (reason) => `无法显示这段录制的画面：${reason}`,
  editorTitle: (sessionId, width, height, clicks) =>
    `精修编辑器 · ${sessionId} (${width}x${height} · ${clicks} 次点击)`,
  features: [
    {
      title: '1. 全屏与跨应用录制',
      body: '支持全屏、单一应用窗口与区域录制，跨软件操作也能准确追踪点击位置，支持 Ctrl+Alt+R 快捷键与托盘控制。',
    },
    {
      title: '2. 丝滑光标与自动放大',
      body: '内置多种流畅光标风格，根据点击自动推近镜头并保持画面清晰居中，无需手动打关键帧。',
    },
  ],
  soundHeading: '3. 声音',
  microphoneLabel: '麦克风',
  microphoneNone: '不录麦克风',
  microphoneDefault: (name) => (name ? `系统默认（${name}）` : '系统默认麦克风'),
  microphoneGoneEntry: (name) => `${name}（未连接）`,
  microphoneGoneNote: (name) => `“${name}”未连接，录制将使用系统默认麦克风。`,
  noMicrophones: '未找到麦克风',
  systemAudioOption: '录制系统声音（电脑播放的声音）',
  soundServerMissing: '声音服务未运行：录制将没有声音。',
  soundSourceName: (kind) => (kind === 'system' ? '系统声音' : '麦克风'),
  soundSourceState: (kind, state) => {
    switch (state) {
      case 'noDevice':
        return kind === 'system' ? '未找到声音输出' : '未找到麦克风';
      case 'deviceGone':
        return kind === 'system' ? '声音输出已断开' : '麦克风已断开';
      case 'serverUnavailable':
        return '声音服务未运行';
      case 'serverGone':
        return '声音服务已停止';
      case 'failed':
        return '无法录制';
      default:
        return '等待声音…';
    }
  },
  presets: {
    saas: { label: 'SaaS / UI 演示', description: '高阻尼无回弹，精准指向按钮与菜单' },
    app: { label: 'App 交互展示', description: '适度弹性与跟手度，适合产品流程演示' },
    game: { label: '游戏 / 高帧率', description: '极低延迟直通模式，避免 HUD 操作黏滞' },
  },
};

const english: Texts = {
  appTitle: 'Veltrano · Windows Recorder & Studio',
  productName: 'Veltrano',
  localeEnglish: 'EN',
  localeChinese: '中文',
  fpsChoice: (fps) => `${fps}fps`,
  sessionLine: (sessionId, width, height, fps, duration) => `${sessionId} · ${width}x${height} · ${fps}fps · ${duration}`,
  tabWorkbench: 'Workbench',
  tabAbout: 'About',
  titleRecorder: 'Windows Native Recorder',
  titleEditor: 'Desktop Studio Editor',
  titleAbout: 'Product Overview & Official Links',
  aboutHeadline: 'Turn screen recordings into polished demos in 15s',
  aboutIntro:
    'Veltrano helps you record your Windows desktop and turn raw captures into smooth product demos—with automatic click zoom, silky cursor motion, studio backgrounds, and 1080p / 4K local MP4 export.',
  linkWebsite: (domain) => withParenthesized('Visit Official Website', domain),
  linkWebStudio: 'Open Web Studio',
  linkFeatures: 'Features',
  linkDownload: 'Download Page',
  featuresHeading: 'How Veltrano Works',
  versionHeading: 'Version & Support',
  linkTerms: 'Terms & Refunds',
  linkPrivacy: 'Privacy Policy',
  linkSupport: (mail) => withParenthesized('Support', mail),
  refreshTargets: 'Refresh Targets',
  minimizeToTray: 'Minimize to Tray',
  dismiss: 'Dismiss',
  downloadUpdate: 'Download Update',
  hotkeyHint: 'Hotkeys: Ctrl+Alt+R Start/Stop · Ctrl+Alt+P Pause',
  targetHeading: '1. Capture Target (Display / Window)',
  monitorTag: '[Display]',
  windowTag: '[Window]',
  presetHeading: '2. Motion & Cursor Preset',
  fpsLabel: 'Capture FPS',
  countdownOption: '3s countdown before recording',
  hideToTrayOption: 'Hide window to tray while recording',
  autoOpenEditorOption: 'Open Studio editor automatically',
  statusRecording: '● Recording',
  statusPaused: '⏸ Paused',
  statusReady: 'Ready',
  pause: 'Pause',
  resume: 'Resume',
  stopAndEdit: 'Stop & Edit',
  startCapture: 'Start Native Capture (Global Cursor)',
  finalizing: 'Finalizing MP4...',
  projectsHeading: 'Captured Projects (Click Edit in Studio)',
  projectsEmpty: 'No recordings yet. Pick a display or window on the left to start capturing.',
  editInStudio: 'Edit in Studio',
  copyPath: 'Copy Path',
  openFolder: 'Open Folder',
  backToRecorder: 'Back to Recorder',
  openExportFolder: 'Open Exported MP4 Folder',
  reloadEditor: 'Reload Editor',
  openInBrowser: 'Open in Browser',
  leaveExportQuestion: 'An export is still running in the editor. Leaving the editor cancels it.',
  leaveExport: 'Leave and cancel the export',
  stayInEditor: 'Stay in the editor',
  versionLine: (version, isStore) =>
    `Installed Version: v${version} · ${isStore ? 'Microsoft Store Edition (Auto-updated)' : 'Standalone Windows Edition'}`,
  updateAvailable: (newVersion, currentVersion) => `Update v${newVersion} is available (current v${currentVersion}).`,
  statusCountdown: (seconds) => `⏳ Starting in ${seconds}s...`,
  finalizingProgress: (percent) => `Finalizing MP4... ${percent}%`,
  liveStats: (frames, mouseEvents, backend, writer) =>
    `Frames: ${frames} · Mouse Events: ${mouseEvents} · Engine: ${upper(backend)}${writerPart('Encoder', writer)}`,
  cancelCountdown: (seconds) => `Cancel Countdown (${seconds})`,
  projectsFolderLine: (rootDir, serverAddress) => `Folder: ${rootDir} · Local Studio Server: ${serverAddress}`,
  sessionStats: (clicks, zoomSegments, backend) =>
    `${clicks} clicks captured · ${zoomSegments} auto-zooms · Engine ${upper(backend)}`,
  pictureUnavailable: (reason) => `No picture of this recording: ${reason}`,
  editorTitle: (sessionId, width, height, clicks) =>
    `Studio Editor · ${sessionId} (${width}x${height} · ${clicks} clicks)`,
  features: [
    {
      title: '1. Full-Screen & App Capture',
      body: 'Record your entire display or individual windows across apps while accurately following every click—complete with Ctrl+Alt+R hotkeys and tray controls.',
    },
    {
      title: '2. Smooth Cursor & Auto-Zoom',
      body: 'Choose from tuned cursor smoothing styles while key clicks automatically focus the camera without black borders.',
    },
  ],
  soundHeading: '3. Sound',
  microphoneLabel: 'Microphone',
  microphoneNone: 'No microphone',
  microphoneDefault: (name) => (name ? `Default (${name})` : 'Default microphone'),
  microphoneGoneEntry: (name) => `${name} (not connected)`,
  microphoneGoneNote: (name) => `“${name}” is not connected; the default microphone will be recorded.`,
  noMicrophones: 'No microphone found',
  systemAudioOption: 'Record system audio (what the computer plays)',
  soundServerMissing: 'Sound server not running: recordings will have no sound.',
  soundSourceName: (kind) => (kind === 'system' ? 'System audio' : 'Microphone'),
  soundSourceState: (kind, state) => {
    switch (state) {
      case 'noDevice':
        return kind === 'system' ? 'No output found' : 'No microphone found';
      case 'deviceGone':
        return kind === 'system' ? 'Output disconnected' : 'Microphone disconnected';
      case 'serverUnavailable':
        return 'Sound server not running';
      case 'serverGone':
        return 'Sound server stopped';
      case 'failed':
        return 'Could not record';
      default:
        return 'Waiting for sound…';
    }
  },
  presets: {
    saas: { label: 'SaaS / UI Demo', description: 'High damping, zero overshoot—snaps cleanly to buttons' },
    app: { label: 'App Flow', description: 'Balanced spring bounce for product walkthroughs' },
    game: { label: 'Game / High FPS', description: 'Low-latency raw cursor passthrough for HUD precision' },
  },
};

// The system the program runs on, as the UI module reports it; the texts name it.
export type Platform = 'windows' | 'linux';

// Every text with the platform's name in place of Windows: the words are the same, the
// system is the user's own. Strings anywhere in the texts (lists and records included) and
// what the text functions return are changed alike.
function naming<T>(value: T, system: string): T {
  if (typeof value === 'string') return value.replace(/Windows/g, system) as T;
  if (typeof value === 'function') {
    return ((...args: unknown[]) => naming((value as (...a: unknown[]) => unknown)(...args), system)) as T;
  }
  if (Array.isArray(value)) return value.map((item) => naming(item, system)) as T;
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, naming(item, system)])) as T;
  }
  return value;
}

const linuxTexts: Record<Locale, Texts> = {
  zh: naming(chinese, 'Linux'),
  en: naming(english, 'Linux'),
};

export function textsFor(locale: Locale, platform: Platform = 'windows'): Texts {
  if (platform === 'linux') return linuxTexts[locale];
  return locale === 'zh' ? chinese : english;
}

// Minutes and seconds with tenths, "01:05.4", as printf("%02lld:%04.1f") writes them: the
// tenths are rounded from the exact value of the seconds, a tie (x.x5 exactly, which in
// binary only .25 and .75 are) to the even tenth.
export function formatDuration(ms: number): string {
  const seconds = ms / 1000;
  const minutes = Math.trunc(seconds / 60);
  const rest = seconds % 60;
  // toFixed rounds the exact value too, but a tie away from zero.
  let restText = rest.toFixed(1);
  const quarters = rest * 4;
  if (Number.isInteger(quarters) && quarters % 2 === 1) {
    let tenths = Math.floor(rest * 10);
    if (tenths % 2 === 1) tenths += 1;
    restText = (tenths / 10).toFixed(1);
  }
  restText = restText.padStart(4, '0');
  return `${String(minutes).padStart(2, '0')}:${restText}`;
}
