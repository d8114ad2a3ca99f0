import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Two entry pages: studio.html is what the program opens for a session; index.html is the
// same editor for the root address, so a bare "/" still shows something useful.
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
    dir: resolve(__dirname, '../../tests/editor/unit'),
    include: ['**/*.test.ts'],
    environment: 'node',
  },
});
