// The progress of the update download, as the host reports it.
import { writable } from 'svelte/store';

/** Total bytes of the update being downloaded, as the host reported them; 0 when it reported none. */
export const updateLen = writable<number>(0);

/** Bytes of the update downloaded so far. */
export const updateDownloaded = writable<number>(0);

/** Why the last download and install failed, as the host said it; empty while none has failed. */
export const updateFailure = writable<string>('');
