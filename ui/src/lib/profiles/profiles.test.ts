// Profile operations against an in-memory host that lists and fails like the real one.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { parseLink } from '$lib/links';
import {
  currentProfile,
  defaultSettings,
  profiles,
  settings,
  settingsIdle,
  type Settings,
} from '$lib/stores';
import {
  createProfile,
  deleteProfile,
  loadProfiles,
  newProfileId,
  regenerateAllProfiles,
  regenerateProfile,
  renameProfile,
} from './index';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const LINK =
  'vless://b831381d-6324-4d53-ad4f-8cda48b30811@srv.example:443?sni=s.example&pbk=K#Home%20%5Bann_42%5D';
const PLAIN_LINK = 'trojan://pw@other.example:8443#Plain';

const shown = vi.hoisted(() => ({ toasts: [] as [string, string][] }));

vi.mock('$lib/toasts', () => ({
  toast: { error: (message: string) => shown.toasts.push(['error', message]) },
}));

let host: MemoryHost;

beforeEach(() => {
  shown.toasts = [];
  host = new MemoryHost();
  host.commands.set('error', () => null);
  setTransport(host.transport);
  settings.set(defaultSettings());
  profiles.set({});
  currentProfile.set('');
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(async () => {
  // Choosing a profile writes the settings record: let those writes end on this test's host.
  await settingsIdle();
  setTransport(undefined);
  vi.restoreAllMocks();
});

function fileOf(id: string): string {
  return host.readFile(`profiles/${id}.json`);
}

/** A profile file as a user or an older version may have left it. */
function putProfile(id: string, value: unknown): void {
  host.makeDir('profiles');
  host.writeFile(`profiles/${id}.json`, JSON.stringify(value, null, 2));
}

function server(host = 'h.example') {
  return { config: { outbounds: [{ server: host, type: 'vless', tag: 'PROXY' }] } };
}

describe('newProfileId', () => {
  test('is a lower-case version-4 UUID, different each time', () => {
    const ids = new Set(Array.from({ length: 500 }, () => newProfileId()));
    expect(ids.size).toBe(500);
    for (const id of ids) {
      expect(id).toMatch(UUID_V4);
    }
  });

  test('takes each random digit from its own byte', () => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      const bytes = array as Uint8Array;
      bytes.forEach((_, i) => (bytes[i] = 0xf0 + (i % 16)));
      bytes[bytes.length - 1] = 0xff;
      return array;
    });
    expect(newProfileId()).toBe('01234567-89ab-4cde-bf01-23456789abcd');
  });
});

describe('createProfile', () => {
  test('writes name, login and config in the two-space layout, reloads and selects', async () => {
    const id = await createProfile(LINK);

    expect(id).toMatch(UUID_V4);
    const text = fileOf(id);
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(['name', 'login', 'config']);
    expect(file.name).toBe('Home [ann_42]');
    expect(file.login).toBe('ann_42');
    expect(JSON.stringify(file.config.outbounds)).toBe(
      JSON.stringify([parseLink(LINK), { tag: 'DIRECT', type: 'direct' }]),
    );
    expect(text).toBe(JSON.stringify(file, null, 2));
    expect(
      text.startsWith('{\n  "name": "Home [ann_42]",\n  "login": "ann_42",\n  "config": {\n    "log": {'),
    ).toBe(true);
    expect(text.endsWith('}')).toBe(true);

    expect(get(profiles)).toEqual({
      [id]: { id, name: 'Home [ann_42]', host: 'srv.example', login: 'ann_42' },
    });
    expect(get(currentProfile)).toBe(id);
  });

  test('a typed name becomes the name; the login still comes from the link', async () => {
    const id = await createProfile(LINK, 'Мой сервер');
    expect(get(profiles)[id]).toEqual({ id, name: 'Мой сервер', host: 'srv.example', login: 'ann_42' });
    expect(fileOf(id)).toContain('"name": "Мой сервер"');
  });

  test('without a tag in the link the login is empty', async () => {
    const id = await createProfile(PLAIN_LINK);
    expect(JSON.parse(fileOf(id)).login).toBe('');
  });

  test('the same link twice makes two profiles', async () => {
    const first = await createProfile(LINK);
    const second = await createProfile(LINK);
    expect(first).not.toBe(second);
    expect(Object.keys(get(profiles))).toEqual([second, first]);
    expect(get(currentProfile)).toBe(second);
  });

  test.each([
    ['a link that does not parse', 'ss://ab', 'Invalid format'],
    ['a name that does not decode', 'vless://id@h:1#%zz', 'URI malformed'],
    [
      'a VMess link without a server address',
      `vmess://${btoa('{"port":443}')}`,
      'The link has no server address',
    ],
  ])('%s writes nothing', async (_name, link, message) => {
    await expect(createProfile(link)).rejects.toThrow(message);
    expect(host.calls).toEqual([]);
    expect(get(currentProfile)).toBe('');
  });

  test('a failed write leaves no file, the list and the selection as they were', async () => {
    host.failures.set('plugin:fs|write_text_file', 'No space left on device (os error 28)');
    await expect(createProfile(LINK)).rejects.toBe('No space left on device (os error 28)');
    expect(host.list('profiles')).toEqual([]);
    expect(get(profiles)).toEqual({});
    expect(get(currentProfile)).toBe('');
  });

  test('a failed reload keeps the new file but not the selection', async () => {
    host.failures.set('plugin:fs|read_dir', 'Permission denied (os error 13)');
    await expect(createProfile(LINK)).rejects.toBe('Permission denied (os error 13)');
    expect(host.list('profiles')).toHaveLength(1);
    expect(get(currentProfile)).toBe('');
  });

  test('settings reach the configuration', async () => {
    settings.update((record: Settings) => {
      record.params.mode = 'proxy';
      record.params.process.processes = ['app.exe'];
      return record;
    });
    const id = await createProfile(LINK);
    const config = JSON.parse(fileOf(id)).config;
    expect(config.inbounds.map((inbound: { tag: string }) => inbound.tag)).toEqual(['proxy-in']);
    expect(config.route.rules[5].process_name).toEqual(['app.exe']);
  });
});

describe('loadProfiles', () => {
  test('without the profiles directory it fails and keeps the list', async () => {
    profiles.set({ old: { id: 'old', name: 'Old', host: 'h', login: '' } });
    await expect(loadProfiles()).rejects.toBe('No such file or directory (os error 2)');
    expect(Object.keys(get(profiles))).toEqual(['old']);
  });

  test('keeps the host’s listing order and takes only files ending in ".json"', async () => {
    putProfile('a', { name: 'A', login: '', ...server('a.example') });
    putProfile('b', { name: 'B', login: '', ...server('b.example') });
    host.writeFile('profiles/c.JSON', '{}');
    host.writeFile('profiles/notes.txt', 'not a profile');
    host.makeDir('profiles/d.json');
    putProfile('e.json', { name: 'E', login: '', ...server() });
    putProfile('', { name: 'Nameless file', login: '', ...server() });

    await loadProfiles();

    expect(Object.keys(get(profiles))).toEqual(['', 'e.json', 'b', 'a']);
    expect(host.list('profiles').filter((name) => name.endsWith('.json'))).toEqual([
      '.json',
      'e.json.json',
      'd.json',
      'b.json',
      'a.json',
    ]);
  });

  test.each([
    [
      'host of the file wins',
      { name: 'N', login: 'l_1', host: 'own.example', ...server() },
      'own.example',
      'l_1',
    ],
    ['empty host falls back to the server', { name: 'N', login: '', host: '', ...server() }, 'h.example', ''],
    ['missing login comes from the name', { name: 'X [bob_7]', ...server() }, 'h.example', 'bob_7'],
    ['empty login comes from the name', { name: 'X [bob_7]', login: '', ...server() }, 'h.example', 'bob_7'],
    ['no tag anywhere gives the empty login', { name: 'X', login: '', ...server() }, 'h.example', ''],
  ])('%s', async (_name, file, expectedHost, login) => {
    putProfile('p', file);
    await loadProfiles();
    expect(get(profiles).p).toEqual({ id: 'p', name: file.name, host: expectedHost, login });
  });

  test('a file named "__proto__.json" is an ordinary entry', async () => {
    putProfile('__proto__', { name: 'Odd', login: '', ...server() });
    await loadProfiles();
    const loaded = get(profiles);
    expect(Object.keys(loaded)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(loaded)).toBe(Object.prototype);
  });

  test('files that cannot be read or used are skipped, logged and named in one toast', async () => {
    putProfile('good', { name: 'Good', login: '', ...server() });
    const bad: Record<string, string> = {
      'not-json': 'not json',
      'no-config': JSON.stringify({ name: 'N', login: '' }),
      'no-server': JSON.stringify({ name: 'N', login: '', config: { outbounds: [{}] } }),
      'no-name': JSON.stringify({ ...server() }),
    };
    for (const [id, text] of Object.entries(bad)) {
      host.writeFile(`profiles/${id}.json`, text);
    }
    await loadProfiles();
    expect(Object.keys(get(profiles))).toEqual(['good']);
    const logged = host.calls.filter((call) => call.cmd === 'error').map((call) => String(call.args.message));
    expect(logged).toHaveLength(4);
    for (const id of Object.keys(bad)) {
      expect(logged.some((line) => line.startsWith(`[error][fe] Профиль ${id}.json пропущен: `))).toBe(true);
    }
    expect(shown.toasts).toHaveLength(1);
    const [kind, text] = shown.toasts[0];
    expect(kind).toBe('error');
    expect(text.startsWith('Не удалось прочитать профиль: ')).toBe(true);
    for (const id of Object.keys(bad)) {
      expect(text).toContain(`${id}.json`);
    }
  });

  test('a file that cannot be read is skipped too', async () => {
    putProfile('good', { name: 'Good', login: '', ...server() });
    putProfile('locked', { name: 'Locked', login: '', ...server() });
    const transport = host.transport;
    setTransport((call) =>
      call.cmd === 'plugin:fs|read_text_file' && String(call.args.path).endsWith('locked.json')
        ? Promise.reject('Permission denied (os error 13)')
        : transport(call),
    );
    await loadProfiles();
    expect(Object.keys(get(profiles))).toEqual(['good']);
    expect(shown.toasts).toEqual([['error', 'Не удалось прочитать профиль: locked.json']]);
  });

  test('the same unreadable files are named once, however often the list is loaded', async () => {
    putProfile('good', { name: 'Good', login: '', ...server() });
    host.writeFile('profiles/bad.json', 'not json');
    // Start, a rename, the return from settings: three loads.
    for (let i = 0; i < 3; i++) {
      await loadProfiles();
    }
    expect(shown.toasts).toEqual([['error', 'Не удалось прочитать профиль: bad.json']]);
    // Another bad file changes the set: named again; mended, then broken again: named again.
    host.writeFile('profiles/worse.json', '{');
    await loadProfiles();
    await loadProfiles();
    expect(shown.toasts).toHaveLength(2);
    expect(shown.toasts[1][1]).toMatch(
      /^Не удалось прочитать профиль: (bad|worse)\.json, (bad|worse)\.json$/,
    );
    host.writeFile('profiles/bad.json', JSON.stringify({ name: 'Bad', login: '', ...server() }));
    host.writeFile('profiles/worse.json', JSON.stringify({ name: 'Worse', login: '', ...server() }));
    await loadProfiles();
    host.writeFile('profiles/bad.json', 'not json');
    await loadProfiles();
    expect(shown.toasts).toEqual([
      ['error', 'Не удалось прочитать профиль: bad.json'],
      shown.toasts[1],
      ['error', 'Не удалось прочитать профиль: bad.json'],
    ]);
  });

  test.each(['vmess://hello', 'vless://x#100%'])('a name like the link %j gives no login', async (name) => {
    putProfile('odd', { name, login: '', ...server() });
    putProfile('plain', { name: 'Plain [ann_1]', login: '', ...server() });
    await loadProfiles();
    expect(get(profiles).odd).toEqual({ id: 'odd', name, host: 'h.example', login: '' });
    expect(get(profiles).plain.login).toBe('ann_1');
    expect(shown.toasts).toEqual([]);
  });
});

describe('renameProfile', () => {
  test('rewrites the name only, keeping every member in its place', async () => {
    const original = {
      config: { outbounds: [{ tag: 'PROXY', server: 'h.example', type: 'vless' }], extra: [1, 2] },
      host: 'own.example',
      name: 'Old',
      note: 'kept',
      login: '',
    };
    putProfile('p', original);
    await loadProfiles();

    await renameProfile({ id: 'p', name: '', host: 'ignored', login: 'ignored' });

    expect(fileOf('p')).toBe(JSON.stringify({ ...original, name: '' }, null, 2));
    expect(get(profiles).p.name).toBe('Old');
  });

  test('an id that the list does not hold does nothing', async () => {
    putProfile('p', { name: 'Old', login: '', ...server() });
    await renameProfile({ id: 'p', name: 'New', host: '', login: '' });
    expect(host.calls).toEqual([]);
    expect(JSON.parse(fileOf('p')).name).toBe('Old');
  });
});

describe('deleteProfile', () => {
  test('removes the file and reloads; the selection stays on the removed id', async () => {
    const first = await createProfile(LINK);
    const second = await createProfile(PLAIN_LINK);
    expect(get(currentProfile)).toBe(second);

    await deleteProfile(second);

    expect(host.hasPath(`profiles/${second}.json`)).toBe(false);
    expect(Object.keys(get(profiles))).toEqual([first]);
    expect(get(currentProfile)).toBe(second);
  });

  test('a failed removal ends before the reload', async () => {
    host.makeDir('profiles');
    await expect(deleteProfile('missing')).rejects.toBe('No such file or directory (os error 2)');
    expect(host.count('plugin:fs|read_dir')).toBe(0);
  });
});

describe('regenerateProfile', () => {
  const storedServer = { type: 'vless', tag: 'PROXY', uuid: 'u', server: 'h.example', server_port: 443 };

  async function prepare() {
    putProfile('p', {
      name: 'N',
      login: 'l_1',
      config: { log: { level: 'debug' }, outbounds: [storedServer, { tag: 'DIRECT', type: 'direct' }] },
      host: 'own.example',
    });
    putProfile('q', {
      name: 'Q',
      login: '',
      config: { outbounds: [{ ...storedServer, server: 'q.example' }] },
    });
    await loadProfiles();
  }

  test('keeps the stored server outbound as it is and rebuilds the rest from the settings', async () => {
    await prepare();
    settings.update((record: Settings) => {
      record.params.mode = 'mixed';
      return record;
    });
    const reads = host.count('plugin:fs|read_dir');

    await regenerateProfile('p');

    const text = fileOf('p');
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(['name', 'login', 'config', 'host']);
    expect(JSON.stringify(file.config.outbounds)).toBe(
      JSON.stringify([storedServer, { tag: 'DIRECT', type: 'direct' }]),
    );
    expect(file.config.log).toEqual({ level: 'info' });
    expect(file.config.inbounds.map((inbound: { tag: string }) => inbound.tag)).toEqual([
      'tun-in',
      'proxy-in',
    ]);
    expect(text).toBe(JSON.stringify(file, null, 2));
    expect(host.count('plugin:fs|read_dir')).toBe(reads);
  });

  test('without an id it takes the current profile', async () => {
    await prepare();
    currentProfile.set('q');
    await regenerateProfile();
    expect(JSON.parse(fileOf('q')).config.route).toBeDefined();
    expect(JSON.parse(fileOf('p')).config.route).toBeUndefined();
  });

  test('an id that the list does not hold only writes the console message', async () => {
    await prepare();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls = host.calls.length;
    await regenerateProfile('gone');
    expect(error).toHaveBeenCalledWith('Не удалось найти текущую конфигурацию "gone"');
    expect(host.calls.length).toBe(calls);
  });

  test.each([
    ['an empty outbound list', { name: 'N', login: '', host: 'x', config: { outbounds: [] } }],
    ['no outbound list', { name: 'N', login: '', host: 'x', config: {} }],
    ['no config', { name: 'N', login: '', host: 'x' }],
  ])('a file with %s fails and is not rewritten', async (_name, file) => {
    putProfile('p', file);
    await loadProfiles();
    const before = fileOf('p');
    await expect(regenerateProfile('p')).rejects.toThrow();
    expect(fileOf('p')).toBe(before);
    expect(host.count('plugin:fs|write_text_file')).toBe(0);
  });

  test('all profiles, in list order, stopping at the first failure', async () => {
    putProfile('a', { name: 'A', login: '', ...server() });
    putProfile('broken', { name: 'B', login: '', host: 'x', config: { outbounds: [] } });
    putProfile('c', { name: 'C', login: '', ...server() });
    await loadProfiles();
    expect(Object.keys(get(profiles))).toEqual(['c', 'broken', 'a']);
    settings.update((record: Settings) => {
      record.params.process.processes = ['game.exe'];
      return record;
    });

    await expect(regenerateAllProfiles()).rejects.toThrow();

    expect(JSON.parse(fileOf('c')).config.route.rules[5].process_name).toEqual(['game.exe']);
    expect(JSON.parse(fileOf('a')).config.route).toBeUndefined();
  });

  test('a changed process list reaches every profile', async () => {
    const ids = [await createProfile(LINK), await createProfile(PLAIN_LINK)];
    settings.update((record: Settings) => {
      record.params.process = { whitelist: true, processes: ['browser.exe'] };
      return record;
    });
    await regenerateAllProfiles();
    for (const id of ids) {
      const route = JSON.parse(fileOf(id)).config.route;
      expect(route.final).toBe('DIRECT');
      expect(route.rules[5]).toEqual({ action: 'route', outbound: 'PROXY', process_name: ['browser.exe'] });
    }
  });
});
