// The cursor's motion presets, with the springs the program records them with; the panel
// sets one, or a spring of the user's own ("custom").

import type { CursorPhysics } from './project';

export interface MotionPreset {
  id: string;
  stiffness: number;
  damping: number;
  mass: number;
  // Drawn where it was recorded, without a spring.
  passthrough: boolean;
}

export const motionPresets: readonly MotionPreset[] = [
  { id: 'saas', stiffness: 260, damping: 32, mass: 1, passthrough: false },
  { id: 'app', stiffness: 220, damping: 24, mass: 1, passthrough: false },
  { id: 'game', stiffness: 600, damping: 48, mass: 1, passthrough: true },
];

export const customPresetId = 'custom';

export function withMotionPreset(physics: CursorPhysics, preset: MotionPreset): CursorPhysics {
  const { id: presetId, stiffness, damping, mass, passthrough } = preset;
  return { ...physics, presetId, stiffness, damping, mass, passthrough };
}

// A spring of the user's own: it moves, whatever the preset before it did.
export function withCustomSpring(physics: CursorPhysics, spring: Partial<Pick<CursorPhysics, 'stiffness' | 'damping' | 'mass'>>): CursorPhysics {
  return { ...physics, ...spring, presetId: customPresetId, passthrough: false };
}
