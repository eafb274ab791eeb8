// Connecting and disconnecting from the page: the start, stop and reconnect that every screen uses, the
// connect button's press with its adapter check and retries, and the round-trip display.
//
// The native side owns the core process; the page only asks. It tells the page at once when the core
// ends by itself ("vpn_disconnected"), and nothing here polls the core. Every command call is a point
// where other work goes on: one button ignores presses while its own press, check or retry runs, but
// reconnects and other screens interleave freely, and the native side's lock serialises the commands.
import { derived, get, writable, type Readable } from 'svelte/store';
import { icmpPing, isInterfaceCreated } from '$lib/appCommands';
import { TUN_INTERFACE_NAME } from '$lib/config/constants';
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

/**
 * Starts the core for a profile. A refusal is logged, never raised: the answer is null when the core
 * started, otherwise the command's error text.
 */
export async function startVpn(profile: string, logging: boolean): Promise<string | null> {
  try {
    await invoke('start_vpn', { profile, logging });
    return null;
  } catch (error) {
    logger.error('не удалось подключиться от VPN', error);
    return String(error);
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

/** The user's "Логи ядра" setting: whether a start captures the core's output. */
function loggingSetting(): boolean {
  return get(settings)?.params?.logging === true;
}

// Counts the times `isConnected` turned false. A press or reconnect compares the count before and after
// its start: a core that ended at once has sent both of its events before the start's answer arrives.
let endings = 0;
isConnected.subscribe((connected) => {
  if (!connected) {
    endings += 1;
  }
});

/**
 * Stops and starts the core again under a progress toast; without a profile, the current one, and with
 * the user's logging setting unless told otherwise. It sets neither `isConnected` nor a status text: the
 * events of the stop and the start do. No adapter check follows. The stop's failures are only logged
 * ("Not running" is no failure here); a refused start, or a core that ended before the start answered,
 * ends the toast as "Ошибка при подключении".
 */
export async function reconnect(profile = '', logging = loggingSetting()): Promise<void> {
  const id = profile === '' ? get(currentProfile) : profile;
  const work = (async () => {
    await stopVpn();
    const before = endings;
    const refusal = await startVpn(id, logging);
    if (refusal !== null) {
      throw new Error(refusal);
    }
    if (endings !== before) {
      throw new Error('The core ended at once');
    }
  })();
  toast.promise(work, {
    loading: 'Переподключение...',
    success: 'Подключено',
    error: 'Ошибка при подключении',
  });
  await work.catch(() => {
    // Already logged and shown.
  });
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
  /** "Отключено", "Подключение..." or "Подключено": set by presses, retries and checks, and follows
   *  `isConnected` between them. */
  readonly status = writable(STATUS_DISCONNECTED);
  /** Whether a press, check or retry of this button runs; presses meanwhile are ignored. */
  readonly busy = writable(false);
  /** Failed adapter checks since the last press. */
  attempts = 0;
  readonly pingHost = writable('');
  /** Milliseconds of the last answer for the present host; -1 until one comes. */
  readonly pingValue = writable(-1);
  readonly pingText: Readable<string> = derived([this.pingHost, this.pingValue], ([host, value]) =>
    roundTripText(host, value),
  );

  private unsubscribe: (() => void)[] = [];
  private timer: ReturnType<typeof setInterval> | undefined;

  /**
   * A press (retry false) or a retry of the adapter check (retry true). A press while this button's
   * press, check or retry runs is ignored, so a double click can't undo the first.
   */
  async toggleConnection(retry = false): Promise<void> {
    if (retry) {
      return this.press(true);
    }
    if (get(this.busy)) {
      return;
    }
    return this.whileBusy(() => this.press(false));
  }

  private async whileBusy(work: () => Promise<void>): Promise<void> {
    this.busy.set(true);
    try {
      await work();
    } finally {
      this.busy.set(false);
    }
  }

  private async press(retry: boolean): Promise<void> {
    // A rejected status ends the press here: no start, no stop, no check.
    isConnected.set(await invoke<boolean>('status_vpn'));
    if (get(isConnected)) {
      await this.disconnect();
    } else {
      this.status.set(STATUS_CONNECTING);
      const before = endings;
      const refusal = await startVpn(get(currentProfile), loggingSetting());
      if (refusal !== null) {
        // Nothing runs, so there is no adapter to look for.
        isConnected.set(false);
        this.status.set(STATUS_DISCONNECTED);
        toast.error(`Не удалось подключиться: ${refusal}`);
        return;
      }
      // A core that ended at once has already said so; it must not be shown as running.
      if (endings === before) {
        isConnected.set(true);
      }
      this.status.set(get(isConnected) ? STATUS_CONNECTED : STATUS_DISCONNECTED);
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
    // A press under way schedules its own check.
    if (!get(isConnected) || get(this.busy)) {
      return;
    }
    // Proxy mode makes no adapter.
    const mode = get(settings)?.params?.mode;
    if (mode !== 'tun' && mode !== 'mixed') {
      return;
    }
    await this.whileBusy(async () => {
      if (await isInterfaceCreated()) {
        this.attempts = 0;
        return;
      }
      this.attempts += 1;
      await this.disconnect();
      // At least, not exactly: several presses can leave several checks pending, and each failing one
      // counts, so the count may pass the limit without ever being equal to it.
      if (this.attempts >= MAX_STARTS) {
        toast.error(
          `Не удалось создать подключение: адаптер ${TUN_INTERFACE_NAME} не появился после ${MAX_STARTS} запусков`,
        );
        return;
      }
      toast.error('Ошибка при создании подключения. Повторяю...');
      await this.toggleConnection(true);
    });
  }

  private async disconnect(): Promise<void> {
    await stopVpn();
    isConnected.set(false);
    this.status.set(STATUS_DISCONNECTED);
  }

  /**
   * Follows `isConnected` with the status text (a core that ended, or a stop from elsewhere, shows
   * "Отключено"; a button made while connected reads "Подключено"), and the current profile's host,
   * whose round trip it asks at once and on every change.
   */
  follow(): void {
    this.unfollow();
    this.unsubscribe = [
      isConnected.subscribe((connected) => {
        const shown = get(this.status);
        if (connected && shown === STATUS_DISCONNECTED) {
          this.status.set(STATUS_CONNECTED);
        } else if (!connected && shown === STATUS_CONNECTED) {
          this.status.set(STATUS_DISCONNECTED);
        }
      }),
      currentProfile.subscribe((id) => {
        const host = hostOf(id);
        if (host !== get(this.pingHost)) {
          // The previous server's figure says nothing about this one.
          this.pingValue.set(-1);
          this.pingHost.set(host);
        }
        if (host !== '') {
          this.ping(host);
        }
      }),
    ];
  }

  private unfollow(): void {
    for (const stop of this.unsubscribe.splice(0)) {
      stop();
    }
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
    this.unfollow();
  }

  private ping(host: string): void {
    // Answers may come out of order; each overwrites the value, unless it is for a host that is no
    // longer the present one. A refused one keeps the last value.
    icmpPing(host).then(
      (value) => {
        if (get(this.pingHost) === host) {
          this.pingValue.set(value);
        }
      },
      () => {},
    );
  }
}

// A change of the chosen profile while connected moves the core to it, with the user's logging setting.
// The stores module subscribed first, so the new id is already the selected one when the reconnect
// begins.
let seenFirstProfile = false;
currentProfile.subscribe((id) => {
  if (!seenFirstProfile) {
    seenFirstProfile = true;
    return;
  }
  if (id !== '' && get(isConnected)) {
    void reconnect(id);
  }
});
