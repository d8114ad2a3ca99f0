import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Two entry pages: index.html is the app (every screen, the editor as one of its routes);
// studio.html is the editor alone, what "Open in browser" opens for a session.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'es2022',
    outDir: process.env.STUDIO_DIST_DIR ?? 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        studio: resolve(__dirname, 'studio.html'),
      },
    },
  },
  test: {
    dir: resolve(__dirname, '../../tests/web/unit'),
    include: ['**/*.test.ts'],
    environment: 'node',
  },
});
