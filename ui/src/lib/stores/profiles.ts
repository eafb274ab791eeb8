// The profiles the page knows and the one chosen.
import { writable } from 'svelte/store';

/** What the `profiles` store holds for one profile file. */
export interface ProfileEntry {
  id: string;
  name: string;
  host: string;
  login: string;
}

/** Id of the chosen profile; the empty text for none. */
export const currentProfile = writable<string>('');

/** Profile id to entry, in the order in which the host listed the profile directory. */
export const profiles = writable<Record<string, ProfileEntry>>({});
