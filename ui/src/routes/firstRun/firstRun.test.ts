// @vitest-environment happy-dom
// The welcome page: the link check on typing and on "Продолжить", and the first profile it creates.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { currentProfile, profiles, settingsIdle } from '$lib/stores';
import FirstRunPage from './+page.svelte';

const navigation = vi.hoisted(() => ({ visited: [] as string[] }));
vi.mock('$app/navigation', () => ({
  goto: async (path: string) => {
    navigation.visited.push(path);
  },
}));

const LINK = 'trojan://pw@other.example:8443#Plain';

let host: MemoryHost;
let page: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  host = new MemoryHost();
  host.commands.set('plugin:opener|open_url', () => null);
  setTransport(host.transport);
  navigation.visited.length = 0;
  profiles.set({});
  currentProfile.set('');
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  page = mount(FirstRunPage, { target: document.body });
  flushSync();
});

afterEach(async () => {
  if (page) {
    unmount(page);
  }
  document.body.innerHTML = '';
  await settingsIdle();
  setTransport(undefined);
  vi.restoreAllMocks();
});

const field = () => document.querySelector<HTMLInputElement>('input')!;
const button = () =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Продолжить')!;
const errorShown = () => document.body.textContent?.includes('Неподдерживаемый тип ссылки') ?? false;

async function settle(): Promise<void> {
  for (let turn = 0; turn < 30; turn++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  flushSync();
}

function type(text: string, how: 'keyup' | 'change') {
  field().value = text;
  field().dispatchEvent(new Event('input', { bubbles: true }));
  field().dispatchEvent(new Event(how, { bubbles: true }));
  flushSync();
}

describe('FirstRunPage', () => {
  test('starts with an empty field, no error and "Продолжить" enabled; a click on it then refuses', async () => {
    expect(document.querySelector('h1')?.textContent).toContain('Добро пожаловать!');
    expect(field().value).toBe('');
    expect(field().placeholder).toBe('vless://...');
    expect(errorShown()).toBe(false);
    expect(button().disabled).toBe(false);

    button().click();
    await settle();
    expect(errorShown()).toBe(true);
    expect(button().disabled).toBe(true);
    expect(host.calls).toEqual([]);
  });

  test.each(['keyup', 'change'] as const)('the check follows the text at every %s', (how) => {
    type('http://x', how);
    expect(errorShown()).toBe(true);
    expect(button().disabled).toBe(true);
    type('vless://', how);
    expect(errorShown()).toBe(true);
    type('vless://ab', how);
    expect(errorShown()).toBe(false);
    expect(button().disabled).toBe(false);
  });

  test('a valid link becomes the current profile and the main screen is shown', async () => {
    type(LINK, 'keyup');
    button().click();
    await settle();
    const files = host.list('profiles');
    expect(files).toHaveLength(1);
    const id = files[0].replace(/\.json$/, '');
    expect(get(currentProfile)).toBe(id);
    expect(JSON.parse(host.readFile('profiles/' + files[0])).name).toBe('Plain');
    expect(navigation.visited).toEqual(['/']);
  });

  test('a link pasted with the mouse after a partial one proceeds with one click', async () => {
    type('vl', 'keyup');
    expect(button().disabled).toBe(true);
    // A middle click or the context menu's paste: an input, with no key release and no change yet.
    field().value = LINK;
    field().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(button().disabled).toBe(false);
    button().click();
    await settle();
    expect(host.list('profiles')).toHaveLength(1);
    expect(navigation.visited).toEqual(['/']);
  });

  test('a supported link that does not parse: no message, no navigation, the button stays enabled', async () => {
    type('ss://ab', 'keyup');
    button().click();
    await settle();
    expect(errorShown()).toBe(false);
    expect(button().disabled).toBe(false);
    expect(field().value).toBe('ss://ab');
    expect(navigation.visited).toEqual([]);
    expect(host.hasPath('profiles')).toBe(false);
  });

  test('the bot link opens outside the window', async () => {
    const link = document.querySelector<HTMLAnchorElement>('a')!;
    expect(link.textContent).toMatch(/^@/);
    link.click();
    await settle();
    expect(host.calls.map((call) => call.cmd)).toEqual(['plugin:opener|open_url']);
    expect(host.calls[0].args.url).toBe(link.getAttribute('href'));
  });
});
