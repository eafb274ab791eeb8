// The main screen's steps when shown, the collection of core output, the card's texts, the row menu
// and swipe recognition, against an in-memory host.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deliverEvent, setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import {
  appendLog,
  currentProfile,
  defaultSettings,
  logs,
  MAX_LOG_LINES,
  profiles,
  settings,
  settingsIdle,
  type ProfileEntry,
} from '$lib/stores';
import {
  cardTexts,
  canOpenLogsFolder,
  loginHostLine,
  openLogsFolder,
  profileMenu,
  showMainScreen,
} from './mainScreen';
import { swipeDirection } from './swipe';

const shown = vi.hoisted(() => ({ toasts: [] as [string, string][] }));

vi.mock('./toasts', () => ({
  toast: {
    error: (message: string) => shown.toasts.push(['error', message]),
    success: (message: string) => shown.toasts.push(['success', message]),
  },
}));

let host: MemoryHost;
let admin: boolean;
const screens: (() => Promise<void>)[] = [];

beforeEach(() => {
  host = new MemoryHost();
  admin = true;
  host.commands.set('is_adm', () => admin);
  shown.toasts = [];
  setTransport(host.transport);
  settings.set(defaultSettings());
  profiles.set({});
  currentProfile.set('');
  logs.set([]);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  // The bridge's handlers outlive a test: leave every screen shown, as the page would.
  for (const leave of screens.splice(0)) {
    await leave();
  }
  await settingsIdle();
  setTransport(undefined);
  vi.restoreAllMocks();
});

function putProfile(id: string, name: string, server: string, login = ''): void {
  host.makeDir('profiles');
  host.writeFile(
    `profiles/${id}.json`,
    JSON.stringify({ name, login, config: { outbounds: [{ server, tag: 'PROXY' }] } }, null, 2),
  );
}

/** Shows the screen; answers the paths visited and the function that leaves it. */
async function show() {
  const visited: string[] = [];
  let left = false;
  let stop: (() => Promise<void>) | undefined;
  await showMainScreen({
    navigate: async (path) => {
      visited.push(path);
    },
    left: () => left,
    listening: (unlisten) => (stop = unlisten),
  });
  const leave = async () => {
    left = true;
    await stop?.();
    stop = undefined;
  };
  screens.push(leave);
  return { visited, leave };
}

describe('showing the main screen', () => {
  test('loads the list, chooses the first profile without a saved one, collects output', async () => {
    putProfile('one', 'One', 'one.example');
    const { visited } = await show();
    expect(Object.keys(get(profiles))).toEqual(['one']);
    expect(get(currentProfile)).toBe('one');
    expect(visited).toEqual([]);
    deliverEvent({ event: 'log', payload: 'first line' });
    await vi.waitFor(() => expect(get(logs)).toEqual(['first line']));
  });

  test('the saved profile wins over the first one', async () => {
    putProfile('one', 'One', 'one.example');
    putProfile('two', 'Two', 'two.example');
    settings.set({ ...defaultSettings(), selected: 'one' });
    await show();
    expect(get(currentProfile)).toBe('one');
  });

  test('without administrator rights: to "/needAdmin" with the error toast', async () => {
    putProfile('one', 'One', 'one.example');
    admin = false;
    const { visited } = await show();
    expect(visited).toEqual(['/needAdmin']);
    expect(shown.toasts).toEqual([['error', 'Запустите приложение от имени администратора']]);
  });

  test('a failed load ends the steps: no profile chosen, no listening, no rights asked', async () => {
    await expect(show()).rejects.toBeDefined();
    expect(get(currentProfile)).toBe('');
    expect(host.listening.get('log') ?? 0).toBe(0);
    expect(host.count('is_adm')).toBe(0);
  });

  test('a bad profile file hides no other profile and stops no step', async () => {
    putProfile('one', 'One', 'one.example');
    host.writeFile('profiles/broken.json', '{"name": "Broken", ');
    host.commands.set('error', () => null);
    await show();
    expect(Object.keys(get(profiles))).toEqual(['one']);
    expect(get(currentProfile)).toBe('one');
    expect(host.listening.get('log')).toBe(1);
    expect(host.count('is_adm')).toBe(1);
    expect(shown.toasts).toEqual([['error', 'Не удалось прочитать профиль: broken.json']]);
  });

  test('shown and left three times, then a line: appended once', async () => {
    putProfile('one', 'One', 'one.example');
    for (let i = 0; i < 3; i++) {
      await (await show()).leave();
    }
    await show();
    deliverEvent({ event: 'log', payload: 'line' });
    await vi.waitFor(() => expect(get(logs)).toEqual(['line']));
    expect(host.listening.get('log')).toBe(1);
  });
});

describe('logs', () => {
  test('a 1001st line removes the oldest', () => {
    vi.useFakeTimers();
    for (let n = 1; n <= MAX_LOG_LINES + 1; n++) {
      appendLog(`line ${n}`);
    }
    vi.advanceTimersByTime(16);
    vi.useRealTimers();
    const lines = get(logs);
    expect(lines).toHaveLength(MAX_LOG_LINES);
    expect(lines[0]).toBe('line 2');
    expect(lines.at(-1)).toBe(`line ${MAX_LOG_LINES + 1}`);
  });

  test.each([
    ['windows', true],
    ['linux', true],
    ['macos', true],
    ['android', false],
    ['', false],
  ])('platform %j offers the logs folder: %s', (platform, offered) => {
    expect(canOpenLogsFolder(platform)).toBe(offered);
  });
});

describe('opening the logs folder', () => {
  test('asks the folder and opens it', async () => {
    host.commands.set('logs_dir', () => '/data/logs');
    host.commands.set('plugin:opener|open_path', () => null);
    await openLogsFolder();
    expect(host.calls.find((call) => call.cmd === 'plugin:opener|open_path')?.args).toEqual({
      path: '/data/logs',
    });
    expect(shown.toasts).toEqual([]);
  });

  test('a desktop with no application for folders: said in a toast and in the application log', async () => {
    const refusal = 'Failed to open file:///data/logs: No application is registered as handling this file';
    host.commands.set('logs_dir', () => '/data/logs');
    host.failures.set('plugin:opener|open_path', refusal);
    await openLogsFolder();
    expect(shown.toasts).toEqual([['error', `Не удалось открыть папку с логами: ${refusal}`]]);
    const logged = host.calls.filter((call) => call.cmd === 'error').map((call) => call.args.message);
    expect(logged).toEqual([`[error][fe] не удалось открыть папку с логами ${refusal}`]);
  });
});

describe('card texts', () => {
  const entries: Record<string, ProfileEntry> = {
    a: { id: 'a', name: 'Home', host: 'h.example', login: 'ann' },
    b: { id: 'b', name: 'Work [bob_7]', host: 'w.example', login: '' },
    c: { id: 'c', name: '', host: 'c.example', login: '' },
    d: { id: 'd', name: 'vless://x#100%', host: 'd.example', login: '' },
  };
  const before = { name: 'x', login: 'old', host: 'old.example' };

  test.each([
    ['an entry with a login', 'a', { name: 'Home', login: 'ann', host: 'h.example' }, 'ann / h.example'],
    ['a login from the name', 'b', { name: 'Work [bob_7]', login: 'bob_7', host: 'w.example' }, null],
    ['an empty name', 'c', { name: 'не выбрано', login: '', host: 'c.example' }, 'c.example'],
    ['a name like a broken link', 'd', { name: 'vless://x#100%', login: '', host: 'd.example' }, 'd.example'],
    ['a deleted profile keeps login and host', 'gone', { ...before, name: 'не выбрано' }, null],
    ['no profile', '', { ...before, name: 'не выбрано' }, null],
  ])('%s', (_name, id, texts, line) => {
    const result = cardTexts(entries, id, before);
    expect(result).toEqual(texts);
    if (line !== null) {
      expect(loginHostLine(result)).toBe(line);
    }
  });

  test('with nothing loaded: "не выбрано" and an empty second line', () => {
    const result = cardTexts({}, '', { name: '', login: '', host: '' });
    expect([result.name, loginHostLine(result)]).toEqual(['не выбрано', '']);
  });
});

describe('row menu', () => {
  async function settle() {
    for (let i = 0; i < 20; i++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }

  test('five items in order; rename opens the dialog', () => {
    const rename = vi.fn();
    const items = profileMenu({ id: 'a', name: 'A', host: 'h', login: '' }, rename);
    expect(items.map((item) => [item.name, item.title ?? null])).toEqual([
      ['rename', 'Переименовать'],
      ['hr', null],
      ['', 'Пересохранить'],
      ['hr', null],
      ['delete', 'Удалить'],
    ]);
    items[0].onClick?.();
    expect(rename).toHaveBeenCalledOnce();
  });

  test('"Пересохранить" on another row re-saves the current profile', async () => {
    putProfile('one', 'One', 'one.example');
    putProfile('two', 'Two', 'two.example');
    await show();
    currentProfile.set('one');
    const before = host.readFile('profiles/two.json');
    profileMenu(get(profiles).two, () => {})[2].onClick?.();
    await settle();
    expect(JSON.parse(host.readFile('profiles/one.json')).config.inbounds).toBeDefined();
    expect(host.readFile('profiles/two.json')).toBe(before);
    expect(shown.toasts).toEqual([['success', 'Конфигурация пересохранена']]);
  });

  test('"Удалить" removes that row\'s profile without asking; the selection stays', async () => {
    putProfile('one', 'One', 'one.example');
    putProfile('two', 'Two', 'two.example');
    await show();
    currentProfile.set('two');
    profileMenu(get(profiles).two, () => {})[4].onClick?.();
    await settle();
    expect(host.hasPath('profiles/two.json')).toBe(false);
    expect(Object.keys(get(profiles))).toEqual(['one']);
    expect(get(currentProfile)).toBe('two');
  });
});

describe('swipes', () => {
  test.each([
    [60, 0, 100, 'right'],
    [-60, 10, 100, 'left'],
    [0, -80, 100, 'top'],
    [20, 80, 100, 'bottom'],
    [50, 0, 100, null],
    [60, 0, 300, null],
    [60, 35, 100, null],
    [60, 30, 100, 'right'],
    [0, 0, 10, null],
  ])('dx %d, dy %d in %d ms: %s', (dx, dy, elapsed, direction) => {
    expect(swipeDirection(dx, dy, elapsed)).toBe(direction);
  });
});
