// @vitest-environment happy-dom
// The settings screen as mounted: versions, the bottom bar's states, fields that store what the user
// typed, hidden rows keeping their values, and the process picker.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { defaultSettings, isConnected, loadSettings, profiles, settings, settingsIdle } from '$lib/stores';
import SettingsScreen from './SettingsScreen.svelte';

let host: MemoryHost;
let screen: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  host = new MemoryHost();
  host.commands.set('plugin:app|version', () => '1.4.2');
  host.commands.set('core_version', () => '1.11.5');
  host.commands.set('list_processes', () => [
    { pid: 1, name: 'Browser', exe: 'browser.exe' },
    { pid: 2, name: 'Game', exe: 'game.exe' },
  ]);
  setTransport(host.transport);
  const record = defaultSettings();
  record.params.process.processes = ['old.exe'];
  settings.set(record);
  profiles.set({});
  isConnected.set(false);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(async () => {
  if (screen) {
    unmount(screen);
    screen = undefined;
  }
  document.body.innerHTML = '';
  await settingsIdle();
  setTransport(undefined);
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  flushSync();
};

async function open() {
  screen = mount(SettingsScreen, { target: document.body, props: { reconnect: async () => {} } });
  flushSync();
  await settle();
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const text = () => document.body.textContent ?? '';
const bar = () => ({
  reset: $('[data-action="reset"]') !== null,
  back: $('[data-action="back"]') !== null,
});

function setValue(element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  element.value = value;
  element.dispatchEvent(
    new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }),
  );
  flushSync();
}

function toggle(id: string) {
  $<HTMLInputElement>(`#${id}`)!.click();
  flushSync();
}

function selectWithLegend(legend: string): HTMLSelectElement {
  const fieldset = [...document.querySelectorAll('fieldset')].find(
    (element) => element.querySelector(':scope > legend')?.textContent?.trim() === legend,
  );
  return fieldset!.querySelector('select, input, textarea') as HTMLSelectElement;
}

async function save() {
  $<HTMLButtonElement>('[data-action="save"]')!.click();
  await settle();
}

describe('SettingsScreen', () => {
  test('shows both versions and the stored values', async () => {
    await open();
    expect($('[data-version="core"]')!.textContent).toBe('Версия ядра: 1.11.5');
    expect($('[data-version="app"]')!.textContent!.trim()).toBe('v1.4.2');
    expect(host.calls.map((call) => call.cmd)).toEqual(['plugin:app|version', 'core_version']);
    expect($<HTMLTextAreaElement>('textarea')!.value).toBe('old.exe');
    expect(selectWithLegend('Режим работы приложения').value).toBe('tun');
    expect(bar()).toEqual({ reset: false, back: false });
  });

  test('a failed core version leaves its text empty', async () => {
    host.failures.set('core_version', 'Failed to run core');
    await open();
    expect($('[data-version="core"]')!.textContent).toBe('Версия ядра: ');
  });

  test('an edit shows reset; restoring the value hides it; reset restores the stored record', async () => {
    await open();
    toggle('processWhitelistMode');
    expect(text()).toContain('Проксировать процессы');
    expect(bar()).toEqual({ reset: true, back: false });
    toggle('processWhitelistMode');
    expect(bar().reset).toBe(false);

    setValue($<HTMLTextAreaElement>('textarea')!, 'a.exe\nb.exe');
    expect(bar().reset).toBe(true);
    $<HTMLButtonElement>('[data-action="reset"]')!.click();
    flushSync();
    expect($<HTMLTextAreaElement>('textarea')!.value).toBe('old.exe');
    expect(bar().reset).toBe(false);
    expect(get(settings).params.process.processes).toEqual(['old.exe']);
  });

  test('Save stores the typed values; the bar shows the back link until the next edit', async () => {
    await open();
    setValue($<HTMLTextAreaElement>('textarea')!, ' spaced.exe \n\n   \ngame.exe');
    setValue(selectWithLegend('Режим работы приложения'), 'mixed');
    setValue(selectWithLegend('Порт прокси-сервера') as unknown as HTMLInputElement, '');
    setValue(selectWithLegend('MTU') as unknown as HTMLInputElement, '');
    expect(get(settings).params.mode).toBe('tun');

    await save();

    const params = get(settings).params;
    expect(params.process.processes).toEqual([' spaced.exe ', 'game.exe']);
    expect(params.mode).toBe('mixed');
    expect(params.proxy.port).toBeNull();
    expect(params.mtu).toBeNull();
    expect(bar()).toEqual({ reset: false, back: true });
    expect($('[data-action="back"]')!.getAttribute('href')).toBe('/');

    toggle('logging');
    expect(bar()).toEqual({ reset: true, back: false });
  });

  test('an edit made while Save awaits the reconnect stays unsaved', async () => {
    let finishReconnect = () => {};
    isConnected.set(true);
    screen = mount(SettingsScreen, {
      target: document.body,
      props: { reconnect: () => new Promise<void>((resolve) => (finishReconnect = resolve)) },
    });
    flushSync();
    await settle();
    toggle('killSwitch');
    await save();
    toggle('logging');
    finishReconnect();
    await settle();

    expect(get(settings).params.killswitch).toBe(true);
    expect(get(settings).params.logging).toBe(false);
    expect(bar()).toEqual({ reset: true, back: false });
    $<HTMLButtonElement>('[data-action="reset"]')!.click();
    flushSync();
    expect($<HTMLInputElement>('#logging')!.checked).toBe(false);
    expect($<HTMLInputElement>('#killSwitch')!.checked).toBe(true);
  });

  test('a hand-edited settings file with members of the wrong kind opens, edits and saves', async () => {
    const record: any = structuredClone(defaultSettings());
    record.selected = 'p1';
    record.params.process = null;
    record.params.proxy = null;
    host.writeFile('configuration.dat', JSON.stringify(record));
    host.commands.set('warn', () => null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await loadSettings();
    await open();

    expect(text()).toContain('Пропускать процессы');
    setValue($<HTMLTextAreaElement>('textarea')!, 'game.exe');
    setValue(selectWithLegend('Режим работы приложения'), 'proxy');
    expect(selectWithLegend('Адрес прокси-сервера').value).toBe('127.0.0.1');
    await save();

    expect(get(settings).params.process).toEqual({ whitelist: false, processes: ['game.exe'] });
    expect(get(settings).params.proxy).toEqual(defaultSettings().params.proxy);
    await settingsIdle();
    const written = JSON.parse(host.readFile('configuration.dat'));
    expect(written.params.process).toEqual({ whitelist: false, processes: ['game.exe'] });
    expect(written.params.mode).toBe('proxy');
  });

  test('hidden rows keep their values and Save stores them', async () => {
    await open();
    setValue(selectWithLegend('Режим работы приложения'), 'mixed');
    setValue(selectWithLegend('Тип прокси-сервера'), 'http');
    expect($('#useAsSystemProxy')).not.toBeNull();
    toggle('killSwitch');
    setValue(selectWithLegend('Тип прокси-сервера'), 'socks');
    expect($('#useAsSystemProxy')).toBeNull();
    setValue(selectWithLegend('Режим работы приложения'), 'proxy');
    expect($('#killSwitch')).toBeNull();
    expect(text()).not.toContain('Настройки TUN');

    await save();

    expect(get(settings).params.killswitch).toBe(true);
    expect(get(settings).params.proxy.useAsSystemProxy).toBe(true);
    expect(get(settings).params.mtu).toBe(1500);
  });

  test('the process picker loads once per visit and appends the choice, repeats included', async () => {
    await open();
    const add = [...document.querySelectorAll('button')].find(
      (b) => b.textContent?.trim() === 'Добавить процессы',
    )!;
    add.click();
    await settle();
    expect(host.count('list_processes')).toBe(1);
    const option = [...document.querySelectorAll<HTMLElement>('#processList li')].find((li) =>
      li.textContent?.includes('browser.exe'),
    );
    expect(option).toBeDefined();
    option!.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    option!.click();
    flushSync();
    $<HTMLButtonElement>('[data-picker="save"]')!.click();
    flushSync();
    expect($<HTMLTextAreaElement>('textarea')!.value).toBe('old.exe\nbrowser.exe');

    add.click();
    await settle();
    expect(host.count('list_processes')).toBe(1);
  });

  test('a chosen entry stays in the list and a click there takes it out again', async () => {
    await open();
    [...document.querySelectorAll('button')]
      .find((b) => b.textContent?.trim() === 'Добавить процессы')!
      .click();
    await settle();
    const entry = (name: string) =>
      [...document.querySelectorAll<HTMLElement>('#processList ul.options > li')].find(
        (li) => li.textContent?.trim() === name,
      );
    const chips = () =>
      [...document.querySelectorAll('#processList ul.selected > li')].map((li) => li.textContent?.trim());
    entry('game.exe')!.click();
    entry('browser.exe')!.click();
    flushSync();
    expect(chips()).toEqual(['game.exe', 'browser.exe']);
    expect(entry('game.exe')!.getAttribute('aria-selected')).toBe('true');

    entry('game.exe')!.click();
    flushSync();
    expect(chips()).toEqual(['browser.exe']);
    $<HTMLButtonElement>('[data-picker="save"]')!.click();
    flushSync();
    expect($<HTMLTextAreaElement>('textarea')!.value).toBe('old.exe\nbrowser.exe');
  });

  test('a failed process fetch keeps the waiting text until a reload succeeds', async () => {
    host.failures.set('list_processes', 'Access is denied. (os error 5)');
    await open();
    const add = [...document.querySelectorAll('button')].find(
      (b) => b.textContent?.trim() === 'Добавить процессы',
    )!;
    add.click();
    await settle();
    expect($('[data-picker="loading"]')!.textContent).toBe('Загружаем процессы...');
    host.failures.delete('list_processes');
    $<HTMLButtonElement>('[aria-label="Перезагрузить список процессов"]')!.click();
    await settle();
    expect($('[data-picker="loading"]')).toBeNull();
    expect(host.count('list_processes')).toBe(2);
  });

  test('a stored value that matches no option is kept through Save', async () => {
    settings.update((record) => ({ ...record, theme: 'sepia' }));
    await open();
    await save();
    expect(get(settings).theme).toBe('sepia');
  });

  test('the version button checks for updates', async () => {
    host.commands.set('plugin:updater|check', () => null);
    await open();
    $<HTMLButtonElement>('[data-version="app"]')!.click();
    await settle();
    expect(console.log).toHaveBeenCalledWith('проверка обновлений');
    expect(host.count('plugin:updater|check')).toBe(1);
  });
});
