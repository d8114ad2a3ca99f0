// The style panel: the backdrop (one of our gradients, a solid colour or a picture the user
// picks), the padding, the corners, the shadow and the output's shape. It only reports the
// new style; the workspace keeps it in the edits, where undo and saving find it.

import type { JSX } from 'preact';
import { PicturePicker } from './picture_picker';
import { Slider } from './slider';
import { gradientOf, gradients, withGradient, withSolidColour } from './backgrounds';
import type { Copy } from './i18n';
import { aspectRatios, type ProjectStyle } from './project';

export const maxPaddingPct = 40;
export const maxRadiusPx = 80;

export function StylePanel(props: {
  copy: Copy;
  style: ProjectStyle;
  // `done` is false while a slider is dragged: the preview follows, undo and saving wait.
  onStyle: (style: ProjectStyle, done: boolean) => void;
  onPickImage: (file: File) => void;
  imageState: 'idle' | 'uploading' | 'failed';
  imageError: string;
}): JSX.Element {
  const { copy, style } = props;
  const current = gradientOf(style);
  const kind = style.backgroundType === 'solid' || style.backgroundType === 'image' ? style.backgroundType : 'gradient';
  const colour = style.backgroundColor ?? style.gradientStops[0] ?? '#111827';
  const slider = (
    control: string,
    label: string,
    shown: string,
    min: number,
    max: number,
    step: number,
    value: number,
    make: (v: number) => ProjectStyle,
  ) => (
    <Slider {...{ control, label, shown, min, max, step, value }} onValue={(v, done) => props.onStyle(make(v), done)} />
  );
  return (
    <div class="panel style-panel" data-testid="style-panel">
      <h2>{copy.styleTitle}</h2>
      <div class="field-label">{copy.background}</div>
      <div class="segmented" role="radiogroup" aria-label={copy.background}>
        {(['gradient', 'solid', 'image'] as const).map((k) => (
          <button
            key={k}
            role="radio"
            aria-checked={kind === k}
            class={kind === k ? 'on' : ''}
            data-background-kind={k}
            onClick={() => {
              if (k === 'gradient') props.onStyle(withGradient(style, current ?? gradients[0]), true);
              else if (k === 'solid') props.onStyle(withSolidColour(style, colour), true);
              else if (style.backgroundImage) props.onStyle({ ...style, backgroundType: 'image' }, true);
              else document.querySelector<HTMLInputElement>('input[data-control="background-image"]')?.click();
            }}
          >
            {copy.backgroundKindName(k)}
          </button>
        ))}
      </div>
      <div class="swatches" role="radiogroup" aria-label={copy.gradients}>
        {gradients.map((g) => (
          <button
            key={g.id}
            role="radio"
            aria-checked={current?.id === g.id}
            aria-label={copy.gradientName(g.id)}
            title={copy.gradientName(g.id)}
            class={`swatch ${current?.id === g.id ? 'on' : ''}`}
            data-gradient={g.id}
            style={{ background: `linear-gradient(${g.angleDeg}deg, ${g.stops.join(', ')})` }}
            onClick={() => props.onStyle(withGradient(style, g), true)}
          />
        ))}
      </div>
      <div class="row-controls">
        <label class="colour-pick">
          <span>{copy.solidColour}</span>
          <input
            type="color"
            data-control="background-color"
            value={colour}
            onInput={(e) => props.onStyle(withSolidColour(style, (e.target as HTMLInputElement).value), false)}
            onChange={(e) => props.onStyle(withSolidColour(style, (e.target as HTMLInputElement).value), true)}
          />
        </label>
      </div>
      <PicturePicker
        control="background-image"
        errorTestId="image-error"
        copy={copy}
        state={props.imageState}
        error={props.imageError}
        onPick={props.onPickImage}
      />
      {slider('padding', copy.padding, `${style.paddingPct}%`, 0, maxPaddingPct, 1, style.paddingPct, (v) => ({ ...style, paddingPct: Math.round(v) }))}
      {slider('radius', copy.cornerRadius, `${style.radiusPx} px`, 0, maxRadiusPx, 1, style.radiusPx, (v) => ({ ...style, radiusPx: Math.round(v) }))}
      {slider('shadow', copy.shadow, `${Math.round(style.shadowStrength * 100)}%`, 0, 1, 0.05, style.shadowStrength, (v) => ({
        ...style,
        shadowStrength: Math.round(v * 100) / 100,
      }))}
      <div class="field-label">{copy.aspectRatio}</div>
      <div class="segmented aspect-choices" role="radiogroup" aria-label={copy.aspectRatio}>
        {aspectRatios.map((a) => (
          <button
            key={a}
            role="radio"
            aria-checked={style.aspectRatio === a}
            class={style.aspectRatio === a ? 'on' : ''}
            data-aspect={a}
            onClick={() => props.onStyle({ ...style, aspectRatio: a }, true)}
          >
            {a === 'source' ? copy.aspectSource : a}
          </button>
        ))}
      </div>
    </div>
  );
}
