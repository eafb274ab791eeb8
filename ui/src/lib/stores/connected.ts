// Whether the core runs, as the host's connect events tell it. The events are followed from the
// module's first import on.
import { writable } from 'svelte/store';
import { listen } from '$lib/host';

/** Whether the core runs, as far as the page knows: false at every page start. */
export const isConnected = writable<boolean>(false);

function followConnectEvents(): void {
  listen('vpn_connected', () => isConnected.set(true)).catch(() => {});
  listen('vpn_disconnected', () => isConnected.set(false)).catch(() => {});
}

followConnectEvents();
