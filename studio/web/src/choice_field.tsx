// A labelled row of buttons of which one is chosen: a radio group drawn as segments. Each
// button carries its value in a data attribute (`data-<name>`), which the page's styles and
// tests find it by.

export interface Choice<T> {
  value: T;
  key: string; // the data attribute's value
  label: string;
  disabled?: boolean;
  title?: string;
}

export function ChoiceField<T>(props: {
  label: string;
  name: string;
  choices: Array<Choice<T>>;
  chosen: (value: T) => boolean;
  disabled: boolean;
  onChoose: (value: T) => void;
}) {
  return (
    <div class="field">
      <span class="field-label">{props.label}</span>
      <div class="segmented" role="radiogroup" aria-label={props.label}>
        {props.choices.map((choice) => {
          const on = props.chosen(choice.value);
          return (
            <button
              key={choice.key}
              role="radio"
              aria-checked={on}
              {...{ [`data-${props.name}`]: choice.key }}
              class={on ? 'on' : ''}
              disabled={props.disabled || !!choice.disabled}
              title={choice.title}
              onClick={() => props.onChoose(choice.value)}
            >
              {choice.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}
