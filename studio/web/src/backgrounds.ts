// The backdrops the style panel offers: gradients of our own, each saved in the project
// file as its stops and angle (so a file keeps its look even if this list changes), and
// the choices of a solid colour and of a picture.

import type { ProjectStyle } from './project';

export interface Gradient {
  id: string;
  stops: string[];
  angleDeg: number;
}

// The first is the look of a new project.
export const gradients: readonly Gradient[] = [
  { id: 'indigo-dusk', stops: ['#1e1b4b', '#4338ca', '#0ea5e9'], angleDeg: 135 },
  { id: 'ember', stops: ['#7c2d12', '#ea580c', '#fbbf24'], angleDeg: 135 },
  { id: 'lagoon', stops: ['#064e3b', '#0d9488', '#67e8f9'], angleDeg: 135 },
  { id: 'orchid', stops: ['#4a044e', '#a21caf', '#f0abfc'], angleDeg: 135 },
  { id: 'graphite', stops: ['#0f172a', '#334155', '#64748b'], angleDeg: 160 },
  { id: 'sunrise', stops: ['#f43f5e', '#fb923c', '#fde68a'], angleDeg: 120 },
  { id: 'glacier', stops: ['#e0f2fe', '#93c5fd', '#6366f1'], angleDeg: 150 },
  { id: 'forest', stops: ['#052e16', '#15803d', '#a3e635'], angleDeg: 135 },
  { id: 'midnight', stops: ['#020617', '#1e3a8a', '#7c3aed'], angleDeg: 200 },
];

// The gradient a style shows, when it is one of ours.
export function gradientOf(style: ProjectStyle): Gradient | null {
  if (style.backgroundType !== 'gradient') return null;
  return (
    gradients.find(
      (g) =>
        g.angleDeg === style.gradientAngleDeg &&
        g.stops.length === style.gradientStops.length &&
        g.stops.every((stop, i) => stop.toLowerCase() === style.gradientStops[i].toLowerCase()),
    ) ?? null
  );
}

export function withGradient(style: ProjectStyle, gradient: Gradient): ProjectStyle {
  return { ...style, presetId: gradient.id, backgroundType: 'gradient', gradientStops: [...gradient.stops], gradientAngleDeg: gradient.angleDeg };
}

// A solid colour is also written as a gradient of that one colour, which is how a reader
// that knows only gradients paints it.
export function withSolidColour(style: ProjectStyle, colour: string): ProjectStyle {
  return { ...style, backgroundType: 'solid', backgroundColor: colour, gradientStops: [colour, colour] };
}

// The picture is drawn over the gradient the style had, which stays as its fallback.
export function withImage(style: ProjectStyle, name: string): ProjectStyle {
  return { ...style, backgroundType: 'image', backgroundImage: name };
}
