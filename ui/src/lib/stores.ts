// The page's shared stores, the settings record kept in "configuration.dat" with its load, migration,
// theme and save, the connect-event listeners, and the page logger.
//
// The module starts itself when it is first imported, before any screen exists (see the end of this
// file); its stores and listeners live as long as the page. Svelte's writable stores give the
// notification rules the screens rely on: a text, number or boolean equal to the held one notifies
// nobody, an object or a list always notifies, even when it is the very object already held.
import type { Component } from 'svelte';
import { get, writable, type Readable, type Writable } from 'svelte/store';
import { app, fs, invoke, listen } from '$lib/host';

export interface ProxySettings {
  /** "socks" or "http". */
  type: string;
  /** Used only with "http". */
  useAsSystemProxy: boolean;
  address: string;
  port: number;
}

export interface ProcessSettings {
  /** true: only the listed processes use the tunnel; false: the listed processes bypass it. */
  whitelist: boolean;
  /** Executable file names. */
  processes: string[];
}

export interface TunnelParams {
  /** "direct", "block" or "proxy". */
  torrentMode: string;
  process: ProcessSettings;
  /** "tun", "proxy" or "mixed". */
  mode: string;
  proxy: ProxySettings;
  /** "system", "gvisor" or "mixed". */
  stack: string;
  mtu: number;
  killswitch: boolean;
  logging: boolean;
}

/**
 * The settings record kept in "configuration.dat". A record loaded from the file keeps the keys it has
 * (members of the wrong kind take their defaults), so at run time some keys may be absent.
 */
export interface Settings {
  /** Id of the chosen profile; the empty text while none is chosen. */
  selected: string;
  /** "light", "dark" or "auto". */
  theme: string;
  autoUpdate: boolean;
  params: TunnelParams;
}

/** The defaults of a fresh record, keys in the order in which a fresh record is written. */
export function defaultSettings(): Settings {
  return {
    selected: '',
    theme: 'dark',
    autoUpdate: true,
    params: {
      torrentMode: 'block',
      process: { whitelist: false, processes: [] },
      mode: 'tun',
      proxy: defaultProxy(),
      stack: 'gvisor',
      mtu: 1500,
      killswitch: false,
      logging: false,
    },
  };
}

export function defaultProxy(): ProxySettings {
  return { type: 'socks', useAsSystemProxy: true, address: '127.0.0.1', port: 2080 };
}

/** What the `profiles` store holds for one profile file. */
export interface ProfileEntry {
  id: string;
  name: string;
  host: string;
  login: string;
}

/** An icon with the properties it is drawn with (size, stroke and the like). */
export interface MenuIcon {
  component: Component<Record<string, unknown>>;
  props?: Record<string, unknown>;
}

/** One entry of the custom context menu; the name "hr" makes it a separator line. */
export interface MenuItem {
  name: string;
  title?: string;
  icon?: MenuIcon;
  onClick?: () => unknown;
}

/** The settings file, relative to the application data directory. */
export const SETTINGS_FILE = 'configuration.dat';

export const settings = writable<Settings>(defaultSettings());

/** Id of the chosen profile; the empty text for none. */
export const currentProfile = writable<string>('');

/** Profile id to entry, in the order in which the host listed the profile directory. */
export const profiles = writable<Record<string, ProfileEntry>>({});

/** Whether the core runs, as far as the page knows: false at every page start. */
export const isConnected = writable<boolean>(false);

/** The entries of the context menu; screens fill it, the menu empties it when it closes. */
export const menuItems = writable<MenuItem[]>([]);

// ---------------------------------------------------------------------------------------------------
// Page logger

type Level = 'info' | 'warn' | 'error';

const consoleOf: Record<Level, (line: string) => void> = {
  info: (line) => console.log(line),
  warn: (line) => console.warn(line),
  error: (line) => console.error(line),
};

/** One value of a log line as text: objects, lists and null as indented JSON, the rest as plain text. */
export function logText(value: unknown): string {
  if (typeof value === 'object') {
    try {
      // JSON.stringify answers undefined only for an object whose toJSON gives nothing.
      return JSON.stringify(value, null, 2) ?? String(value);
    } catch {
      // A cycle, or a value JSON can't write (a BigInt inside).
      return '[Object]';
    }
  }
  try {
    return String(value);
  } catch {
    return '[Object]';
  }
}

function logLine(level: Level, values: unknown[]): void {
  try {
    const line = values.map(logText).join(' ');
    consoleOf[level](line);
    invoke(level, { message: `[${level}][fe] ${line}` }).catch((error: unknown) => console.error(error));
  } catch (error) {
    // Logging must never break the code that logs.
    console.error(error);
  }
}

/** The page's way into the application log; each function returns at once and never fails. */
export const logger = {
  info: (...values: unknown[]): void => logLine('info', values),
  warn: (...values: unknown[]): void => logLine('warn', values),
  error: (...values: unknown[]): void => logLine('error', values),
};

let errorListenerInstalled = false;

/** Logs every error that page code throws and nobody catches. Installed once; later calls do nothing. */
export function installErrorListener(): void {
  if (errorListenerInstalled || typeof window === 'undefined') {
    return;
  }
  errorListenerInstalled = true;
  window.addEventListener('error', (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message;
    logger.error('Frontend error:', message);
  });
}

// ---------------------------------------------------------------------------------------------------
// Theme and saving

/** The theme last handed to the window; the defaults' "dark" at start, which the window already has. */
let lastAppliedTheme: unknown = 'dark';

/**
 * Applies a record's theme to the window and the page when it differs from the last one applied.
 * "auto" leaves the window to the system and gives the page the empty data-theme, that is the dark
 * theme. A failed window call leaves the attribute as it was; the theme still counts as applied.
 */
export async function applyTheme(record: { theme?: unknown }): Promise<void> {
  const theme = record.theme;
  if (theme === lastAppliedTheme) {
    return;
  }
  lastAppliedTheme = theme;
  const value = typeof theme === 'string' && theme !== 'auto' ? theme : '';
  // The window knows only "light" and "dark"; anything else follows the system, as "auto" does.
  await app.setTheme(value === 'light' || value === 'dark' ? value : null);
  globalThis.document?.documentElement.setAttribute('data-theme', value);
}

// Every theme change and write of the record runs in the order of its notification, one after another,
// so the last record set is always the one left on disk, however long each write takes.
let settingsQueue: Promise<unknown> = Promise.resolve();

function enqueue<T>(task: () => Promise<T>): Promise<T> {
  const run = settingsQueue.then(task, task);
  settingsQueue = run.catch(() => {});
  return run;
}

function recordText(record: unknown): string {
  // Compact JSON, keys in the record's own order.
  const text = JSON.stringify(record);
  if (text === undefined) {
    throw new Error('The settings record cannot be written');
  }
  return text;
}

/**
 * Writes a record (the current settings when none is given) to "configuration.dat", after every write
 * already under way. Fails when the write fails.
 */
export function saveSettings(record: Settings = get(settings)): Promise<void> {
  let text: string;
  try {
    text = recordText(record);
  } catch (error) {
    return Promise.reject(error);
  }
  return enqueue(() => fs.writeTextFile(SETTINGS_FILE, text));
}

/** Completes when every theme change and write queued so far has ended. */
export function settingsIdle(): Promise<void> {
  return settingsQueue.then(() => {});
}

let settingsSubscriptionStarted = false;

function onSettings(record: Settings): void {
  // The first call comes at subscription, with the defaults: nothing to apply or write.
  if (!settingsSubscriptionStarted) {
    settingsSubscriptionStarted = true;
    return;
  }
  // Take what this notification saw now: later changes of the same object belong to later ones.
  const theme = record?.theme;
  const selected = record?.selected;
  let text: string | undefined;
  let unwritable: unknown;
  try {
    text = recordText(record);
  } catch (error) {
    unwritable = error;
  }
  enqueue(async () => {
    await applyTheme({ theme });
    // No profile chosen yet: nothing is written, so a first run leaves no file behind.
    if (selected === '') {
      return;
    }
    if (text === undefined) {
      throw unwritable;
    }
    await fs.writeTextFile(SETTINGS_FILE, text);
  }).catch(() => {
    // A failed theme call or write is not reported; the next notification writes again.
  });
}

// ---------------------------------------------------------------------------------------------------
// Load and migration

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** One migration step: works on the record that the store holds and completes when done. */
export type SettingsMigration = (store: Writable<Settings>) => Promise<void>;

/**
 * Adds the tunnel parameters that older records lack, in place and at the end of `params`. A key that
 * is present keeps its value, whatever it is. Each addition but the mode's notifies; the mode (with the
 * default proxy, replacing any the record had) reaches the file with the next write of the record.
 */
async function addMissingParams(store: Writable<Settings>): Promise<void> {
  const record = get(store);
  const params = record.params as unknown as Record<string, unknown>;
  if (!Object.hasOwn(params, 'torrentMode')) {
    params.torrentMode = 'block';
    store.set(record);
  }
  if (!Object.hasOwn(params, 'process')) {
    params.process = { whitelist: false, processes: [] };
    store.set(record);
  }
  if (!Object.hasOwn(params, 'mode')) {
    params.mode = 'tun';
    params.proxy = defaultProxy();
  }
  if (!Object.hasOwn(params, 'logging')) {
    params.logging = false;
    store.set(record);
  }
}

/** The migration steps, run in order after every load. */
export const settingsMigrations: SettingsMigration[] = [addMissingParams];

type Kind = (value: unknown) => boolean;

const isText: Kind = (value) => typeof value === 'string';
const isBoolean: Kind = (value) => typeof value === 'boolean';
// The settings screen stores null for an emptied number field.
const isNumberOrNull: Kind = (value) => value === null || typeof value === 'number';
const isTextList: Kind = (value) => Array.isArray(value) && value.every(isText);
const oneOf =
  (...texts: string[]): Kind =>
  (value) =>
    typeof value === 'string' && texts.includes(value);

/**
 * A member's kind, or the members of an object. A member is repaired when absent, too, where `needed`
 * holds for the object that should have it: readers go through it, and the migration does not add it.
 */
interface Shape {
  kind?: Kind;
  members?: Record<string, Shape>;
  needed?: (holder: Record<string, unknown>) => boolean;
}

const always = () => true;

/** Every member of the record that the page reads, with the kind of its default. */
const SETTINGS_SHAPE: Record<string, Shape> = {
  selected: { kind: isText },
  theme: { kind: oneOf('light', 'dark', 'auto') },
  autoUpdate: { kind: isBoolean },
  params: {
    members: {
      torrentMode: { kind: oneOf('direct', 'block', 'proxy') },
      process: {
        members: {
          whitelist: { kind: isBoolean },
          processes: { kind: isTextList, needed: always },
        },
      },
      mode: { kind: oneOf('tun', 'proxy', 'mixed') },
      // The migration adds the proxy only together with the mode.
      proxy: {
        needed: (params) => Object.hasOwn(params, 'mode'),
        members: {
          type: { kind: oneOf('socks', 'http') },
          useAsSystemProxy: { kind: isBoolean },
          address: { kind: isText },
          port: { kind: isNumberOrNull },
        },
      },
      stack: { kind: oneOf('system', 'gvisor', 'mixed') },
      mtu: { kind: isNumberOrNull },
      killswitch: { kind: isBoolean },
      logging: { kind: isBoolean },
    },
  },
};

function repairMembers(
  holder: Record<string, unknown>,
  shape: Record<string, Shape>,
  defaults: Record<string, unknown>,
  path: string,
  repaired: string[],
): void {
  for (const [key, member] of Object.entries(shape)) {
    const name = path + key;
    if (!Object.hasOwn(holder, key)) {
      if (member.needed?.(holder)) {
        holder[key] = structuredClone(defaults[key]);
        repaired.push(name);
      }
      continue;
    }
    const value = holder[key];
    const fits = member.kind ? member.kind(value) : isPlainObject(value);
    if (!fits) {
      // Replaced in its place, so the record keeps its key order.
      holder[key] = structuredClone(defaults[key]);
      repaired.push(name);
    } else if (member.members) {
      repairMembers(
        value as Record<string, unknown>,
        member.members,
        defaults[key] as Record<string, unknown>,
        `${name}.`,
        repaired,
      );
    }
  }
}

/**
 * Gives every member that the page reads and that holds a value of the wrong kind its default, in
 * place, and answers the names of the repaired members. Members it does not know are kept; absent
 * members stay absent (the migration adds its own), except those that readers go through.
 */
export function repairSettings(record: Record<string, unknown>): string[] {
  const repaired: string[] = [];
  const defaults = defaultSettings() as unknown as Record<string, unknown>;
  repairMembers(record, SETTINGS_SHAPE, defaults, '', repaired);
  return repaired;
}

/**
 * Reads "configuration.dat" into `settings` and runs the migration. Members of the wrong kind take
 * their defaults first, each named in a warning line; the file gets the repaired record with its next
 * write. A file that can't be read, isn't JSON, or isn't an object with `params` leaves the defaults in
 * place, runs no migration and reports nothing; the next write replaces it. Never fails.
 */
export async function loadSettings(): Promise<void> {
  try {
    if (await fs.exists(SETTINGS_FILE)) {
      const record: unknown = JSON.parse(await fs.readTextFile(SETTINGS_FILE));
      if (!isPlainObject(record) || !Object.hasOwn(record, 'params')) {
        return;
      }
      for (const name of repairSettings(record)) {
        logger.warn(`Настройки: значение "${name}" неверного типа заменено значением по умолчанию`);
      }
      settings.set(record as unknown as Settings);
    }
    for (const migrate of settingsMigrations) {
      await migrate(settings);
    }
  } catch {
    // Nothing is reported: the page runs on what the store holds.
  }
}

// ---------------------------------------------------------------------------------------------------
// Module start

function onCurrentProfile(id: string): void {
  // The first call, at subscription, brings the empty text.
  if (id === '') {
    return;
  }
  // A new object, so the settings subscription sees it and writes the record.
  settings.set({ ...get(settings), selected: id });
}

function followConnectEvents(): void {
  listen('vpn_connected', () => isConnected.set(true)).catch(() => {});
  listen('vpn_disconnected', () => isConnected.set(false)).catch(() => {});
}

followConnectEvents();
currentProfile.subscribe(onCurrentProfile);
settings.subscribe(onSettings);

/**
 * Completes when the settings load started at page start has ended, migration included. A screen that
 * chooses a profile waits for it, so the defaults never overwrite the user's saved record.
 */
export const settingsLoaded: Promise<void> = loadSettings();

// ---------------------------------------------------------------------------------------------------
// Update download

/** Total bytes of the update being downloaded, as the host reported them; 0 when it reported none. */
export const updateLen = writable<number>(0);

/** Bytes of the update downloaded so far. */
export const updateDownloaded = writable<number>(0);

/** Why the last download and install failed, as the host said it; empty while none has failed. */
export const updateFailure = writable<string>('');

// ---------------------------------------------------------------------------------------------------
// Core output

/** How many lines of core output the page keeps. */
export const MAX_LOG_LINES = 1000;

/** The collected lines of core output, oldest first; kept for the page's life, never stored. */
export const logs = writable<string[]>([]);

/**
 * The running number of the first line in `logs`. Every collected line takes the next number, so the
 * block drawn for a line keeps its key while older lines leave the list.
 */
const firstLogNumber = writable<number>(0);
export const logsFirstNumber: Readable<number> = { subscribe: firstLogNumber.subscribe };

/** The line that stands for lines the panel never got, followed by their number. */
export const SKIPPED_LINES_TEXT = '… пропущено строк: ';

/** How many lines a note of skipped lines stands for; 0 for any other line. */
function skippedIn(line: string): number {
  if (!line.startsWith(SKIPPED_LINES_TEXT)) {
    return 0;
  }
  const count = line.slice(SKIPPED_LINES_TEXT.length);
  return /^[1-9][0-9]{0,14}$/.test(count) ? Number(count) : 0;
}

/**
 * The newest `MAX_LOG_LINES` of `lines`. A note of skipped lines among those that go is not lost: a note
 * of all that went (each note counted by its number, each other line as one) takes the first place.
 */
function newest(lines: string[]): string[] {
  if (lines.length <= MAX_LOG_LINES) {
    return lines;
  }
  const cut = lines.length - MAX_LOG_LINES;
  let notes = 0;
  let skipped = 0;
  for (let i = 0; i <= cut; i++) {
    const count = skippedIn(lines[i]);
    notes += count;
    skipped += count || 1;
  }
  if (notes === 0) {
    return lines.slice(cut);
  }
  const kept = lines.slice(cut + 1);
  kept.unshift(SKIPPED_LINES_TEXT + String(skipped));
  return kept;
}

// Lines collected since the last frame; a frame that never comes (a hidden window) keeps no more than
// the store would.
let pendingLogs: string[] = [];
let logFrameAsked = false;
let logsCollected = 0;

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() => run());
  } else {
    setTimeout(run, 16);
  }
}

/** Moves the lines collected since the last frame into `logs` in one update. */
function flushLogs(): void {
  logFrameAsked = false;
  const added = newest(pendingLogs);
  pendingLogs = [];
  const keep = MAX_LOG_LINES - added.length;
  const lines = get(logs);
  const next = keep > 0 ? lines.slice(Math.max(0, lines.length - keep)).concat(added) : added;
  firstLogNumber.set(logsCollected - next.length);
  logs.set(next);
}

/**
 * Collects one line of core output. The lines of a frame reach `logs` together at the next animation
 * frame, which keeps the last 1000, however many lines arrive in one task (and the count of a note of
 * skipped lines among those it lets go).
 */
export function appendLog(line: string): void {
  pendingLogs.push(line);
  logsCollected++;
  if (pendingLogs.length >= 2 * MAX_LOG_LINES) {
    pendingLogs = newest(pendingLogs);
  }
  if (!logFrameAsked) {
    logFrameAsked = true;
    nextFrame(flushLogs);
  }
}
