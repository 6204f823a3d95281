// @ts-check
import { defineConfig } from 'astro/config';
import svelte from '@astrojs/svelte';
import tailwindcss from '@tailwindcss/vite';

// The site is embedded into the desktop program and served from the app:// scheme,
// so it must be fully static, self-contained and free of source maps.
export default defineConfig({
  output: 'static',
  integrations: [svelte()],
  build: {
    format: 'directory',
    assets: '_astro',
    inlineStylesheets: 'never',
  },
  devToolbar: { enabled: false },
  vite: {
    plugins: [tailwindcss()],
    build: {
      sourcemap: false,
    },
  },
});
