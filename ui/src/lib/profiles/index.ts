// Profile files: create one from a share link, list them, rename, delete and regenerate them.
//
// A profile is one JSON file "profiles/<id>.json" in the application data directory holding `name`,
// `login` and `config` (the core configuration, server outbound first). Rewrites parse the file and
// write the whole object back, so members keep their order and only the replaced value changes.
import { get } from 'svelte/store';
import { buildConfig } from '$lib/config';
import { fs } from '$lib/host';
import { loginFrom, nameFromLink, parseLink } from '$lib/links';
import { currentProfile, logger, profiles, type ProfileEntry } from '$lib/stores';
import { toast } from '$lib/toasts';

export const PROFILES_DIR = 'profiles';
const SUFFIX = '.json';

/** A random RFC 9562 version-4 UUID in lower-case hexadecimal, each random digit from its own byte. */
export function newProfileId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(31));
  const digits = Array.from(bytes.subarray(0, 30), (byte) => (byte & 0xf).toString(16));
  const variant = (8 + (bytes[30] & 0x3)).toString(16);
  const hex = digits.join('');
  return [
    hex.slice(0, 8),
    hex.slice(8, 12),
    `4${hex.slice(12, 15)}`,
    `${variant}${hex.slice(15, 18)}`,
    hex.slice(18, 30),
  ].join('-');
}

function profileFile(id: string): Promise<string> {
  return fs.join(PROFILES_DIR, `${id}${SUFFIX}`);
}

/** The two-space layout of profile files, without a line break at the end. */
function serialize(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

/** Reads a profile file, lets `change` edit it (or throw, and nothing is written), and writes it back. */
async function rewriteProfile(id: string, change: (file: LooseFile) => void): Promise<void> {
  const path = await profileFile(id);
  const file = JSON.parse(await fs.readTextFile(path));
  change(file);
  await fs.writeTextFile(path, serialize(file));
}

function hasProfile(id: string): boolean {
  return Object.hasOwn(get(profiles), id);
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

// Profile files come from disk and may hold anything: read them loosely.
type LooseFile = any;

/**
 * The login that a profile's name carries, or the empty text. A name that looks like a link but isn't
 * one ("vmess://hello") makes `loginFrom` throw; such a name carries no login.
 */
export function loginOfName(name: string): string {
  try {
    return loginFrom(name) ?? '';
  } catch {
    return '';
  }
}

function entryFrom(id: string, file: LooseFile): ProfileEntry {
  let host = file.host;
  if (!isPresent(host)) {
    host = file.config.outbounds[0].server;
    if (host === undefined) {
      throw new Error(`Profile ${id} has no server`);
    }
  }
  let login = file.login;
  if (!isPresent(login)) {
    if (typeof file.name !== 'string') {
      throw new Error(`Profile ${id} has no name`);
    }
    login = loginOfName(file.name);
  }
  return { id, name: file.name, host, login };
}

/** The text of a thrown value: an Error's message, anything else as text. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The unreadable files that the last load named in its toast. Loads come often (at every showing of the
// main screen, after a rename or delete): the same files are named once, until the set changes.
let skippedShown = '';

/**
 * Reads every profile file, in the order of the directory listing, into the `profiles` store. A file
 * that can't be read or made into an entry is left out, logged, and named in one error toast (once for
 * a given set of such files), so that one bad file never hides the others. Fails only when the
 * directory can't be listed.
 */
export async function loadProfiles(): Promise<void> {
  const listing = await fs.readDir(PROFILES_DIR);
  const loaded: Record<string, ProfileEntry> = {};
  const skipped: string[] = [];
  for (const entry of listing) {
    if (!entry.isFile || !entry.name.endsWith(SUFFIX)) {
      continue;
    }
    const id = entry.name.slice(0, -SUFFIX.length);
    let value: ProfileEntry;
    try {
      value = entryFrom(id, JSON.parse(await fs.readTextFile(await profileFile(id))));
    } catch (error) {
      logger.error(`Профиль ${entry.name} пропущен:`, errorText(error));
      skipped.push(entry.name);
      continue;
    }
    // defineProperty, so that a file named "__proto__.json" becomes an entry like any other.
    Object.defineProperty(loaded, id, { value, enumerable: true, writable: true, configurable: true });
  }
  profiles.set(loaded);
  const names = skipped.join(', ');
  if (names !== '' && names !== skippedShown) {
    toast.error(`Не удалось прочитать профиль: ${names}`);
  }
  skippedShown = names;
}

/**
 * Makes a profile from a share link, writes its file, reloads the list and selects it. Name and login
 * default to the ones the link carries; a given name does not change the login.
 */
export async function createProfile(link: string, name = '', login = ''): Promise<string> {
  const server = parseLink(link);
  // A profile without a server address would make every later load of the list fail.
  if ((server as { server?: unknown }).server == null) {
    throw new Error('The link has no server address');
  }
  const config = buildConfig();
  config.outbounds.unshift(server as unknown as Record<string, unknown>);
  if (name === '') {
    name = nameFromLink(link);
  }
  if (login === '') {
    login = loginFrom(link) ?? '';
  }
  const profile = { name, login, config };

  await fs.mkdir(PROFILES_DIR);
  const id = newProfileId();
  await fs.writeTextFile(await profileFile(id), serialize(profile));
  await loadProfiles();
  currentProfile.set(id);
  return id;
}

/** Writes the entry's `name` into its profile file; an id the list does not hold is ignored. */
export async function renameProfile(entry: ProfileEntry): Promise<void> {
  if (!hasProfile(entry.id)) {
    return;
  }
  await rewriteProfile(entry.id, (file) => {
    file.name = entry.name;
  });
}

/** Removes the profile file and reloads the list; the selection is left as it is. */
export async function deleteProfile(id: string): Promise<void> {
  await fs.remove(await profileFile(id));
  await loadProfiles();
}

/**
 * Rebuilds a profile's configuration from the current settings, carrying its server outbound over
 * unchanged. Without an id, the current profile.
 */
export async function regenerateProfile(id?: string): Promise<void> {
  if (!id) {
    id = get(currentProfile);
  }
  if (!hasProfile(id)) {
    console.error(`Не удалось найти текущую конфигурацию "${id}"`);
    return;
  }
  await rewriteProfile(id, (file) => {
    const outbounds = file.config.outbounds;
    if (!Array.isArray(outbounds) || outbounds.length === 0) {
      throw new Error(`Profile ${id} has no server outbound`);
    }
    const config = buildConfig();
    config.outbounds.unshift(outbounds[0]);
    file.config = config;
  });
}

/** Regenerates every listed profile in turn; stops at the first failure. */
export async function regenerateAllProfiles(): Promise<void> {
  for (const id of Object.keys(get(profiles))) {
    await regenerateProfile(id);
  }
}
