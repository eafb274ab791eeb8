// The settings record kept in "configuration.dat": its defaults, the store that holds it, the theme it
// gives the window, the queue that writes it, and its load with repair and migration.
//
// The module starts itself when it is first imported: from then on every notification of `settings`
// applies the theme and writes the record, a chosen profile becomes the record's `selected`, and the
// record loads from the file (see the end of this file).
import { get, writable, type Writable } from 'svelte/store';
import { app, fs } from '$lib/host';
import { logger } from './logger';
import { currentProfile } from './profiles';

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

/** The settings file, relative to the application data directory. */
export const SETTINGS_FILE = 'configuration.dat';

export const settings = writable<Settings>(defaultSettings());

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

currentProfile.subscribe(onCurrentProfile);
settings.subscribe(onSettings);

/**
 * Completes when the settings load started at page start has ended, migration included. A screen that
 * chooses a profile waits for it, so the defaults never overwrite the user's saved record.
 */
export const settingsLoaded: Promise<void> = loadSettings();
