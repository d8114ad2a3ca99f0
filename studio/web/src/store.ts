// A value that changes many times a second (the playhead) and the few components that show
// it; they subscribe to it alone, so playback does not redraw the whole editor each frame.

import { useEffect, useState } from 'preact/hooks';

export class Live<T> {
  private listeners = new Set<(value: T) => void>();
  constructor(private current: T) {}

  get value(): T {
    return this.current;
  }

  set(value: T): void {
    if (value === this.current) return;
    this.current = value;
    this.listeners.forEach((listener) => listener(value));
  }

  subscribe(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export function useLive<T>(live: Live<T>): T {
  const [value, setValue] = useState(live.value);
  useEffect(() => {
    setValue(live.value);
    return live.subscribe(setValue);
  }, [live]);
  return value;
}
