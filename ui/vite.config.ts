// Vite and Vitest settings of the page application.
import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  // Tests mount components as the web view would, so Svelte's browser build is the one to load there.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Component tests mount real screens; on a loaded machine the first mount can take seconds.
    testTimeout: 20000,
  },
});
