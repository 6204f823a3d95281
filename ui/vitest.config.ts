import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

const WORKERS = Math.max(2, availableParallelism() - 1);

export default defineConfig({
  // The testing library's cleanup is imported by the component suites themselves
  // ('@testing-library/svelte/vitest'): as a setup file it was loaded into every suite's
  // fresh module graph, and that alone was a third of the whole run's time.
  plugins: [svelte(), svelteTesting({ autoCleanup: false })],
  resolve: {
    // The queries library binds its "screen" to the document.body it first sees; its CommonJS
    // entry loads that part through require, which no module reset reaches. The one-file ES
    // build is inlined with the interface's modules and so binds each suite's own body.
    alias: [
      {
        find: /^@testing-library\/dom$/,
        replacement: fileURLToPath(new URL('./node_modules/@testing-library/dom/dist/@testing-library/dom.esm.js', import.meta.url)),
      },
    ],
  },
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
    // Threads that each take suite after suite: a fresh worker per suite spent most of the run
    // starting up, loading happy-dom and vitest and building the module graph again. The setup
    // file gives every suite fresh modules of the interface and clears what the suite before
    // left on the global object; the packages that keep state of their own (the focus engine
    // and the in-memory IndexedDB on the window, the queries library's screen) are inlined so
    // that they are run afresh with them (see src/test/shared-worker.ts). A suite that ever
    // needs a worker of its own can go into a second project with isolate left on.
    pool: 'threads',
    isolate: false,
    setupFiles: ['./src/test/shared-worker.ts'],
    server: { deps: { inline: ['js-spatial-navigation', 'fake-indexeddb', '@testing-library/dom'] } },
    // vitest leaves one core to its main process by default, which on two cores is a single
    // worker; the main process mostly waits, so give the workers every core from two up.
    // Never fewer at rest: a pool that shrinks ends an idle shared worker while its last
    // messages are on their way ("Terminating worker thread" as an unhandled rejection).
    maxWorkers: WORKERS,
    minWorkers: WORKERS,
  },
});
