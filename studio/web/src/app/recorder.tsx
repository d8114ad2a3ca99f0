// The recorder pane: settings and controls on the left, the recorded sessions on the right,
// and the countdown laid over both while it runs.

import { useState } from 'preact/hooks';
import type { AppInfo, CaptureTarget, RecorderState, Send, SessionSummary } from './state';
import { formatDuration, type PresetId, type Texts } from './texts';
import { SessionPicture } from './session_picture';
import { CopyIcon, EditIcon, FolderIcon, PauseIcon, PlayIcon, RecordIcon, StopIcon } from './icons';
import { SoundControls, SoundMeters } from './sound';

const presetIds: readonly PresetId[] = ['saas', 'app', 'game'];
// How many cards at the top of the list ask for their pictures as soon as they are drawn: about
// a screenful. The others wait until they scroll near the visible part.
const eagerPictures = 6;

// Monitors first, then everything else as windows, each in the module's order.
export function orderedTargets(targets: readonly CaptureTarget[]): CaptureTarget[] {
  return [...targets.filter((t) => t.type === 'monitor'), ...targets.filter((t) => t.type !== 'monitor')];
}

export function targetEntry(t: Texts, target: CaptureTarget): string {
  const tag = target.type === 'monitor' ? t.monitorTag : t.windowTag;
  return `${tag} ${target.title} (${target.width}x${target.height})`;
}

// What the stop and start buttons read while the file is finished: the share done when the
// module knows it.
function savingText(t: Texts, progress: number): string {
  return progress >= 0 ? t.finalizingProgress(Math.round(Math.min(progress, 1) * 100)) : t.finalizing;
}

export function RecorderPane(props: { t: Texts; app: AppInfo; recorder: RecorderState; sessions: SessionSummary[]; send: Send }) {
  const { t, recorder, send } = props;
  return (
    <div class="recorder" data-testid="recorder">
      <Controls t={t} recorder={recorder} send={send} />
      <SessionList t={t} app={props.app} sessions={props.sessions} send={send} />
      {recorder.countdown >= 1 && <CountdownOverlay t={t} seconds={recorder.countdown} send={send} />}
    </div>
  );
}

function Controls({ t, recorder: r, send }: { t: Texts; recorder: RecorderState; send: Send }) {
  const busy = r.busy;
  const targets = orderedTargets(r.targets);
  const selected = targets.some((target) => target.id === r.selectedTargetId) ? String(r.selectedTargetId) : '';
  const selectedTitle = targets.find((target) => target.id === r.selectedTargetId);

  let stateText = t.statusReady;
  let stateTone = 'ready';
  if (r.countdown >= 1) {
    stateText = t.statusCountdown(r.countdown);
    stateTone = 'waiting';
  } else if (r.isRecording && r.isPaused) {
    stateText = t.statusPaused;
    stateTone = 'waiting';
  } else if (r.isRecording) {
    stateText = t.statusRecording;
    stateTone = 'recording';
  }

  return (
    <div class="controls">
      <section class="control-group">
        <h2 class="heading">{t.targetHeading}</h2>
        <div class={`select-wrap${busy ? ' disabled' : ''}`}>
          <select
            data-testid="target-picker"
            disabled={busy}
            value={selected}
            title={selectedTitle ? targetEntry(t, selectedTitle) : ''}
            onChange={(event) => {
              const value = (event.currentTarget as HTMLSelectElement).value;
              if (value !== '') send({ intent: 'selectTarget', id: Number(value) });
            }}
          >
            <option value="" disabled hidden />
            {targets.map((target) => (
              <option key={target.id} value={String(target.id)} data-type={target.type}>
                {targetEntry(t, target)}
              </option>
            ))}
          </select>
        </div>
      </section>

      <section class="control-group">
        <h2 class="heading">{t.presetHeading}</h2>
        <div class="presets">
          {presetIds.map((id) => (
            <button
              key={id}
              type="button"
              class={`preset-tile${r.preset === id ? ' selected' : ''}`}
              data-preset={id}
              aria-pressed={r.preset === id}
              disabled={busy}
              onClick={() => send({ intent: 'setPreset', preset: id })}
            >
              <span class="preset-title">{t.presets[id].label}</span>
              <span class="preset-body">{t.presets[id].description}</span>
            </button>
          ))}
        </div>
      </section>

      {r.sound && <SoundControls t={t} sound={r.sound} disabled={busy} send={send} />}

      <div class="option-row">
        <span class={busy ? 'dim' : ''}>{t.fpsLabel}</span>
        <div class="ui-seg" role="radiogroup" aria-label={t.fpsLabel}>
          {([30, 60] as const).map((fps) => (
            <button
              key={fps}
              type="button"
              role="radio"
              aria-checked={r.fps === fps}
              class={r.fps === fps ? 'on' : ''}
              data-fps={fps}
              disabled={busy}
              onClick={() => r.fps !== fps && send({ intent: 'setFps', fps })}
            >
              {t.fpsChoice(fps)}
            </button>
          ))}
        </div>
      </div>
      <Toggle label={t.countdownOption} on={r.countdownEnabled} disabled={busy} name="countdown"
        onToggle={(on) => send({ intent: 'setCountdownEnabled', on })} />
      <Toggle label={t.hideToTrayOption} on={r.hideToTrayWhileRecording} disabled={busy} name="hideToTray"
        onToggle={(on) => send({ intent: 'setHideToTrayWhileRecording', on })} />
      <Toggle label={t.autoOpenEditorOption} on={r.openEditorWhenDone} disabled={busy} name="openEditor"
        onToggle={(on) => send({ intent: 'setOpenEditorWhenDone', on })} />

      <div class="controls-foot">
      <div class="status-box" data-testid="status">
        <div class="status-top">
          <span class={`state-line ${stateTone}`} data-testid="state-line">
            {stateText}
          </span>
          <span class="elapsed" data-testid="elapsed">
            {formatDuration(r.status.elapsedMs)}
          </span>
        </div>
        <div class="muted small" data-testid="live-stats">
          {t.liveStats(r.status.frameCount, r.status.mouseEventCount, r.status.backend, r.status.writer)}
        </div>
        {r.isRecording && r.sound && <SoundMeters t={t} sources={r.sound.sources} />}
        <div class="muted small hotkey-hint">{t.hotkeyHint}</div>
      </div>

      <Actions t={t} recorder={r} send={send} />
      </div>
    </div>
  );
}

function Toggle(props: { label: string; on: boolean; disabled: boolean; name: string; onToggle: (on: boolean) => void }) {
  return (
    <label class={`option-row toggle-row${props.disabled ? ' dim' : ''}`}>
      <span>{props.label}</span>
      <button
        type="button"
        role="switch"
        class={`switch${props.on ? ' on' : ''}`}
        aria-checked={props.on}
        aria-label={props.label}
        data-option={props.name}
        disabled={props.disabled}
        onClick={() => props.onToggle(!props.on)}
      >
        <span class="knob" />
      </button>
    </label>
  );
}

function Actions({ t, recorder: r, send }: { t: Texts; recorder: RecorderState; send: Send }) {
  if (r.countdown >= 1) {
    return (
      <div class="run-actions">
        <button type="button" class="ui-btn secondary big" data-action="cancel-countdown"
          onClick={() => send({ intent: 'cancelCountdown' })}>
          {t.cancelCountdown(r.countdown)}
        </button>
      </div>
    );
  }
  if (r.isRecording) {
    return (
      <div class="run-actions recording">
        <button type="button" class="ui-btn secondary big pause" data-action="toggle-pause" disabled={r.isStopping}
          onClick={() => send({ intent: 'togglePause' })}>
          {r.isPaused ? <PlayIcon /> : <PauseIcon />}
          {r.isPaused ? t.resume : t.pause}
        </button>
        <button type="button" class="ui-btn danger big stop" data-action="stop" disabled={r.isStopping}
          onClick={() => send({ intent: 'stopRecording' })}>
          {!r.isStopping && <StopIcon />}
          {r.isStopping ? savingText(t, r.stopProgress) : t.stopAndEdit}
        </button>
      </div>
    );
  }
  return (
    <div class="run-actions">
      <button type="button" class="ui-btn primary big" data-action="start" disabled={r.isStopping}
        onClick={() => send({ intent: 'startRecording' })}>
        {!r.isStopping && <RecordIcon />}
        {r.isStopping ? savingText(t, r.stopProgress) : t.startCapture}
      </button>
    </div>
  );
}

function CountdownOverlay({ t, seconds, send }: { t: Texts; seconds: number; send: Send }) {
  return (
    <div class="countdown-overlay" data-testid="countdown">
      <div class="countdown-card">
        <div class="countdown-ring">
          <span class="countdown-number" data-testid="countdown-number">
            {seconds}
          </span>
        </div>
        <p class="countdown-text">{t.statusCountdown(seconds)}</p>
        <button type="button" class="ui-btn secondary" data-action="cancel-countdown-overlay"
          onClick={() => send({ intent: 'cancelCountdown' })}>
          {t.cancelCountdown(seconds)}
        </button>
      </div>
    </div>
  );
}

function SessionList({ t, app, sessions, send }: { t: Texts; app: AppInfo; sessions: SessionSummary[]; send: Send }) {
  const copy = async (session: SessionSummary): Promise<void> => {
    let copied = false;
    try {
      await navigator.clipboard.writeText(session.sessionDir);
      copied = true;
    } catch {
      copied = false; // the module copies it through the host instead
    }
    send({ intent: 'copyPath', sessionId: session.sessionId, copied });
  };
  const folderLine = t.projectsFolderLine(app.rootDir, app.serverAddress);
  return (
    <div class="sessions">
      <h2 class="heading">{t.projectsHeading}</h2>
      <div class="muted small ellipsis folder-line" data-testid="folder-line" title={folderLine}>
        {folderLine}
      </div>
      {sessions.length === 0 ? (
        <div class="empty" data-testid="sessions-empty">
          <div class="empty-art">
            <RecordIcon />
          </div>
          <p>{t.projectsEmpty}</p>
        </div>
      ) : (
        <div class="session-scroll">
          <ul class="session-list" data-testid="sessions">
            {sessions.map((s, index) => (
              <SessionCard key={s.sessionId} t={t} session={s} send={send} onCopy={copy} eager={index < eagerPictures} />
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

// One recorded session: its picture with the duration, its figures and path, its buttons. The
// pointer on the card, or the keyboard on one of its buttons, plays the recording's start in
// the picture.
function SessionCard(props: { t: Texts; session: SessionSummary; send: Send; onCopy: (s: SessionSummary) => Promise<void>; eager: boolean }) {
  const { t, session: s, send } = props;
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const duration = formatDuration(Math.trunc(s.durationUs / 1000));
  return (
    <li
      class="session-card"
      data-session-id={s.sessionId}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocusIn={() => setFocused(true)}
      onFocusOut={(event) => {
        const next = event.relatedTarget as Node | null;
        if (!next || !(event.currentTarget as HTMLElement).contains(next)) setFocused(false);
      }}
    >
      <SessionPicture t={t} sessionId={s.sessionId} duration={duration} previewing={hovered || focused} eager={props.eager} />
      <div class="session-body">
        <div class="session-lines">
          <div class="session-title ellipsis">
            {t.sessionLine(s.sessionId, s.width, s.height, s.fps, duration)}
          </div>
          <div class="session-stats ellipsis">{t.sessionStats(s.clickCount, s.zoomSegmentCount, s.backend)}</div>
          <div class="session-path ellipsis" title={s.kettuPath}>
            {s.kettuPath}
          </div>
        </div>
        <div class="session-buttons">
          <button type="button" class="ui-btn primary" data-action="edit"
            onClick={() => send({ intent: 'openSession', sessionId: s.sessionId })}>
            <EditIcon />
            {t.editInStudio}
          </button>
          <button type="button" class="ui-btn" data-action="copy-path" onClick={() => void props.onCopy(s)}>
            <CopyIcon />
            {t.copyPath}
          </button>
          <button type="button" class="ui-btn" data-action="open-folder"
            onClick={() => send({ intent: 'openFolder', sessionId: s.sessionId })}>
            <FolderIcon />
            {t.openFolder}
          </button>
        </div>
      </div>
    </li>
  );
}
