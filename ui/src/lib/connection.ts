// Connecting and disconnecting from the page: the start, stop and reconnect that every screen uses, the
// connect button's press with its adapter check and retries, and the round-trip display.
//
// The native side owns the core process; the page only asks. It learns that the core ended by itself
// when a press asks `status_vpn`, and nothing polls the core. Every command call is a point where other
// presses, checks, retries and reconnects go on: nothing here serialises them, the native side's lock
// does, and an "Already running" or "Not running" that comes of it is only logged.
import { derived, get, writable, type Readable } from 'svelte/store';
import { icmpPing, isInterfaceCreated } from '$lib/appCommands';
import { invoke } from '$lib/host';
import { currentProfile, isConnected, logger, profiles, settings } from '$lib/stores';
import { toast } from '$lib/toasts';

export const STATUS_DISCONNECTED = 'Отключено';
export const STATUS_CONNECTING = 'Подключение...';
export const STATUS_CONNECTED = 'Подключено';

/** How long after a start the adapter is looked for. */
export const ADAPTER_CHECK_DELAY_MS = 2000;
/** Starts of the core per press before the adapter check gives up. */
export const MAX_STARTS = 3;
/** Period of the round-trip requests. */
export const PING_PERIOD_MS = 1000;

/** Starts the core for a profile; a refusal is logged, never raised. */
export async function startVpn(profile: string, logging: boolean): Promise<void> {
  try {
    await invoke('start_vpn', { profile, logging });
  } catch (error) {
    logger.error('не удалось подключиться от VPN', error);
  }
}

/** Stops the core; a refusal ("Not running" and the like) is logged, never raised. */
export async function stopVpn(): Promise<void> {
  try {
    await invoke('stop_vpn');
  } catch (error) {
    logger.error('не удалось отключиться от VPN', error);
  }
}

/**
 * Stops and starts the core again under a progress toast; without a profile, the current one. It sets
 * neither `isConnected` nor a status text: the events of the stop and the start do. No adapter check
 * follows. Both steps only log their failures, so the toast ends as "Подключено".
 */
export async function reconnect(profile = '', logging = false): Promise<void> {
  const id = profile === '' ? get(currentProfile) : profile;
  const work = (async () => {
    await stopVpn();
    await startVpn(id, logging);
  })();
  toast.promise(work, {
    loading: 'Переподключение...',
    success: 'Подключено',
    error: 'Ошибка при подключении',
  });
  await work;
}

/** The round-trip line: "~" without a host, "OK" for 0, otherwise the milliseconds and "ms". */
export function roundTripText(host: string, value: number): string {
  if (host === '') {
    return '~';
  }
  return value === 0 ? 'OK' : `${value}ms`;
}

function hostOf(id: string): string {
  const entries = get(profiles);
  const entry = Object.hasOwn(entries, id) ? entries[id] : undefined;
  return typeof entry?.host === 'string' ? entry.host : '';
}

/**
 * The state of one connect button: created each time the main screen is shown. Its pending checks and
 * retries outlive the screen and keep updating this instance, which nobody shows any more.
 */
export class ConnectButton {
  /** "Отключено", "Подключение..." or "Подключено"; only presses, retries and checks change it. */
  readonly status = writable(STATUS_DISCONNECTED);
  /** Failed adapter checks since the last press. */
  attempts = 0;
  readonly pingHost = writable('');
  /** Milliseconds of the last answer; -1 until one comes. */
  readonly pingValue = writable(-1);
  readonly pingText: Readable<string> = derived([this.pingHost, this.pingValue], ([host, value]) =>
    roundTripText(host, value),
  );

  private unsubscribe: (() => void) | undefined;
  private timer: ReturnType<typeof setInterval> | undefined;

  /** A press (retry false) or a retry of the adapter check (retry true). */
  async toggleConnection(retry = false): Promise<void> {
    // A rejected status ends the press here: no start, no stop, no check.
    isConnected.set(await invoke<boolean>('status_vpn'));
    if (get(isConnected)) {
      await this.disconnect();
    } else {
      this.status.set(STATUS_CONNECTING);
      const profile = get(currentProfile);
      const logging = get(settings)?.params?.logging;
      await startVpn(profile, logging === true);
      // Shown even after a refused start: the adapter check catches it in the tunnel modes.
      isConnected.set(true);
      this.status.set(STATUS_CONNECTED);
    }
    if (!retry) {
      this.attempts = 0;
    }
    setTimeout(() => {
      this.checkAdapter().catch(() => {
        // A rejected adapter query changes nothing further.
      });
    }, ADAPTER_CHECK_DELAY_MS);
  }

  /** Whether the TUN adapter came up after a start; stops and starts again when it did not. */
  async checkAdapter(): Promise<void> {
    if (!get(isConnected)) {
      return;
    }
    // Proxy mode makes no adapter.
    const mode = get(settings)?.params?.mode;
    if (mode !== 'tun' && mode !== 'mixed') {
      return;
    }
    if (await isInterfaceCreated()) {
      this.attempts = 0;
      return;
    }
    this.attempts += 1;
    await this.disconnect();
    // At least, not exactly: several presses can leave several checks pending, and each failing one
    // counts, so the count may pass the limit without ever being equal to it.
    if (this.attempts >= MAX_STARTS) {
      return;
    }
    toast.error('Ошибка при создании подключения. Повторяю...');
    await this.toggleConnection(true);
  }

  private async disconnect(): Promise<void> {
    await stopVpn();
    isConnected.set(false);
    this.status.set(STATUS_DISCONNECTED);
  }

  /** Follows the current profile's host and asks its round trip at once and on every change. */
  follow(): void {
    this.unsubscribe?.();
    this.unsubscribe = currentProfile.subscribe((id) => {
      const host = hostOf(id);
      this.pingHost.set(host);
      if (host !== '') {
        this.ping(host);
      }
    });
  }

  /** Asks the round trip every second while the host is known, connected or not. */
  startTimer(): void {
    this.stopTimer();
    this.timer = setInterval(() => {
      const host = get(this.pingHost);
      if (host !== '') {
        this.ping(host);
      }
    }, PING_PERIOD_MS);
  }

  private stopTimer(): void {
    if (this.timer !== undefined) {
      clearInterval(this.timer);
      this.timer = undefined;
    }
  }

  /** The button is dropped: no more requests, no more following. Pending checks still run. */
  dispose(): void {
    this.stopTimer();
    this.unsubscribe?.();
    this.unsubscribe = undefined;
  }

  private ping(host: string): void {
    // Answers may come out of order; each overwrites the value. A refused one keeps the last value.
    icmpPing(host).then(
      (value) => this.pingValue.set(value),
      () => {},
    );
  }
}

// A change of the chosen profile while connected moves the core to it, without output capture. The
// stores module subscribed first, so the new id is already the selected one when the reconnect begins.
let seenFirstProfile = false;
currentProfile.subscribe((id) => {
  if (!seenFirstProfile) {
    seenFirstProfile = true;
    return;
  }
  if (id !== '' && get(isConnected)) {
    void reconnect(id, false);
  }
});
