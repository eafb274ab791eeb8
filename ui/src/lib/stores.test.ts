// The stores module as the page starts it: settings load with its repair, migration, theme and saving
// against an in-memory host, the connect events, and the page logger's lines.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { HostCall, Transport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';

type Stores = typeof import('./stores');

const FILE = 'configuration.dat';

let host: MemoryHost;
/** Window themes asked for, in order. */
let windowThemes: unknown[];
/** The root element's data-theme, as the page set it. */
let dataTheme: string | undefined;
/** Messages the log commands received, as "level message". */
let logged: string[];

beforeEach(() => {
  host = new MemoryHost();
  windowThemes = [];
  dataTheme = undefined;
  logged = [];
  host.commands.set('plugin:app|set_app_theme', (args) => {
    windowThemes.push(args.theme);
    return null;
  });
  for (const level of ['info', 'warn', 'error']) {
    host.commands.set(level, (args) => {
      logged.push(`${level} ${String(args.message)}`);
      return null;
    });
  }
  vi.stubGlobal('document', {
    documentElement: {
      setAttribute: (name: string, value: string) => {
        if (name === 'data-theme') {
          dataTheme = value;
        }
      },
    },
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Starts the page's stores module afresh over `transport` and waits until its load and writes end. */
async function startPage(transport: Transport = host.transport): Promise<Stores> {
  vi.resetModules();
  vi.stubGlobal('__ORVANE_IPC__', transport);
  const stores = await import('./stores');
  await stores.settingsLoaded;
  await stores.settingsIdle();
  return stores;
}

/** Texts written to the settings file, in order. */
function settingsWrites(): string[] {
  return host.calls
    .filter((call) => call.cmd === 'plugin:fs|write_text_file' && call.args.path === FILE)
    .map((call) => String(call.args.contents));
}

function deliver(event: string, payload: unknown = null): void {
  (globalThis as { __ORVANE_EVENT__?: (event: unknown) => void }).__ORVANE_EVENT__?.({ event, payload });
}

/** Lets answers of the in-memory host (one timer turn each) and the steps after them run. */
async function settle(): Promise<void> {
  // Each host answer takes one timer turn: give every chain of answers more turns than it has steps.
  for (let turn = 0; turn < 30; turn++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const FULL_RECORD =
  '{"selected":"p1","theme":"dark","autoUpdate":true,"params":{"torrentMode":"block",' +
  '"process":{"whitelist":false,"processes":[]},"mode":"tun","proxy":{"type":"socks",' +
  '"useAsSystemProxy":true,"address":"127.0.0.1","port":2080},"stack":"gvisor","mtu":1500,' +
  '"killswitch":false,"logging":false}}';

// Records as files hold them: anything goes.
type Loose = any;

/** The defaults, as the file of a first run would hold them. */
const defaultsOf = (): Loose => JSON.parse(FULL_RECORD.replace('"p1"', '""'));

describe('first run, no settings file', () => {
  test('defaults stay and nothing is written until a profile is chosen', async () => {
    const stores = await startPage();
    expect(get(stores.settings)).toEqual(stores.defaultSettings());
    expect(host.hasPath(FILE)).toBe(false);

    // A theme chosen before any profile is applied, but not written.
    stores.settings.set({ ...get(stores.settings), theme: 'light' });
    await stores.settingsIdle();
    expect(windowThemes).toEqual(['light']);
    expect(dataTheme).toBe('light');
    expect(host.hasPath(FILE)).toBe(false);

    stores.settings.set({ ...get(stores.settings), theme: 'dark' });
    stores.currentProfile.set('p1');
    await stores.settingsIdle();
    expect(host.readFile(FILE)).toBe(FULL_RECORD);
  });

  test('choosing the profile already chosen writes nothing', async () => {
    const stores = await startPage();
    stores.currentProfile.set('p1');
    await stores.settingsIdle();
    stores.currentProfile.set('p1');
    stores.currentProfile.set('');
    await stores.settingsIdle();
    expect(settingsWrites()).toHaveLength(1);
    expect(get(stores.settings).selected).toBe('p1');
  });
});

describe('load and migration', () => {
  test('a complete record is taken whole, with its own key order, and written straight back', async () => {
    const record = JSON.parse(FULL_RECORD);
    const reordered = { params: { ...record.params, mtu: 1400 }, theme: 'dark', selected: 'p9', extra: 1 };
    host.writeFile(FILE, JSON.stringify(reordered));
    const stores = await startPage();
    expect(settingsWrites()).toEqual([JSON.stringify(reordered)]);
    expect(get(stores.settings)).toEqual(reordered);
  });

  test('an old record gets its missing parameters in order; each notifying step writes it', async () => {
    const old = {
      selected: 'p1',
      theme: 'dark',
      params: { proxy: { type: 'http', port: 8080 }, stack: 'system' },
    };
    host.writeFile(FILE, JSON.stringify(old));
    const seen: string[] = [];
    vi.resetModules();
    vi.stubGlobal('__ORVANE_IPC__', host.transport);
    const stores = await import('./stores');
    stores.settings.subscribe((record) => seen.push(JSON.stringify(record.params)));
    await stores.settingsLoaded;
    await stores.settingsIdle();

    // The load's own set, then torrentMode, process and logging; the mode comes without a notification.
    expect(seen).toHaveLength(5);
    const writes = settingsWrites().map((text) => JSON.parse(text).params);
    expect(writes.map((params) => Object.keys(params))).toEqual([
      ['proxy', 'stack'],
      ['proxy', 'stack', 'torrentMode'],
      ['proxy', 'stack', 'torrentMode', 'process'],
      ['proxy', 'stack', 'torrentMode', 'process', 'mode', 'logging'],
    ]);
    const final = JSON.parse(host.readFile(FILE));
    expect(final).toEqual({
      selected: 'p1',
      theme: 'dark',
      params: {
        proxy: { type: 'socks', useAsSystemProxy: true, address: '127.0.0.1', port: 2080 },
        stack: 'system',
        torrentMode: 'block',
        process: { whitelist: false, processes: [] },
        mode: 'tun',
        logging: false,
      },
    });
    // Keys the migration doesn't add stay absent.
    expect('autoUpdate' in final).toBe(false);
    expect('mtu' in final.params).toBe(false);
  });

  // Each member that the page reads, given a value of the wrong kind in an otherwise complete record
  // with members of its own: the member takes its default in its place, one warning names it, the
  // unknown members stay, and the load's own write carries the repaired record.
  const broken: [string, unknown][] = [
    ['selected', 5],
    ['theme', null],
    ['theme', 'sepia'],
    ['autoUpdate', 'yes'],
    ['params', []],
    ['params', null],
    ['params.torrentMode', 'sideways'],
    ['params.process', null],
    ['params.process', []],
    ['params.process.whitelist', 'true'],
    ['params.process.processes', 'game.exe'],
    ['params.process.processes', ['game.exe', 5]],
    ['params.process.processes', undefined],
    ['params.mode', 7],
    ['params.proxy', null],
    ['params.proxy', undefined],
    ['params.proxy.type', 'ftp'],
    ['params.proxy.useAsSystemProxy', 1],
    ['params.proxy.address', 127],
    ['params.proxy.port', '2080'],
    ['params.stack', {}],
    ['params.mtu', true],
    ['params.killswitch', 'no'],
    ['params.logging', null],
  ];
  test.each(broken)('%s of the wrong kind (%j) takes its default', async (path, value) => {
    const keys = path.split('.');
    const last = keys.at(-1)!;
    const at = (record: Loose) => keys.slice(0, -1).reduce((node, key) => node[key], record);
    const record = JSON.parse(FULL_RECORD);
    record.extra = { kept: true };
    record.params.later = 'kept';
    const expected = structuredClone(record);
    if (value === undefined) {
      // Missing altogether: added at the end of its object.
      delete at(record)[last];
      delete at(expected)[last];
    } else {
      at(record)[last] = value;
    }
    at(expected)[last] = at(defaultsOf())[last];
    host.writeFile(FILE, JSON.stringify(record));

    const stores = await startPage();
    await settle();

    expect(JSON.stringify(get(stores.settings))).toBe(JSON.stringify(expected));
    expect(logged).toEqual([
      `warn [warn][fe] Настройки: значение "${path}" неверного типа заменено значением по умолчанию`,
    ]);
    // Written back as any loaded record is: at once, unless no profile is chosen.
    expect(settingsWrites()).toEqual(expected.selected === '' ? [] : [JSON.stringify(expected)]);
  });

  test('emptied number fields (null), unknown members and absent plain members are kept', async () => {
    const record = JSON.parse(FULL_RECORD);
    record.params.mtu = null;
    record.params.proxy.port = null;
    record.params.proxy.extra = [1];
    delete record.params.stack;
    delete record.params.process.whitelist;
    delete record.autoUpdate;
    host.writeFile(FILE, JSON.stringify(record));
    const stores = await startPage();
    await settle();
    expect(get(stores.settings)).toEqual(record);
    expect(logged).toEqual([]);
  });

  test('without a selected profile the migrated record is not written', async () => {
    host.writeFile(FILE, JSON.stringify({ selected: '', theme: 'dark', params: {} }));
    const stores = await startPage();
    expect(Object.keys(get(stores.settings).params)).toEqual([
      'torrentMode',
      'process',
      'mode',
      'proxy',
      'logging',
    ]);
    expect(settingsWrites()).toEqual([]);
  });

  test.each([
    ['text that is not JSON', '{"selected":"p1",'],
    ['a JSON list', '[1,2]'],
    ['JSON null', 'null'],
    ['a JSON text', '"settings"'],
    ['an object without params', '{"selected":"p1","theme":"light"}'],
  ])('%s: defaults, no migration, the file replaced only at the next write', async (_name, text) => {
    host.writeFile(FILE, text);
    const stores = await startPage();
    expect(get(stores.settings)).toEqual(stores.defaultSettings());
    expect(windowThemes).toEqual([]);
    expect(host.readFile(FILE)).toBe(text);

    stores.currentProfile.set('p1');
    await stores.settingsIdle();
    expect(host.readFile(FILE)).toBe(FULL_RECORD);
  });

  test('a failed read leaves the defaults', async () => {
    host.writeFile(FILE, FULL_RECORD.replace('"p1"', '"p2"'));
    host.failures.set('plugin:fs|read_text_file', 'Permission denied (os error 13)');
    const stores = await startPage();
    expect(get(stores.settings)).toEqual(stores.defaultSettings());
    expect(settingsWrites()).toEqual([]);
  });
});

describe('theme', () => {
  test.each([
    ['light', ['light'], 'light'],
    ['auto', [null], ''],
    ['dark', [], undefined],
    // A theme the page doesn't know is taken as the default.
    ['blue', [], undefined],
  ])('a file with theme "%s" at start', async (theme, expectedWindow, expectedAttribute) => {
    host.writeFile(FILE, FULL_RECORD.replace('"theme":"dark"', `"theme":"${theme}"`));
    await startPage();
    expect(windowThemes).toEqual(expectedWindow);
    expect(dataTheme).toBe(expectedAttribute);
  });

  test('a theme is applied once per change; a failed window call skips that write only', async () => {
    host.writeFile(FILE, FULL_RECORD);
    const stores = await startPage();
    host.failures.set('plugin:app|set_app_theme', 'no theme');
    stores.settings.set({ ...get(stores.settings), theme: 'light' });
    await stores.settingsIdle();
    expect(dataTheme).toBeUndefined();
    expect(settingsWrites()).toHaveLength(1);

    host.failures.delete('plugin:app|set_app_theme');
    stores.settings.set({ ...get(stores.settings), theme: 'light' });
    await stores.settingsIdle();
    // Not tried again while it stays the same; the record is written this time.
    expect(host.count('plugin:app|set_app_theme')).toBe(1);
    expect(JSON.parse(host.readFile(FILE)).theme).toBe('light');

    stores.settings.set({ ...get(stores.settings), theme: 'auto' });
    await stores.settingsIdle();
    expect(windowThemes).toEqual([null]);
    expect(dataTheme).toBe('');
  });
});

describe('saving', () => {
  test('writes go out one after another, so the last record set is the one on disk', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    let held = false;
    // The first write of the file hangs until released, as a slow disk would.
    const transport: Transport = (call: HostCall) => {
      if (call.cmd === 'plugin:fs|write_text_file' && !held) {
        held = true;
        return gate.then(() => host.transport(call));
      }
      return host.transport(call);
    };
    const stores = await startPage(transport);
    stores.currentProfile.set('first');
    stores.currentProfile.set('second');
    await settle();
    expect(settingsWrites()).toEqual([]);

    release();
    await stores.settingsIdle();
    expect(settingsWrites().map((text) => JSON.parse(text).selected)).toEqual(['first', 'second']);
    expect(JSON.parse(host.readFile(FILE)).selected).toBe('second');
  });

  test('a failed write is not reported and the next notification writes again', async () => {
    const stores = await startPage();
    host.failures.set('plugin:fs|write_text_file', 'No space left on device (os error 28)');
    stores.currentProfile.set('p1');
    await stores.settingsIdle();
    expect(host.hasPath(FILE)).toBe(false);
    await expect(stores.saveSettings()).rejects.toBe('No space left on device (os error 28)');

    host.failures.delete('plugin:fs|write_text_file');
    stores.currentProfile.set('p2');
    await stores.settingsIdle();
    expect(JSON.parse(host.readFile(FILE)).selected).toBe('p2');
    expect(logged).toEqual([]);
  });

  test('saveSettings writes the record given, or the current one', async () => {
    const stores = await startPage();
    await stores.saveSettings({ ...stores.defaultSettings(), selected: 'given' });
    expect(JSON.parse(host.readFile(FILE)).selected).toBe('given');
    await stores.saveSettings();
    expect(host.readFile(FILE)).toBe(JSON.stringify(stores.defaultSettings()));
  });
});

describe('connect events', () => {
  test('isConnected follows the events, whatever their payload', async () => {
    const stores = await startPage();
    expect(host.listening.get('vpn_connected')).toBe(1);
    expect(host.listening.get('vpn_disconnected')).toBe(1);
    const seen: boolean[] = [];
    stores.isConnected.subscribe((value) => seen.push(value));
    deliver('vpn_connected', { odd: true });
    deliver('vpn_connected');
    deliver('vpn_disconnected', 'x');
    expect(seen).toEqual([false, true, false]);
  });

  test('a refused registration is not reported and the page starts anyway', async () => {
    host.failures.set('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    host.writeFile(FILE, FULL_RECORD.replace('"theme":"dark"', '"theme":"light"'));
    const stores = await startPage();
    expect(get(stores.settings).theme).toBe('light');
    expect(logged).toEqual([]);
  });
});

describe('logger', () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;
  class Point {
    constructor(
      public x: number,
      public y: number,
    ) {}
    length() {
      return Math.hypot(this.x, this.y);
    }
  }

  test.each([
    ['a text, a number and an object', ['a', 1, { x: 1 }], 'a 1 {\n  "x": 1\n}'],
    ['a text unchanged', ['  строка  '], '  строка  '],
    ['no values', [], ''],
    ['null and a missing value', [null, undefined], 'null undefined'],
    ['booleans and numbers', [true, false, -1.5, 1e21, Number.NaN], 'true false -1.5 1e+21 NaN'],
    ['a list', [[1, 'b']], '[\n  1,\n  "b"\n]'],
    ['only an object’s own data fields', [new Point(3, 4)], '{\n  "x": 3,\n  "y": 4\n}'],
    ['a cycle', [cyclic], '[Object]'],
    ['a BigInt inside an object', [{ n: 10n }], '[Object]'],
    ['a BigInt alone', [10n], '10'],
  ])('%s', async (_name, values, line) => {
    const stores = await startPage();
    stores.logger.info(...values);
    await settle();
    expect(logged).toEqual([`info [info][fe] ${line}`]);
    expect(console.log).toHaveBeenCalledWith(line);
  });

  test.each([
    ['info', 'log'],
    ['warn', 'warn'],
    ['error', 'error'],
  ] as const)('%s goes to the console’s %s and to the command of its name', async (level, method) => {
    const stores = await startPage();
    stores.logger[level]('x', 2);
    await settle();
    expect(logged).toEqual([`${level} [${level}][fe] x 2`]);
    expect(console[method]).toHaveBeenCalledWith('x 2');
  });

  test('a refused log command is printed on the console only', async () => {
    const stores = await startPage();
    host.failures.set('warn', 'log refused');
    expect(() => stores.logger.warn('w')).not.toThrow();
    await settle();
    expect(console.error).toHaveBeenCalledWith('log refused');
  });

  test('uncaught page errors are logged once per error, however often the listener is installed', async () => {
    const page = new EventTarget();
    vi.stubGlobal('window', page);
    const stores = await startPage();
    stores.installErrorListener();
    stores.installErrorListener();
    page.dispatchEvent(Object.assign(new Event('error'), { error: new Error('boom'), message: 'Uncaught' }));
    page.dispatchEvent(
      Object.assign(new Event('error'), { error: 'thrown text', message: 'Uncaught thrown text' }),
    );
    await settle();
    expect(logged).toEqual([
      'error [error][fe] Frontend error: boom',
      'error [error][fe] Frontend error: Uncaught thrown text',
    ]);
  });
});
