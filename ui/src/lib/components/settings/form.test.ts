// The settings screen's logic against an in-memory host: the Save sequence with its failure paths, the
// process text, and the process picker's data.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { createProfile } from '$lib/profiles';
import {
  currentProfile,
  defaultSettings,
  isConnected,
  profiles,
  settings,
  settingsIdle,
  type Settings,
} from '$lib/stores';
import { toast } from '$lib/toasts';
import {
  appendProcesses,
  deepEqual,
  loadProcesses,
  newProcessPicker,
  offeredNames,
  parseProcessText,
  saveSettingsForm,
  syncProcesses,
} from './form';

const LINK = 'vless://b831381d-6324-4d53-ad4f-8cda48b30811@srv.example:443?sni=s.example&pbk=K#Home';
const PLAIN_LINK = 'trojan://pw@other.example:8443#Plain';

let host: MemoryHost;

beforeEach(() => {
  host = new MemoryHost();
  setTransport(host.transport);
  settings.set(defaultSettings());
  profiles.set({});
  currentProfile.set('');
  isConnected.set(false);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(async () => {
  await settingsIdle();
  setTransport(undefined);
  vi.restoreAllMocks();
});

function configOf(id: string) {
  return JSON.parse(host.readFile(`profiles/${id}.json`)).config;
}

function proxyForm(): Settings {
  const form = defaultSettings();
  form.params.mode = 'proxy';
  form.params.process = { whitelist: true, processes: ['browser.exe'] };
  return form;
}

describe('Save', () => {
  test('stores a copy of the form and regenerates every profile; not connected: the toast', async () => {
    const ids = [await createProfile(LINK), await createProfile(PLAIN_LINK)];
    const success = vi.spyOn(toast, 'success');
    const reconnect = vi.fn(async () => {});
    const form = proxyForm();

    await saveSettingsForm(form, reconnect);

    expect(get(settings)).toEqual(form);
    expect(get(settings)).not.toBe(form);
    for (const id of ids) {
      const config = configOf(id);
      expect(config.inbounds.map((inbound: { type: string }) => inbound.type)).not.toContain('tun');
      expect(config.route.rules[5].process_name).toEqual(['browser.exe']);
      expect(config.outbounds[0].tag).toBe('PROXY');
    }
    expect(reconnect).not.toHaveBeenCalled();
    expect(success).toHaveBeenCalledWith('Настройки сохранены');
  });

  test('while connected: reconnects after the profiles are written, no toast', async () => {
    const id = await createProfile(LINK);
    isConnected.set(true);
    const success = vi.spyOn(toast, 'success');
    let seenAtReconnect: unknown;
    const reconnect = vi.fn(async () => {
      seenAtReconnect = configOf(id).route.rules[5]?.process_name;
    });

    await saveSettingsForm(proxyForm(), reconnect);

    expect(reconnect).toHaveBeenCalledTimes(1);
    expect(seenAtReconnect).toEqual(['browser.exe']);
    expect(success).not.toHaveBeenCalled();
  });

  test("while connected, the connection's reconnect restarts the current profile with the saved logs setting", async () => {
    const id = await createProfile(LINK);
    currentProfile.set(id);
    isConnected.set(true);
    host.commands.set('stop_vpn', () => null);
    host.commands.set('start_vpn', () => null);
    const form = defaultSettings();
    form.params.logging = true;

    await saveSettingsForm(form);

    const control = host.calls.filter((call) => call.cmd.endsWith('_vpn'));
    expect(control.map((call) => [call.cmd, call.args])).toEqual([
      ['stop_vpn', {}],
      ['start_vpn', { profile: id, logging: true }],
    ]);
  });

  test('a form with no change still regenerates every profile', async () => {
    const id = await createProfile(LINK);
    host.writeFile(`profiles/${id}.json`, JSON.stringify({ name: 'n', login: '', config: server() }));
    await saveSettingsForm(get(settings), vi.fn());
    expect(configOf(id).inbounds).toBeDefined();
  });

  test('an unreadable profile stops the Save: settings stored, no reconnect, no toast', async () => {
    const good = await createProfile(LINK);
    await createProfile(PLAIN_LINK);
    const [first, second] = Object.keys(get(profiles));
    const broken = first === good ? second : first;
    host.writeFile(`profiles/${broken}.json`, '{ not json');
    isConnected.set(true);
    const success = vi.spyOn(toast, 'success');
    const reconnect = vi.fn(async () => {});

    await expect(saveSettingsForm(proxyForm(), reconnect)).rejects.toThrow();

    expect(get(settings).params.mode).toBe('proxy');
    expect(reconnect).not.toHaveBeenCalled();
    expect(success).not.toHaveBeenCalled();
  });

  test('a failed reconnect fails the Save', async () => {
    isConnected.set(true);
    await expect(
      saveSettingsForm(defaultSettings(), async () => {
        throw new Error('stop failed');
      }),
    ).rejects.toThrow('stop failed');
  });
});

function server() {
  return { outbounds: [{ type: 'vless', tag: 'PROXY', server: 'h.example' }] };
}

describe('process text', () => {
  test.each([
    ['', []],
    ['a.exe', ['a.exe']],
    ['a.exe\n\n   \nb.exe', ['a.exe', 'b.exe']],
    ['  spaced.exe \nb.exe', ['  spaced.exe ', 'b.exe']],
    ['a.exe\r\nb.exe\r\n', ['a.exe', 'b.exe']],
  ])('%j gives %j', (text, list) => {
    expect(parseProcessText(text)).toEqual(list);
  });

  test('the list is put into the form only when it differs', () => {
    const form = defaultSettings();
    const list = ['a.exe'];
    form.params.process.processes = list;
    syncProcesses(form, 'a.exe\n');
    expect(form.params.process.processes).toBe(list);
    syncProcesses(form, 'a.exe\nb.exe');
    expect(form.params.process.processes).toEqual(['a.exe', 'b.exe']);
  });

  test.each([
    ['', ['a.exe', 'b.exe'], 'a.exe\nb.exe'],
    ['x.exe', ['x.exe'], 'x.exe\nx.exe'],
    ['x.exe', [], 'x.exe'],
  ])('%j with %j appended gives %j', (text, chosen, result) => {
    expect(appendProcesses(text, chosen)).toBe(result);
  });
});

describe('deepEqual', () => {
  test.each([
    [{ a: [1, 2], b: { c: null } }, { b: { c: null }, a: [1, 2] }, true],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [] }, { a: {} }, false],
    [{ a: null }, { a: 0 }, false],
    [{ a: NaN }, { a: NaN }, true],
  ])('%j and %j: %s', (a, b, equal) => {
    expect(deepEqual(a, b)).toBe(equal);
  });
});

describe('process picker', () => {
  const records = [
    { pid: 4, name: 'Browser', exe: 'browser.exe' },
    { pid: 9, name: 'Game', exe: 'game.exe' },
    { pid: 12, name: 'Browser', exe: 'browser.exe' },
  ];

  test('offers one entry per record by executable name, in the order received', async () => {
    host.commands.set('list_processes', () => records);
    const picker = newProcessPicker();
    const loading = loadProcesses(picker);
    expect(picker.loading).toBe(true);
    await loading;
    expect(picker.loading).toBe(false);
    expect(picker.data).toEqual(records);
    expect(picker.items).toEqual(records.map((r) => ({ name: r.exe, value: r.exe })));
    expect(offeredNames(picker.items)).toEqual(['browser.exe', 'game.exe']);
  });

  test('a failed fetch keeps the picker loading; a reload recovers', async () => {
    host.failures.set('list_processes', 'Access is denied. (os error 5)');
    const picker = newProcessPicker();
    await expect(loadProcesses(picker)).rejects.toBe('Access is denied. (os error 5)');
    expect(picker.loading).toBe(true);
    expect(picker.items).toEqual([]);

    host.failures.delete('list_processes');
    host.commands.set('list_processes', () => records.slice(1, 2));
    await loadProcesses(picker);
    expect(picker.loading).toBe(false);
    expect(picker.items).toEqual([{ name: 'game.exe', value: 'game.exe' }]);
  });
});
