// The cursor panel: the drawn cursor's size, its motion (a preset or a spring of the user's
// own), the click ripple, hiding it when idle or altogether, and its look (our light or
// dark arrow, or a picture the user picks, with the point of it that clicks). It only
// reports the new settings; the workspace keeps them in the edits.

import type { JSX } from 'preact';
import { PicturePicker } from './picture_picker';
import { Slider } from './slider';
import type { Copy } from './i18n';
import { customPresetId, motionPresets, withCustomSpring, withMotionPreset } from './motion_presets';
import { cursorLooks, type CursorPhysics } from './project';

export const minCursorScale = 0.5;
export const maxCursorScale = 3;
export const maxIdleMs = 10_000;

export function CursorPanel(props: {
  copy: Copy;
  physics: CursorPhysics;
  // `done` is false while a slider is dragged: the preview follows, undo and saving wait.
  onPhysics: (physics: CursorPhysics, done: boolean) => void;
  onPickImage: (file: File) => void;
  imageState: 'idle' | 'uploading' | 'failed';
  imageError: string;
}): JSX.Element {
  const { copy, physics } = props;
  const look = physics.look ?? 'light';
  const slider = (
    control: string,
    label: string,
    shown: string,
    min: number,
    max: number,
    step: number,
    value: number,
    make: (v: number) => CursorPhysics,
  ) => (
    <Slider {...{ control, label, shown, min, max, step, value }} onValue={(v, done) => props.onPhysics(make(v), done)} />
  );
  const toggle = (control: string, label: string, checked: boolean, make: (on: boolean) => CursorPhysics) => (
    <label class="toggle">
      <input
        type="checkbox"
        data-control={control}
        checked={checked}
        onChange={(e) => props.onPhysics(make((e.target as HTMLInputElement).checked), true)}
      />
      <span>{label}</span>
    </label>
  );
  const presetIds = [...motionPresets.map((p) => p.id), customPresetId];
  return (
    <div class="panel cursor-panel" data-testid="cursor-panel">
      <h2>{copy.cursorTitle}</h2>
      {toggle('cursor-hidden', copy.hideCursor, physics.hidden === true, (on) => ({ ...physics, hidden: on }))}
      {slider('cursor-size', copy.cursorSize, `${physics.cursorScale.toFixed(1)}×`, minCursorScale, maxCursorScale, 0.1, physics.cursorScale, (v) => ({
        ...physics,
        cursorScale: Math.round(v * 10) / 10,
      }))}
      <div class="field-label">{copy.motionPreset}</div>
      <div class="segmented motion-choices" role="radiogroup" aria-label={copy.motionPreset}>
        {presetIds.map((id) => (
          <button
            key={id}
            role="radio"
            aria-checked={physics.presetId === id}
            class={physics.presetId === id ? 'on' : ''}
            data-motion={id}
            onClick={() => {
              const preset = motionPresets.find((p) => p.id === id);
              props.onPhysics(preset ? withMotionPreset(physics, preset) : withCustomSpring(physics, {}), true);
            }}
          >
            {copy.presetName(id)}
          </button>
        ))}
      </div>
      {slider('stiffness', copy.stiffness, String(physics.stiffness), 20, 1000, 10, physics.stiffness, (v) => withCustomSpring(physics, { stiffness: v }))}
      {slider('damping', copy.damping, String(physics.damping), 1, 100, 1, physics.damping, (v) => withCustomSpring(physics, { damping: v }))}
      {slider('mass', copy.mass, physics.mass.toFixed(1), 0.2, 5, 0.1, physics.mass, (v) => withCustomSpring(physics, { mass: Math.round(v * 10) / 10 }))}
      {toggle('click-ripple', copy.clickRipple, physics.clickRipple, (on) => ({ ...physics, clickRipple: on }))}
      {toggle('hide-idle', copy.hideWhenIdle, physics.hideIdleAfterMs > 0, (on) => ({ ...physics, hideIdleAfterMs: on ? 2500 : 0 }))}
      {physics.hideIdleAfterMs > 0 &&
        slider('idle-ms', copy.idleAfter, `${(physics.hideIdleAfterMs / 1000).toFixed(1)} s`, 500, maxIdleMs, 100, physics.hideIdleAfterMs, (v) => ({
          ...physics,
          hideIdleAfterMs: Math.round(v),
        }))}
      <div class="field-label">{copy.cursorLook}</div>
      <div class="segmented" role="radiogroup" aria-label={copy.cursorLook}>
        {cursorLooks.map((l) => (
          <button
            key={l}
            role="radio"
            aria-checked={look === l}
            class={look === l ? 'on' : ''}
            data-look={l}
            onClick={() => {
              if (l !== 'image') props.onPhysics({ ...physics, look: l }, true);
              else if (physics.cursorImage) props.onPhysics({ ...physics, look: 'image' }, true);
              else document.querySelector<HTMLInputElement>('input[data-control="cursor-image"]')?.click();
            }}
          >
            {copy.cursorLookName(l)}
          </button>
        ))}
      </div>
      <PicturePicker
        control="cursor-image"
        errorTestId="cursor-image-error"
        copy={copy}
        state={props.imageState}
        error={props.imageError}
        onPick={props.onPickImage}
      />
      {look === 'image' && (
        <>
          {slider('hot-spot-x', copy.hotSpotX, `${Math.round((physics.hotSpotX ?? 0) * 100)}%`, 0, 1, 0.01, physics.hotSpotX ?? 0, (v) => ({ ...physics, hotSpotX: v }))}
          {slider('hot-spot-y', copy.hotSpotY, `${Math.round((physics.hotSpotY ?? 0) * 100)}%`, 0, 1, 0.01, physics.hotSpotY ?? 0, (v) => ({ ...physics, hotSpotY: v }))}
        </>
      )}
    </div>
  );
}
