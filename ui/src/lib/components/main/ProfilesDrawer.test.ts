// @vitest-environment happy-dom
// The profile list as the user works it: choosing a row, its context menu, the rename dialog and
// adding a server from a share link.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { loadProfiles } from '$lib/profiles';
import { currentProfile, defaultSettings, menuItems, profiles, settings, settingsIdle } from '$lib/stores';
import ProfilesDrawer from './ProfilesDrawer.svelte';

const shown = vi.hoisted(() => ({ toasts: [] as [string, string][] }));

vi.mock('$lib/toasts', () => ({
  toast: {
    error: (message: string) => shown.toasts.push(['error', message]),
    success: (message: string) => shown.toasts.push(['success', message]),
  },
}));

const LINK = 'trojan://pw@new.example:8443#New%20server';

let host: MemoryHost;
let drawer: ReturnType<typeof mount> | undefined;
let closed: number;

beforeEach(async () => {
  host = new MemoryHost();
  setTransport(host.transport);
  shown.toasts = [];
  settings.set(defaultSettings());
  currentProfile.set('');
  menuItems.set([]);
  host.makeDir('profiles');
  for (const [id, name] of [
    ['one', 'One'],
    ['two', 'Two'],
  ]) {
    host.writeFile(
      `profiles/${id}.json`,
      JSON.stringify({ name, login: '', config: { outbounds: [{ server: `${id}.example` }] } }, null, 2),
    );
  }
  await loadProfiles();
  closed = 0;
  drawer = mount(ProfilesDrawer, {
    target: document.body,
    props: { open: true, onClose: () => (closed += 1) },
  });
  flushSync();
});

afterEach(async () => {
  if (drawer) {
    unmount(drawer);
  }
  document.body.innerHTML = '';
  await settingsIdle();
  setTransport(undefined);
});

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  flushSync();
}

const rows = () => [...document.querySelectorAll<HTMLLabelElement>('label.with-context')];
const radio = (id: string) => document.querySelector<HTMLInputElement>(`#profile-${id}`)!;
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;

describe('profile rows', () => {
  test('one row per profile in the store order; the current one is checked; a choice is stored', () => {
    const ids = Object.keys(get(profiles));
    expect(rows().map((row) => row.getAttribute('for'))).toEqual(ids.map((id) => `profile-${id}`));
    currentProfile.set('two');
    flushSync();
    expect([radio('one').checked, radio('two').checked]).toEqual([false, true]);
    radio('one').click();
    flushSync();
    expect(get(currentProfile)).toBe('one');
  });

  test('the right button’s release lets the row act on nothing', () => {
    // The web view activates a label on any button's click; the window test shows the whole of it.
    const event = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 2 });
    rows()[1].querySelector('span')!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  test('a right click fills the menu; "Переименовать" on a row edits that row only', async () => {
    const row = rows().find((label) => label.getAttribute('for') === 'profile-two')!;
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const items = get(menuItems);
    expect(items.map((item) => item.title ?? 'hr')).toEqual([
      'Переименовать',
      'hr',
      'Пересохранить',
      'hr',
      'Удалить',
    ]);
    items[0].onClick?.();
    flushSync();
    const field = row.parentElement!.querySelector<HTMLInputElement>('dialog input[type=text]')!;
    expect(field.value).toBe('Two');
    expect(document.activeElement).toBe(field);
    field.value = 'Zwei';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    row.parentElement!.querySelectorAll<HTMLButtonElement>('dialog button').forEach((b) => {
      if (b.textContent?.trim() === 'Сохранить') b.click();
    });
    await settle();
    expect(JSON.parse(host.readFile('profiles/two.json')).name).toBe('Zwei');
    expect(JSON.parse(host.readFile('profiles/one.json')).name).toBe('One');
    expect(get(profiles).two.name).toBe('Zwei');
  });
});

describe('adding a server', () => {
  const link = () => document.querySelector<HTMLTextAreaElement>('textarea')!;
  // The add-server panel comes last; the rows' rename dialogs hold text fields too.
  const name = () =>
    [...document.querySelectorAll('section')].at(-1)!.querySelector<HTMLInputElement>('input[type=text]')!;

  function type(field: HTMLInputElement | HTMLTextAreaElement, text: string, change = false) {
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    if (change) {
      field.dispatchEvent(new Event('change', { bubbles: true }));
    }
    flushSync();
  }

  test('the name comes from the link when empty; adding selects it, clears the form and closes', async () => {
    button('Добавить сервер').click();
    type(link(), LINK, true);
    expect(name().value).toBe('New server');
    const add = [...document.querySelectorAll<HTMLButtonElement>('button')].filter(
      (b) => b.textContent?.trim() === 'Добавить сервер',
    );
    add.at(-1)!.click();
    await settle();
    const added = Object.values(get(profiles)).find((entry) => entry.name === 'New server');
    expect(added).toBeDefined();
    expect(get(currentProfile)).toBe(added!.id);
    expect([link().value, name().value]).toEqual(['', '']);
    expect(shown.toasts).toEqual([['success', 'Конфигурация добавлена']]);
    expect(closed).toBe(1);
  });

  test('a typed name is kept; a link that cannot be used keeps the form and says why', async () => {
    type(name(), 'Mine');
    type(link(), LINK, true);
    expect(name().value).toBe('Mine');
    type(link(), 'nonsense://x', true);
    const add = [...document.querySelectorAll<HTMLButtonElement>('button')].filter(
      (b) => b.textContent?.trim() === 'Добавить сервер',
    );
    add.at(-1)!.click();
    await settle();
    expect([link().value, name().value]).toEqual(['nonsense://x', 'Mine']);
    expect(shown.toasts).toEqual([['error', 'Не удалось добавить сервер: Unsupported link type']]);
    expect(closed).toBe(0);
  });
});
