// The connect button's presses, adapter checks and retries, the reconnect on a change of profile and
// the round-trip display, against an in-memory host that runs a pretend core, on fake timers.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MemoryHost } from '$lib/host/memoryHost';

const shown = vi.hoisted(() => {
  // Every toast as it was shown, in order, and the ones on screen by id (a toast shown with the id of
  // one on screen replaces it; a dismissed one goes). Expiry is left out: what stands, stands.
  const state = {
    toasts: [] as [string, string][],
    standing: new Map<string, [string, string]>(),
    next: 0,
    show(type: string, message: string, options?: { id?: string }): string {
      const id = options?.id ?? `toast-${++state.next}`;
      state.toasts.push([type, message]);
      state.standing.set(id, [type, message]);
      return id;
    },
  };
  return state;
});

vi.mock('./toasts', () => ({
  toast: {
    error: (message: string, options?: { id?: string }) => shown.show('error', message, options),
    success: (message: string, options?: { id?: string }) => shown.show('success', message, options),
    loading: (message: string, options?: { id?: string }) => shown.show('loading', message, options),
    dismiss: (id: string) => shown.standing.delete(id),
  },
}));

type Connection = typeof import('./connection');
type Stores = typeof import('./stores');

let host: MemoryHost;
/** Whether the pretend core runs. */
let running: boolean;
/** Whether a started core ends at once, as one with a broken configuration does. */
let endsAtOnce: boolean;
/** Counts the cores started, so that the end of a stopped one is never reported. */
let coreNumber: number;
/** The profile that the running core was started with. */
let runningProfile: string;
let deliverEvent: (event: { event: string; payload: unknown }) => void;
/** Answers of is_interface_created, one per call; the last one repeats. */
let adapter: boolean[];
let pingAnswer: (host: string) => number;
let connection: Connection;
let stores: Stores;

beforeEach(async () => {
  vi.useFakeTimers();
  shown.toasts = [];
  shown.standing.clear();
  host = new MemoryHost();
  running = false;
  endsAtOnce = false;
  coreNumber = 0;
  adapter = [true];
  pingAnswer = () => 12;
  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    status_vpn: () => running,
    // Like the native side: "vpn_connected" goes out before the answer. A core that ends at once is
    // reaped only once the start has answered, so its end, with the exit code, comes a little later.
    start_vpn: (args) => {
      if (running) {
        throw new Error('Already running');
      }
      if (!['a', 'b', 'c'].includes(String(args.profile))) {
        throw new Error('Failed to read profile: No such file or directory (os error 2)');
      }
      deliverEvent({ event: 'vpn_connected', payload: null });
      running = true;
      runningProfile = String(args.profile);
      coreNumber += 1;
      if (endsAtOnce) {
        const core = coreNumber;
        setTimeout(() => {
          if (running && coreNumber === core) {
            endCore('1');
          }
        }, 10);
      }
      return null;
    },
    // A stop that was asked for carries no exit code.
    stop_vpn: () => {
      if (!running) {
        throw new Error('Not running');
      }
      running = false;
      deliverEvent({ event: 'vpn_disconnected', payload: null });
      return null;
    },
    is_interface_created: () => (adapter.length > 1 ? adapter.shift() : adapter[0]),
    icmp_ping: (args) => pingAnswer(String(args.host)),
    info: () => null,
    warn: () => null,
    error: () => null,
  };
  for (const [cmd, body] of Object.entries(commands)) {
    host.commands.set(cmd, body);
  }
  vi.stubGlobal('__ORVANE_IPC__', host.transport);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.resetModules();
  ({ deliverEvent } = await import('./host'));
  stores = await import('./stores');
  connection = await import('./connection');
  await settle();
  await stores.settingsLoaded;
  stores.profiles.set({
    a: { id: 'a', name: 'A', host: 'a.example', login: '' },
    b: { id: 'b', name: 'B', host: 'b.example', login: '' },
    c: { id: 'c', name: 'C', host: 'c.example', login: '' },
  });
});

afterEach(async () => {
  await settle();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** The core ends by itself: the native side reaps it and tells the page its exit code. */
function endCore(code: string): void {
  running = false;
  deliverEvent({ event: 'vpn_disconnected', payload: code });
}

/** The toasts on screen, oldest first. */
const standing = () => [...shown.standing.values()];

/** Lets every pending host answer (each takes a timer turn) arrive, without reaching the next check. */
async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(20);
}

/** Waits for work that needs host answers, which come only as the fake clock moves. */
async function finish<T>(work: Promise<T>): Promise<T> {
  await settle();
  return work;
}

/** Runs every pending check and the retries it starts. */
async function runChecks(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(connection.ADAPTER_CHECK_DELAY_MS);
  }
}

function mode(value: string, logging = false): void {
  const record = get(stores.settings);
  stores.settings.set({ ...record, params: { ...record.params, mode: value, logging } });
}

const commandsSent = () =>
  host.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:') && cmd !== 'error');
const logged = () => host.calls.filter((call) => call.cmd === 'error').map((call) => call.args.message);
const starts = () => host.calls.filter((call) => call.cmd === 'start_vpn').map((call) => call.args);

/** Holds back the answers of one command (for one host, with `host`) until the answer is released. */
function holdAnswers(cmd: string, onlyHost?: string): () => void {
  let release: () => void = () => {};
  const later = new Promise<void>((resolve) => (release = resolve));
  const transport = host.transport;
  vi.stubGlobal('__ORVANE_IPC__', (call: { cmd: string; args: Record<string, unknown> }) =>
    call.cmd === cmd && (onlyHost === undefined || call.args.host === onlyHost)
      ? later.then(() => transport(call))
      : transport(call),
  );
  return release;
}

/** Makes commands take as long as they do in the real program (a start about 47 ms, a stop about 6). */
function realDurations(): void {
  const durations: Record<string, number> = { start_vpn: 47, stop_vpn: 6 };
  const transport = host.transport;
  vi.stubGlobal('__ORVANE_IPC__', (call: { cmd: string; args: Record<string, unknown> }) =>
    new Promise((resolve) => setTimeout(resolve, durations[call.cmd] ?? 0)).then(() => transport(call)),
  );
}

/** A button whose status texts are all recorded. */
function button() {
  const control = new connection.ConnectButton();
  const statuses: string[] = [];
  control.status.subscribe((text) => statuses.push(text));
  return { control, statuses };
}

describe('a press', () => {
  test('disconnected: starts the current profile with the logging setting, then connected', async () => {
    mode('tun', true);
    stores.currentProfile.set('a');
    const { control, statuses } = button();
    await finish(control.toggleConnection());
    expect(statuses).toEqual(['Отключено', 'Подключение...', 'Подключено']);
    expect(get(stores.isConnected)).toBe(true);
    expect(starts()).toEqual([{ profile: 'a', logging: true }]);

    // The adapter came up: nothing more happens.
    await runChecks();
    expect(commandsSent().filter((cmd) => cmd !== 'icmp_ping')).toEqual([
      'status_vpn',
      'start_vpn',
      'is_interface_created',
    ]);
    expect(control.attempts).toBe(0);
    expect(get(control.status)).toBe('Подключено');
    expect(shown.toasts).toEqual([]);
  });

  test('with the core running: stops it, and the check that follows does nothing', async () => {
    running = true;
    const { control, statuses } = button();
    await finish(control.toggleConnection());
    expect(statuses).toEqual(['Отключено']);
    expect(get(stores.isConnected)).toBe(false);
    await runChecks();
    expect(commandsSent()).toEqual(['status_vpn', 'stop_vpn']);
  });

  test('the core ended by itself while shown connected: the press starts it again', async () => {
    stores.currentProfile.set('a');
    stores.isConnected.set(true);
    const { control } = button();
    await finish(control.toggleConnection());
    expect(commandsSent()).toEqual(['status_vpn', 'start_vpn']);
    expect(get(control.status)).toBe('Подключено');
    expect(get(stores.isConnected)).toBe(true);
  });

  test.each([
    ['no profile chosen', ''],
    ['the saved profile no longer exists', 'gone'],
  ])('%s: the refused start ends disconnected, says why, and no check follows', async (_name, id) => {
    mode('tun');
    stores.currentProfile.set(id);
    const { control, statuses } = button();
    await finish(control.toggleConnection());
    await settle();
    const reason = 'Failed to read profile: No such file or directory (os error 2)';
    expect(logged()).toEqual([`[error][fe] не удалось подключиться от VPN ${reason}`]);
    expect(statuses).toEqual(['Отключено', 'Подключение...', 'Отключено']);
    expect(get(stores.isConnected)).toBe(false);
    expect(shown.toasts).toEqual([['error', `Не удалось подключиться: ${reason}`]]);
    await runChecks();
    expect(commandsSent()).toEqual(['status_vpn', 'start_vpn']);
  });

  test('a core that ends at once ends disconnected and says so', async () => {
    mode('proxy');
    stores.currentProfile.set('a');
    endsAtOnce = true;
    const { control, statuses } = button();
    control.follow();
    await finish(control.toggleConnection());
    await settle();
    expect(statuses.at(-1)).toBe('Отключено');
    expect(get(stores.isConnected)).toBe(false);
    expect(standing()).toEqual([
      [
        'error',
        'Соединение прервано: ядро завершилось с кодом 1. Включите «Логи ядра» в настройках, чтобы увидеть причину',
      ],
    ]);
    // The next press starts rather than stops.
    endsAtOnce = false;
    await vi.advanceTimersByTimeAsync(connection.DOUBLE_CLICK_MS);
    await finish(control.toggleConnection());
    expect(commandsSent().filter((cmd) => cmd !== 'icmp_ping')).toEqual([
      'status_vpn',
      'start_vpn',
      'status_vpn',
      'start_vpn',
    ]);
    expect(get(control.status)).toBe('Подключено');
    control.dispose();
  });

  test('a refused status query ends the press: no start, no stop, no check', async () => {
    host.failures.set('status_vpn', 'bridge closed');
    const { control, statuses } = button();
    const press = control.toggleConnection();
    press.catch(() => {});
    await settle();
    await expect(press).rejects.toBe('bridge closed');
    await runChecks();
    expect(commandsSent()).toEqual(['status_vpn']);
    expect(statuses).toEqual(['Отключено']);
  });

  test('a second press while the first runs is ignored, and the button shows it is busy', async () => {
    mode('proxy');
    stores.currentProfile.set('a');
    const { control } = button();
    const first = control.toggleConnection();
    expect(get(control.busy)).toBe(true);
    await finish(Promise.all([first, control.toggleConnection()]));
    expect(get(control.busy)).toBe(false);
    expect(commandsSent()).toEqual(['status_vpn', 'start_vpn']);
    expect(logged()).toEqual([]);
    expect(get(control.status)).toBe('Подключено');
    expect(get(stores.isConnected)).toBe(true);
  });

  test('a press while an adapter check runs is ignored', async () => {
    mode('tun');
    stores.currentProfile.set('a');
    const { control } = button();
    await finish(control.toggleConnection());
    // The check is under way once its timer fires; its query waits for an answer.
    const release = holdAnswers('is_interface_created');
    await vi.advanceTimersByTimeAsync(connection.ADAPTER_CHECK_DELAY_MS);
    expect(get(control.busy)).toBe(true);
    await control.toggleConnection();
    release();
    await settle();
    expect(get(control.busy)).toBe(false);
    expect(commandsSent()).toEqual(['status_vpn', 'start_vpn', 'is_interface_created']);
    expect(get(control.status)).toBe('Подключено');
  });
});

describe('a double click', () => {
  // Each click held 60 ms, as a hand does, and the second `gap` ms after the first one's release.
  const cases = [false, true].flatMap((connected) =>
    [0, 30, 80, 150, 250].map((gap) => ({ connected, gap, ask: connected ? 'disconnect' : 'connect' })),
  );

  test.each(cases)('asked to $ask, second click $gap ms later: ends as the first asked', async (c) => {
    mode('proxy');
    stores.currentProfile.set('a');
    running = c.connected;
    const { control } = button();
    const first = control.toggleConnection(false, 1);
    await vi.advanceTimersByTimeAsync(60 + c.gap);
    // The second click as the desktop would count it if its interval were shorter, so only the page's
    // own interval stands in its way.
    await finish(Promise.all([first, control.toggleConnection(false, 1)]));
    await runChecks();
    expect(running).toBe(!c.connected);
    expect(get(stores.isConnected)).toBe(!c.connected);
    expect(commandsSent().filter((cmd) => cmd !== 'icmp_ping')).toEqual([
      'status_vpn',
      c.connected ? 'stop_vpn' : 'start_vpn',
    ]);
  });

  test('a click that the desktop counts as a second one is ignored however late; a new click is not', async () => {
    mode('proxy');
    stores.currentProfile.set('a');
    const { control } = button();
    await finish(control.toggleConnection(false, 1));
    await vi.advanceTimersByTimeAsync(connection.DOUBLE_CLICK_MS);
    await finish(control.toggleConnection(false, 2));
    expect(running).toBe(true);
    await finish(control.toggleConnection(false, 1));
    expect(running).toBe(false);
    expect(commandsSent()).toEqual(['status_vpn', 'start_vpn', 'status_vpn', 'stop_vpn']);
  });
});

describe('the adapter check', () => {
  test.each(['tun', 'mixed'])('mode %s: no adapter ever gives three starts and says why', async (name) => {
    mode(name);
    stores.currentProfile.set('a');
    adapter = [false];
    const { control } = button();
    await finish(control.toggleConnection());
    await runChecks();
    expect(starts()).toHaveLength(3);
    expect(host.count('stop_vpn')).toBe(3);
    expect(shown.toasts).toEqual([
      ['error', 'Ошибка при создании подключения. Повторяю...'],
      ['error', 'Ошибка при создании подключения. Повторяю...'],
      ['error', 'Не удалось создать подключение: адаптер orvane-tun не появился после 3 запусков'],
    ]);
    expect(get(control.status)).toBe('Отключено');
    expect(get(stores.isConnected)).toBe(false);

    // The limit counts per press.
    await finish(control.toggleConnection());
    await runChecks();
    expect(starts()).toHaveLength(6);
  });

  test('mode proxy: no check is made and a start stays connected', async () => {
    mode('proxy');
    stores.currentProfile.set('a');
    adapter = [false];
    const { control } = button();
    await finish(control.toggleConnection());
    await runChecks();
    expect(host.count('is_interface_created')).toBe(0);
    expect(get(control.status)).toBe('Подключено');
  });

  test('the adapter comes up at the second start: the count returns to 0, connected', async () => {
    mode('tun');
    stores.currentProfile.set('a');
    adapter = [false, true];
    const { control, statuses } = button();
    await finish(control.toggleConnection());
    await vi.advanceTimersByTimeAsync(connection.ADAPTER_CHECK_DELAY_MS);
    expect(control.attempts).toBe(1);
    await runChecks();
    expect(control.attempts).toBe(0);
    expect(starts()).toHaveLength(2);
    expect(statuses.slice(-3)).toEqual(['Отключено', 'Подключение...', 'Подключено']);
    expect(shown.toasts).toHaveLength(1);
  });

  test('a press that disconnects during a retry series leaves the pending checks idle', async () => {
    mode('tun');
    stores.currentProfile.set('a');
    adapter = [false];
    const { control } = button();
    await finish(control.toggleConnection());
    await vi.advanceTimersByTimeAsync(connection.ADAPTER_CHECK_DELAY_MS);
    expect(starts()).toHaveLength(2);
    await finish(control.toggleConnection());
    expect(get(control.status)).toBe('Отключено');
    await runChecks();
    expect(starts()).toHaveLength(2);
    expect(host.count('is_interface_created')).toBe(1);
  });

  test('a refused adapter query changes nothing', async () => {
    mode('tun');
    stores.currentProfile.set('a');
    host.failures.set('is_interface_created', 'bridge closed');
    const { control } = button();
    await finish(control.toggleConnection());
    await runChecks();
    expect(get(control.status)).toBe('Подключено');
    expect(host.count('stop_vpn')).toBe(0);
  });
});

describe('reconnect', () => {
  test('a change of profile while connected restarts the core with the logging setting', async () => {
    mode('tun', true);
    stores.currentProfile.set('a');
    const { control } = button();
    await finish(control.toggleConnection());
    await vi.advanceTimersByTimeAsync(connection.ADAPTER_CHECK_DELAY_MS);
    const checks = host.count('is_interface_created');
    const mark = host.calls.length;

    stores.currentProfile.set('b');
    await runChecks();
    const after = host.calls.slice(mark).filter((call) => ['stop_vpn', 'start_vpn'].includes(call.cmd));
    expect(after).toEqual([
      { cmd: 'stop_vpn', args: {} },
      { cmd: 'start_vpn', args: { profile: 'b', logging: true } },
    ]);
    expect(shown.toasts).toEqual([
      ['loading', 'Переподключение...'],
      ['success', 'Подключено'],
    ]);
    expect(get(stores.settings).selected).toBe('b');
    expect(get(control.status)).toBe('Подключено');
    expect(host.count('is_interface_created')).toBe(checks);
  });

  test.each([
    ['not connected', false, 'b'],
    ['the same profile', true, 'a'],
    ['no profile', true, ''],
  ])('%s: no reconnect', async (_name, connected, next) => {
    stores.currentProfile.set('a');
    stores.isConnected.set(connected);
    stores.currentProfile.set(next);
    await settle();
    expect(commandsSent()).toEqual([]);
  });

  test('without arguments it takes the current profile and the logging setting; "Not running" is fine', async () => {
    mode('tun', true);
    stores.currentProfile.set('a');
    await finish(connection.reconnect());
    await settle();
    expect(starts()).toEqual([{ profile: 'a', logging: true }]);
    expect(logged()).toEqual(['[error][fe] не удалось отключиться от VPN Not running']);
    expect(shown.toasts.at(-1)).toEqual(['success', 'Подключено']);
  });

  test.each([
    {
      why: 'a refused start ends the toast with "Ошибка при подключении"',
      profile: 'gone',
      endsAtOnce: false,
      logging: false,
      shown: [['error', 'Ошибка при подключении']],
      standing: [['error', 'Ошибка при подключении']],
    },
    {
      // The start answers before the core's end is known: "Подключено" shows, and the end takes it away.
      why: 'a core that ends at once takes "Подключено" away and says why',
      profile: 'b',
      endsAtOnce: true,
      logging: false,
      shown: [
        ['success', 'Подключено'],
        [
          'error',
          'Соединение прервано: ядро завершилось с кодом 1. Включите «Логи ядра» в настройках, чтобы увидеть причину',
        ],
      ],
      standing: [
        [
          'error',
          'Соединение прервано: ядро завершилось с кодом 1. Включите «Логи ядра» в настройках, чтобы увидеть причину',
        ],
      ],
    },
    {
      why: 'with core logs on, the ending names no setting',
      profile: 'b',
      endsAtOnce: true,
      logging: true,
      shown: [
        ['success', 'Подключено'],
        ['error', 'Соединение прервано: ядро завершилось с кодом 1'],
      ],
      standing: [['error', 'Соединение прервано: ядро завершилось с кодом 1']],
    },
  ])('$why', async (c) => {
    mode('proxy', c.logging);
    stores.currentProfile.set('a');
    running = true;
    stores.isConnected.set(true);
    endsAtOnce = c.endsAtOnce;
    stores.currentProfile.set(c.profile);
    await settle();
    await settle();
    expect(starts()).toEqual([{ profile: c.profile, logging: c.logging }]);
    expect(shown.toasts).toEqual([['loading', 'Переподключение...'], ...c.shown]);
    expect(standing()).toEqual(c.standing);
    expect(get(stores.isConnected)).toBe(false);
  });

  test.each([
    { choices: ['b', 'c'], gap: 0 },
    { choices: ['b', 'c'], gap: 5 },
    { choices: ['b', 'c', 'b'], gap: 0 },
    { choices: ['b', 'c', 'a'], gap: 5 },
  ])(
    'quick choices $choices, $gap ms apart: the core ends on the last, with one toast sequence',
    async (c) => {
      realDurations();
      mode('proxy');
      stores.currentProfile.set('a');
      running = true;
      runningProfile = 'a';
      stores.isConnected.set(true);
      for (const choice of c.choices) {
        stores.currentProfile.set(choice);
        await vi.advanceTimersByTimeAsync(c.gap);
      }
      await vi.advanceTimersByTimeAsync(500);
      expect(runningProfile).toBe(c.choices.at(-1));
      expect(get(stores.isConnected)).toBe(true);
      expect(connection.isReconnecting()).toBe(false);
      // Every start found no core running: the stops and starts took turns.
      expect(logged().filter((line) => !String(line).endsWith('Not running'))).toEqual([]);
      expect(shown.toasts).toEqual([
        ['loading', 'Переподключение...'],
        ['success', 'Подключено'],
      ]);
    },
  );

  test('a second reconnect while one runs (Save pressed twice) shares its toast and restarts once more', async () => {
    realDurations();
    mode('proxy');
    stores.currentProfile.set('a');
    running = true;
    stores.isConnected.set(true);
    const first = connection.reconnect();
    // Between the stop and the start the connection is down, but a reconnect is still wanted.
    await vi.advanceTimersByTimeAsync(10);
    expect(get(stores.isConnected)).toBe(false);
    expect(connection.isReconnecting()).toBe(true);
    const second = connection.reconnect();
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all([first, second]);
    expect(commandsSent()).toEqual(['stop_vpn', 'start_vpn', 'stop_vpn', 'start_vpn']);
    expect(logged()).toEqual([]);
    expect(running).toBe(true);
    expect(shown.toasts).toEqual([
      ['loading', 'Переподключение...'],
      ['success', 'Подключено'],
    ]);
  });

  test('the button follows the connection between its own presses', async () => {
    stores.currentProfile.set('a');
    stores.isConnected.set(true);
    running = true;
    const { control, statuses } = button();
    control.follow();
    // Made while connected, it says so.
    expect(get(control.status)).toBe('Подключено');
    // A stop from elsewhere (or a core that ended) shows at once; a reconnect goes through both.
    await finish(connection.stopVpn());
    expect(get(control.status)).toBe('Отключено');
    await finish(connection.reconnect());
    await settle();
    expect(statuses).toEqual(['Отключено', 'Подключено', 'Отключено', 'Подключено']);
    control.dispose();
  });
});

describe('an ending nobody asked for', () => {
  test('a core that ends 5 s into a connection says so once; stops that were asked for say nothing', async () => {
    mode('proxy');
    stores.currentProfile.set('a');
    const { control, statuses } = button();
    control.follow();
    await finish(control.toggleConnection());
    await vi.advanceTimersByTimeAsync(5000);
    endCore('3');
    expect(statuses.at(-1)).toBe('Отключено');
    expect(shown.toasts).toEqual([
      [
        'error',
        'Соединение прервано: ядро завершилось с кодом 3. Включите «Логи ядра» в настройках, чтобы увидеть причину',
      ],
    ]);
    // Connect and disconnect again: the stop was asked for.
    await finish(control.toggleConnection());
    await vi.advanceTimersByTimeAsync(connection.DOUBLE_CLICK_MS);
    await finish(control.toggleConnection());
    expect(running).toBe(false);
    expect(shown.toasts).toHaveLength(1);
    control.dispose();
  });

  test('an exit code that could not be read is left out', () => {
    expect(connection.endedText('unknown', true)).toBe('Соединение прервано: ядро завершилось');
  });
});

describe('round trip', () => {
  test.each([
    ['', -1, '~'],
    ['', 40, '~'],
    ['h', -1, '-1ms'],
    ['h', 0, 'OK'],
    ['h', 37, '37ms'],
  ])('host %j, value %d: %s', (hostName, value, text) => {
    expect(connection.roundTripText(hostName, value)).toBe(text);
  });

  test('pings at once, every second and on a change of profile; stops when dropped', async () => {
    stores.currentProfile.set('a');
    const { control } = button();
    control.follow();
    control.startTimer();
    const pinged = () => host.calls.filter((call) => call.cmd === 'icmp_ping').map((call) => call.args.host);
    expect(get(control.pingText)).toBe('-1ms');
    await settle();
    expect(get(control.pingText)).toBe('12ms');
    await vi.advanceTimersByTimeAsync(2000);
    expect(pinged()).toEqual(['a.example', 'a.example', 'a.example']);

    pingAnswer = () => 0;
    stores.currentProfile.set('b');
    await settle();
    expect(pinged().at(-1)).toBe('b.example');
    expect(get(control.pingText)).toBe('OK');

    // A refused request keeps the last value.
    host.failures.set('icmp_ping', 'Request timed out');
    await vi.advanceTimersByTimeAsync(1000);
    expect(get(control.pingText)).toBe('OK');

    control.dispose();
    const count = pinged().length;
    stores.currentProfile.set('a');
    await vi.advanceTimersByTimeAsync(5000);
    expect(pinged()).toHaveLength(count);
  });

  test('an answer for a previous host is dropped; a new host starts again from "-1ms"', async () => {
    stores.currentProfile.set('a');
    const { control } = button();
    control.follow();
    await settle();
    expect(get(control.pingText)).toBe('12ms');

    // The answers for a.example come only after the change back to b.example.
    pingAnswer = (name) => (name === 'a.example' ? 500 : 30);
    const release = holdAnswers('icmp_ping', 'a.example');
    stores.currentProfile.set('b');
    stores.currentProfile.set('a');
    stores.currentProfile.set('b');
    expect(get(control.pingText)).toBe('-1ms');
    await settle();
    expect(get(control.pingText)).toBe('30ms');
    release();
    await settle();
    expect(get(control.pingText)).toBe('30ms');
    control.dispose();
  });

  test('no new request for a host while one for it is pending, also from a button made anew', async () => {
    stores.currentProfile.set('a');
    const pinged = () => host.calls.filter((call) => call.cmd === 'icmp_ping').length;
    let sent = 0;
    const release = holdAnswers('icmp_ping', 'a.example');
    const held = (globalThis as unknown as { __ORVANE_IPC__: (call: { cmd: string }) => unknown })
      .__ORVANE_IPC__;
    vi.stubGlobal('__ORVANE_IPC__', (call: { cmd: string }) => {
      sent += call.cmd === 'icmp_ping' ? 1 : 0;
      return held(call);
    });
    const { control } = button();
    control.follow();
    control.startTimer();
    await vi.advanceTimersByTimeAsync(5000);
    // The screen is left and shown again while the answer is still awaited.
    control.dispose();
    const again = button().control;
    again.follow();
    again.startTimer();
    await vi.advanceTimersByTimeAsync(3000);
    expect(sent).toBe(1);
    release();
    await settle();
    expect(pinged()).toBe(1);
    expect(get(again.pingText)).toBe('12ms');
    await vi.advanceTimersByTimeAsync(connection.PING_PERIOD_MS);
    expect(sent).toBe(2);
    again.dispose();
  });

  test('no entry for the current profile: "~" and no requests', async () => {
    stores.currentProfile.set('gone');
    const { control } = button();
    control.follow();
    control.startTimer();
    await vi.advanceTimersByTimeAsync(3000);
    expect(get(control.pingText)).toBe('~');
    expect(host.count('icmp_ping')).toBe(0);
    control.dispose();
  });
});
