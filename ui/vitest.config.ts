import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig({
  // The testing library's cleanup is imported by the component suites themselves
  // ('@testing-library/svelte/vitest'): as a setup file it was loaded into every suite's
  // fresh module graph, and that alone was a third of the whole run's time.
  plugins: [svelte(), svelteTesting({ autoCleanup: false })],
  test: {
    // Suites that need no document say so ("@vitest-environment node") and skip building one.
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    restoreMocks: true,
    // Several suites import their modules afresh per test; beside a full ctest on two
    // cores that alone can pass the 5 s default.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    unstubGlobals: true,
  },
});
