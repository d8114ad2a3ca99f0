// The recorder's sound: the microphone picker (its own list, so that it opens inside the page
// like the rest of the pane), the system-audio switch, and the level meters of a recording
// under way. What is chosen lives in the module; the page only shows it and sends the choice.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { Intent, Send, SoundSource, SoundState } from './state';
import type { SoundKind, Texts } from './texts';
import { MicIcon } from './icons';

export interface MicrophoneChoice {
  // "none", "default", or "id:" and the input's id.
  value: string;
  label: string;
  selected: boolean;
  // A chosen microphone that is not connected now.
  gone: boolean;
  intent: Intent;
}

// The picker's entries: no microphone, the default one (named after the input the system
// marks as default), each listed microphone, and a chosen one that is gone, so the picker
// still shows what was chosen.
export function microphoneChoices(t: Texts, sound: SoundState): MicrophoneChoice[] {
  const chosenId = sound.microphone ? sound.microphoneId : null;
  const defaultInput = sound.microphones.find((m) => m.isDefault);
  const choices: MicrophoneChoice[] = [
    {
      value: 'none',
      label: t.microphoneNone,
      selected: chosenId === null,
      gone: false,
      intent: { intent: 'setMicrophone', on: false, id: sound.microphoneId },
    },
    {
      value: 'default',
      label: t.microphoneDefault(defaultInput?.name),
      selected: chosenId === '',
      gone: false,
      intent: { intent: 'setMicrophone', on: true, id: '' },
    },
  ];
  for (const microphone of sound.microphones) {
    choices.push({
      value: `id:${microphone.id}`,
      label: microphone.name || microphone.id,
      selected: chosenId === microphone.id,
      gone: false,
      intent: { intent: 'setMicrophone', on: true, id: microphone.id },
    });
  }
  if (chosenId && !sound.microphones.some((m) => m.id === chosenId)) {
    choices.push({
      value: `id:${chosenId}`,
      label: t.microphoneGoneEntry(sound.microphoneName || chosenId),
      selected: true,
      gone: true,
      intent: { intent: 'setMicrophone', on: true, id: chosenId },
    });
  }
  return choices;
}

// A meter's fill, 0..1, for a peak level 0..1: on a decibel scale from -60 dB to full scale,
// as level meters read, so that a voice moves the bar and not only a shout.
export function meterLevel(peak: number): number {
  if (!(peak > 0)) return 0;
  const decibels = 20 * Math.log10(Math.min(peak, 1));
  return Math.max(0, Math.min(1, (decibels + 60) / 60));
}

export function SoundControls({ t, sound, disabled, send }: { t: Texts; sound: SoundState; disabled: boolean; send: Send }) {
  const chosenName = sound.microphoneName || sound.microphoneId;
  return (
    <section class="control-group sound" data-testid="sound">
      <h2 class="heading">{t.soundHeading}</h2>
      <MicrophonePicker t={t} sound={sound} disabled={disabled} send={send} />
      {sound.listed && !sound.serverAvailable && (
        <div class="sound-note warn" data-testid="sound-server-missing" title={sound.inputsError}>
          {t.soundServerMissing}
        </div>
      )}
      {sound.microphoneMissing && (
        <div class="sound-note warn" data-testid="microphone-missing">
          {t.microphoneGoneNote(chosenName)}
        </div>
      )}
      <label class={`option-row toggle-row${disabled ? ' dim' : ''}`}>
        <span>{t.systemAudioOption}</span>
        <button
          type="button"
          role="switch"
          class={`switch${sound.systemAudio ? ' on' : ''}`}
          aria-checked={sound.systemAudio}
          aria-label={t.systemAudioOption}
          data-option="systemAudio"
          disabled={disabled}
          onClick={() => send({ intent: 'setSystemAudio', on: !sound.systemAudio })}
        >
          <span class="knob" />
        </button>
      </label>
    </section>
  );
}

function MicrophonePicker({ t, sound, disabled, send }: { t: Texts; sound: SoundState; disabled: boolean; send: Send }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const choices = microphoneChoices(t, sound);
  const current = choices.find((c) => c.selected) ?? choices[0];
  const shown = open && !disabled;

  // Open, the list closes on a press outside it or on Escape, as a native list does.
  useEffect(() => {
    if (!shown) return undefined;
    const outside = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [shown]);

  const toggle = () => {
    // Opening lists the inputs afresh: a microphone plugged in a moment ago shows up.
    if (!shown) send({ intent: 'refreshAudioInputs' });
    setOpen(!shown);
  };
  const noMicrophones = sound.listed && sound.serverAvailable && sound.microphones.length === 0;
  return (
    <div class="mic-picker" ref={root}>
      <button
        type="button"
        class={`mic-button${current.gone ? ' gone' : ''}`}
        data-testid="microphone-picker"
        data-choice={current.value}
        aria-haspopup="listbox"
        aria-expanded={shown}
        aria-label={t.microphoneLabel}
        disabled={disabled}
        onClick={toggle}
      >
        <MicIcon />
        <span class="ellipsis">{current.label}</span>
      </button>
      {shown && (
        <ul class="mic-list" role="listbox" aria-label={t.microphoneLabel} data-testid="microphone-list">
          {choices.map((choice) => (
            <li key={choice.value} role="option" aria-selected={choice.selected}>
              <button
                type="button"
                class={`mic-option${choice.selected ? ' selected' : ''}${choice.gone ? ' gone' : ''}`}
                data-choice={choice.value}
                onClick={() => {
                  setOpen(false);
                  if (!choice.selected) send(choice.intent);
                }}
              >
                <span class="ellipsis">{choice.label}</span>
              </button>
            </li>
          ))}
          {noMicrophones && (
            <li class="mic-empty" data-testid="no-microphones">
              {t.noMicrophones}
            </li>
          )}
        </ul>
      )}
    </div>
  );
}

// One meter per source of the recording under way; a source that is not capturing shows
// why instead of a level.
export function SoundMeters({ t, sources }: { t: Texts; sources: SoundSource[] }) {
  if (sources.length === 0) return null;
  return (
    <div class="meters" data-testid="sound-meters">
      {sources.map((source, index) => {
        const kind: SoundKind = source.kind === 'system' ? 'system' : 'microphone';
        const capturing = source.state === 'capturing';
        return (
          <div key={`${kind}-${index}`} class="meter-row" data-kind={kind} data-state={source.state}>
            <span class="meter-name">{t.soundSourceName(kind)}</span>
            {capturing ? (
              <div class="meter" role="meter" aria-valuemin={0} aria-valuemax={1} aria-valuenow={source.peak}
                aria-label={t.soundSourceName(kind)}>
                <div class="meter-fill" style={{ clipPath: `inset(0 ${(100 - meterLevel(source.peak) * 100).toFixed(1)}% 0 0)` }} />
              </div>
            ) : (
              <span class={`meter-state${source.state === 'idle' ? '' : ' fault'}`}>{t.soundSourceState(kind, source.state)}</span>
            )}
          </div>
        );
      })}
    </div>
  );
}
