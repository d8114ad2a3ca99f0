// The "choose a picture" button of the editor's panels (a backdrop, a cursor): picks a PNG,
// JPEG or WebP file and hands it on for upload, shows that it is uploading, and says why
// the studio server refused one.

import type { JSX } from 'preact';
import type { Copy } from './i18n';

export function PicturePicker(props: {
  control: string;
  errorTestId: string;
  copy: Copy;
  state: 'idle' | 'uploading' | 'failed';
  error: string;
  onPick: (file: File) => void;
}): JSX.Element {
  const { copy } = props;
  return (
    <>
      <div class="row-controls">
        <label class="btn wide file-pick">
          {props.state === 'uploading' ? copy.uploadingImage : copy.pickImage}
          <input
            type="file"
            data-control={props.control}
            accept="image/png,image/jpeg,image/webp"
            onChange={(e) => {
              const input = e.target as HTMLInputElement;
              const file = input.files?.[0];
              input.value = '';
              if (file) props.onPick(file);
            }}
          />
        </label>
      </div>
      {props.state === 'failed' && (
        <p class="notice warn small" role="alert" data-testid={props.errorTestId}>
          {copy.imageRefused}
          {props.error}
        </p>
      )}
    </>
  );
}
