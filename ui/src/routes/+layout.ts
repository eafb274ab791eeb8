// The page renders in the web view only: no server rendering, every route prerendered to its shell.
export const ssr = false;
export const prerender = true;
