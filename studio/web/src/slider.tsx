// A labelled range input with its value shown, as the editor's panels use it: `onValue`
// hears each step while the thumb moves (`done` false) and the value it is let go at
// (`done` true), so a panel can show a drag at once and save and undo it once.

import type { JSX } from 'preact';

export function Slider(props: {
  control: string;
  label: string;
  shown: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onValue: (value: number, done: boolean) => void;
}): JSX.Element {
  return (
    <label class="slider">
      <span class="kv">
        <span>{props.label}</span>
        <strong data-testid={`${props.control}-value`}>{props.shown}</strong>
      </span>
      <input
        type="range"
        data-control={props.control}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onInput={(e) => props.onValue(Number((e.target as HTMLInputElement).value), false)}
        onChange={(e) => props.onValue(Number((e.target as HTMLInputElement).value), true)}
      />
    </label>
  );
}
