// Starting and stopping the core from the page. Only the stop is needed so far: the window close and the
// tray's "Закрыть" stop a running core before the process ends.
import { invoke } from '$lib/host';
import { logger } from '$lib/stores';

/** Stops the core; a refusal ("Not running" and the like) is logged, never raised. */
export async function stopVpn(): Promise<void> {
  try {
    await invoke('stop_vpn');
  } catch (error) {
    logger.error('не удалось отключиться от VPN', error);
  }
}
