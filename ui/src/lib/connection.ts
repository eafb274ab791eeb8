// Connecting and disconnecting from the page: the start, stop and reconnect that every screen uses, the
// connect button's press with its adapter check and retries, and the round-trip display.
//
// The native side owns the core process; the page only asks. It tells the page at once when the core
// ends ("vpn_disconnected": without text after a stop, with the exit code when the core ended by itself),
// and nothing here polls the core. Presses, adapter checks and reconnects take turns, one at a time, so
// a stop of one never meets the start of another; the native side's lock serialises the commands too.
import { derived, get, writable, type Readable } from 'svelte/store';
import { icmpPing, isInterfaceCreated } from '$lib/appCommands';
import { TUN_INTERFACE_NAME } from '$lib/config/constants';
import { invoke, listen } from '$lib/host';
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
 * Presses this soon after one that was followed are taken as the rest of a double click and ignored.
 * The page can't read the desktop's setting; this is the toolkit's default. A click that the desktop
 * itself counts as a double click's second (a click count above 1) is ignored however late it comes.
 */
export const DOUBLE_CLICK_MS = 400;
/** How long the toast that says the connection ended stays: it has two sentences to read. */
export const ENDED_TOAST_MS = 8000;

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
// its start: a core that ended at once may have sent both of its events before the start's answer.
let endings = 0;
isConnected.subscribe((connected) => {
  if (!connected) {
    endings += 1;
  }
});

// Presses, adapter checks and reconnects run one after another: each waits for the one before to end.
let turn: Promise<unknown> = Promise.resolve();
function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const run = turn.then(work);
  turn = run.catch(() => {});
  return run;
}

/** The success toast of the last reconnect while it may still stand: an ending takes it away. */
let standingSuccess: string | undefined;
/** The progress toast of the reconnect under way, if any. */
let progressToast: string | undefined;

/** The text that says the core ended by itself: its exit code and, with core logs off, where to look. */
export function endedText(code: string, logging: boolean): string {
  const lead = /^-?\d+$/.test(code)
    ? `Соединение прервано: ядро завершилось с кодом ${code}`
    : 'Соединение прервано: ядро завершилось';
  return logging ? lead : `${lead}. Включите «Логи ядра» в настройках, чтобы увидеть причину`;
}

// The user didn't ask for this ending: say so once, in place of a progress or success toast of a
// reconnect that would otherwise claim a connection that is gone.
function coreEnded(code: string): void {
  const text = endedText(code, loggingSetting());
  if (progressToast !== undefined) {
    toast.error(text, { id: progressToast, duration: ENDED_TOAST_MS });
    progressToast = undefined;
    return;
  }
  if (standingSuccess !== undefined) {
    toast.dismiss(standingSuccess);
    standingSuccess = undefined;
  }
  toast.error(text, { duration: ENDED_TOAST_MS });
}

listen<string | null>('vpn_disconnected', (code) => {
  if (typeof code === 'string') {
    coreEnded(code);
  }
}).catch(() => {});

/** The latest choice waiting for a reconnect; a newer one replaces it. */
let wanted: { profile: string; logging: boolean } | undefined;
let reconnecting: Promise<void> | undefined;

/** Whether a reconnect is under way or waiting: the connection counts as wanted although it is down
 *  between its stop and its start. */
export function isReconnecting(): boolean {
  return reconnecting !== undefined;
}

/**
 * Stops and starts the core again under a progress toast; without a profile, the current one, and with
 * the user's logging setting unless told otherwise. It sets neither `isConnected` nor a status text: the
 * events of the stop and the start do. No adapter check follows. The stop's failures are only logged
 * ("Not running" is no failure here).
 *
 * One reconnect runs at a time. A call while one runs replaces the choice that waits and shares the
 * running one's toast and completion: the start takes the latest choice, and when a choice came after
 * the start, the core is stopped and started once more. The toast ends as "Ошибка при подключении" when
 * the last start was refused or its core ended before the start answered, otherwise as "Подключено".
 */
export function reconnect(profile = '', logging = loggingSetting()): Promise<void> {
  wanted = { profile: profile === '' ? get(currentProfile) : profile, logging };
  if (reconnecting === undefined) {
    reconnecting = runReconnects();
  }
  return reconnecting;
}

async function runReconnects(): Promise<void> {
  if (standingSuccess !== undefined) {
    toast.dismiss(standingSuccess);
    standingSuccess = undefined;
  }
  const id = toast.loading('Переподключение...');
  progressToast = id;
  const failed = await inTurn(async () => {
    let last = false;
    while (wanted !== undefined) {
      await stopVpn();
      // The latest choice, taken only now: one made during the stop needs no start of its own.
      const choice: { profile: string; logging: boolean } = wanted;
      wanted = undefined;
      const before = endings;
      last = (await startVpn(choice.profile, choice.logging)) !== null || endings !== before;
    }
    // Ends here, in the same turn as the loop's last look at `wanted`, so that no choice is left behind.
    reconnecting = undefined;
    return last;
  });
  // An ending during the run has already taken the progress toast's place with its own error.
  const replaced = progressToast !== id;
  progressToast = undefined;
  if (!failed) {
    standingSuccess = toast.success('Подключено', replaced ? {} : { id });
  } else if (!replaced) {
    toast.error('Ошибка при подключении', { id });
  }
}

// The round trips under way, by host. A host that answers slowly or not at all (a lookup that hangs)
// gets no second request until the first has answered, so requests never pile up behind each other.
const pendingPings = new Map<string, Promise<number>>();

/** One round trip to `host`, or the one already under way for it. */
function pingOnce(host: string): Promise<number> {
  let pending = pendingPings.get(host);
  if (pending === undefined) {
    pending = icmpPing(host).finally(() => pendingPings.delete(host));
    pendingPings.set(host, pending);
  }
  return pending;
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
  /** Whether a press, check or retry of this button runs or waits its turn; presses meanwhile are
   *  ignored. */
  readonly busy = writable(false);
  /** When the last press that was followed came (performance.now()), or -Infinity. */
  private lastPress = -Infinity;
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
   * A press (retry false) or a retry of the adapter check (retry true). A press is followed through to
   * the state it asked for; presses while it runs, within DOUBLE_CLICK_MS of it, or that the desktop
   * counts as a double click's later clicks (`clicks` above 1) are ignored, so a double click can't undo
   * the first.
   */
  async toggleConnection(retry = false, clicks = 1): Promise<void> {
    if (retry) {
      return this.press(true);
    }
    const now = performance.now();
    if (get(this.busy) || clicks > 1 || now - this.lastPress < DOUBLE_CLICK_MS) {
      return;
    }
    this.lastPress = now;
    return this.whileBusy(() => inTurn(() => this.press(false)));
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
    await this.whileBusy(() => inTurn(() => this.adapterCheck()));
  }

  private async adapterCheck(): Promise<void> {
    // A reconnect or another button's press may have run while this one waited its turn.
    if (!get(isConnected)) {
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
      toast.error(
        `Не удалось создать подключение: адаптер ${TUN_INTERFACE_NAME} не появился после ${MAX_STARTS} запусков`,
      );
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
    pingOnce(host).then(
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
  // A choice made while a reconnect runs counts too, although the connection is down between its stop
  // and its start: it replaces the choice that waits.
  if (id !== '' && (get(isConnected) || isReconnecting())) {
    void reconnect(id);
  }
});
