// Build settings of the page application: a static build, every route prerendered to its HTML shell.
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // The window shell serves ui/build from the executable; no fallback page: the host's lookup falls
    // back to index.html itself.
    adapter: adapter({ pages: 'build', assets: 'build', precompress: false, strict: true }),
    // A fixed build marker keeps the build reproducible, so the embedded asset table changes only when
    // the page does.
    version: { name: '1757177138261' },
    // Absolute asset paths: a route shell such as /settings/ must load its scripts from /_app, not from
    // /settings/_app.
    paths: { relative: false },
  },
};

export default config;
