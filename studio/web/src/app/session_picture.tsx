// The picture on a session card: the session's poster with the duration over it, loaded only
// once the card comes near the visible part of the list; a drawn placeholder, with the reason
// on hover, where none can be shown; and while the pointer is on the card or the keyboard is
// in it, the first few seconds of the recording playing silently in its place.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { posterBook, posterUrl, recordingUrl, type PosterState } from './posters';
import type { Texts } from './texts';

// How much of the recording the preview plays before it starts again, in seconds.
export const previewSeconds = 3;
// How far outside the list's visible part a card's picture starts loading.
const nearViewMargin = '120px 0px';

// One observer per scrolling list, shared by all its cards: hundreds of cards cost one.
const observers = new WeakMap<Element, { observer: IntersectionObserver; callbacks: Map<Element, () => void> }>();

function whenNearView(element: Element, onNear: () => void): () => void {
  const root = element.closest('.session-scroll');
  if (!root || typeof IntersectionObserver === 'undefined') {
    onNear();
    return () => undefined;
  }
  let shared = observers.get(root);
  if (!shared) {
    const callbacks = new Map<Element, () => void>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const callback = callbacks.get(entry.target);
          observer.unobserve(entry.target);
          callbacks.delete(entry.target);
          callback?.();
        }
      },
      { root, rootMargin: nearViewMargin },
    );
    shared = { observer, callbacks };
    observers.set(root, shared);
  }
  const { observer, callbacks } = shared;
  callbacks.set(element, onNear);
  observer.observe(element);
  return () => {
    callbacks.delete(element);
    observer.unobserve(element);
  };
}

function usePosterState(sessionId: string): PosterState {
  const [state, setState] = useState(() => posterBook.state(sessionId));
  useEffect(() => {
    setState(posterBook.state(sessionId));
    return posterBook.subscribe(sessionId, () => setState(posterBook.state(sessionId)));
  }, [sessionId]);
  return state;
}

// `eager`: the card is among the first of the list, in view as soon as it is drawn; its
// picture is asked for with that first drawing rather than a frame later.
export function SessionPicture(props: { t: Texts; sessionId: string; duration: string; previewing: boolean; eager: boolean }) {
  const { t, sessionId } = props;
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(props.eager);
  const [shown, setShown] = useState(false);
  const state = usePosterState(sessionId);

  // Watched from the frame the card is first drawn in, so the observer's first answer comes
  // with that frame rather than after it.
  useLayoutEffect(() => {
    if (near || !box.current) return undefined;
    return whenNearView(box.current, () => setNear(true));
  }, [near]);

  const failed = state.kind === 'failed';
  let source: string | null = null;
  if (near && state.kind === 'stored') source = posterUrl(sessionId);
  else if (near && state.kind === 'made') source = `${posterUrl(sessionId)}?made=${state.version}`;

  return (
    <div
      ref={box}
      class={`session-picture${failed ? ' no-picture' : ''}`}
      data-testid="session-picture"
      data-poster={failed ? 'failed' : shown ? 'shown' : state.kind === 'making' ? 'making' : 'waiting'}
      title={failed ? t.pictureUnavailable(state.reason) : undefined}
    >
      {failed && <PlaceholderArt />}
      {source && (
        <img
          key={source}
          src={source}
          alt=""
          decoding="async"
          draggable={false}
          onLoad={() => setShown(true)}
          onError={() => {
            setShown(false);
            posterBook.pictureFailed(sessionId);
          }}
        />
      )}
      {props.previewing && !failed && <Preview sessionId={sessionId} />}
      <span class="session-duration" data-testid="session-duration">
        {props.duration}
      </span>
    </div>
  );
}

// The start of the recording, silent and looping, over the picture.
function Preview({ sessionId }: { sessionId: string }) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const element = video.current;
    if (!element) return undefined;
    element.play().catch(() => undefined); // a recording that cannot play leaves the picture
    return () => {
      element.pause();
      element.removeAttribute('src');
      element.load(); // lets the connection and the decoder go at once
    };
  }, []);
  return (
    <video
      ref={video}
      class="session-preview"
      data-testid="session-preview"
      src={recordingUrl(sessionId)}
      muted
      loop
      playsInline
      preload="auto"
      disablePictureInPicture
      onTimeUpdate={(event) => {
        const element = event.currentTarget as HTMLVideoElement;
        if (element.currentTime >= previewSeconds) element.currentTime = 0;
      }}
    />
  );
}

// A film frame with a slash: drawn, so it never shows as a broken image.
function PlaceholderArt() {
  return (
    <svg class="placeholder-art" viewBox="0 0 48 32" aria-hidden="true" data-testid="picture-placeholder">
      <rect x="4" y="4" width="40" height="24" rx="3" fill="none" stroke="currentColor" stroke-width="2" />
      <path d="M20 11.5v9l7.5-4.5z" fill="currentColor" />
      <path d="M8 28L40 4" stroke="currentColor" stroke-width="2" stroke-linecap="round" />
    </svg>
  );
}
