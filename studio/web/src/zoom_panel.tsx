// The timing of a zoom: how far it zooms, how long it takes to arrive and to let go, how
// long before its click it starts, and whether it pans with the cursor. The same controls
// set the selected zoom and the timing new zooms start with; they only report changes.

import type { JSX } from 'preact';
import type { Copy } from './i18n';
import { maxEaseMs, maxLeadMs, maxZoomScale, minZoomScale, type ZoomTiming } from './timeline';

export function ZoomTimingControls(props: {
  copy: Copy;
  // Distinguishes the selected zoom's controls ("zoom") from the defaults' ("default").
  prefix: string;
  timing: ZoomTiming;
  // The lead is only offered where there is a click to lead: a zoom without keyframes has
  // none.
  withLead: boolean;
  // `done` is false while a slider is dragged: the preview follows, undo and saving wait.
  onChange: (change: Partial<ZoomTiming>, done: boolean) => void;
}): JSX.Element {
  const { copy, timing, prefix } = props;
  const seconds = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
  const slider = (control: keyof ZoomTiming, label: string, shown: string, min: number, max: number, step: number, value: number) => (
    <label class="slider">
      <span class="kv">
        <span>{label}</span>
        <strong data-testid={`${prefix}-${control}-value`}>{shown}</strong>
      </span>
      <input
        type="range"
        data-control={`${prefix}-${control}`}
        min={min}
        max={max}
        step={step}
        value={value}
        onInput={(e) => props.onChange({ [control]: Number((e.target as HTMLInputElement).value) }, false)}
        onChange={(e) => props.onChange({ [control]: Number((e.target as HTMLInputElement).value) }, true)}
      />
    </label>
  );
  return (
    <div class="zoom-timing">
      {slider('scale', copy.zoomScale, `${timing.scale.toFixed(2)}×`, minZoomScale, maxZoomScale, 0.05, timing.scale)}
      {slider('easeInMs', copy.zoomEaseIn, seconds(timing.easeInMs), 0, maxEaseMs, 10, timing.easeInMs)}
      {slider('easeOutMs', copy.zoomEaseOut, seconds(timing.easeOutMs), 0, maxEaseMs, 10, timing.easeOutMs)}
      {props.withLead && slider('leadMs', copy.zoomLead, seconds(timing.leadMs), 0, maxLeadMs, 10, timing.leadMs)}
      <label class="toggle">
        <input
          type="checkbox"
          data-control={`${prefix}-followCursor`}
          checked={timing.followCursor}
          onChange={(e) => props.onChange({ followCursor: (e.target as HTMLInputElement).checked }, true)}
        />
        <span>{copy.zoomFollowCursor}</span>
      </label>
    </div>
  );
}

// The defaults for new zooms, kept in the page's local storage under this key.
export const zoomDefaultsKey = 'veltrano.zoomDefaults';
