// The bridge's calls, answers and events, and the wrappers' wire arguments, over an in-memory host.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deliverEvent, invoke, listen, setTransport, type HostCall } from './bridge';
import { exists, mkdir, readDir, readTextFile, remove, writeTextFile } from './fs';
import { MemoryHost } from './memoryHost';
import { createMenu, createTray } from './tray';
import { findWindow, getWindow } from './window';
import { check } from './updater';

let host: MemoryHost;

beforeEach(() => {
  host = new MemoryHost();
  setTransport(host.transport);
});

afterEach(() => {
  setTransport(undefined);
  vi.restoreAllMocks();
});

/** Lets pending answers and the handlers they start run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

describe('invoke', () => {
  test('sends {cmd, args} and resolves with the answer', async () => {
    host.commands.set('icmp_ping', (args) => (args.host === 'h' ? 42 : -1));
    host.commands.set('is_dev', () => false);
    await expect(invoke('icmp_ping', { host: 'h' })).resolves.toBe(42);
    await expect(invoke('is_dev')).resolves.toBe(false);
    expect(host.calls).toEqual([
      { cmd: 'icmp_ping', args: { host: 'h' } },
      { cmd: 'is_dev', args: {} },
    ]);
  });

  test('passes a rejection through unchanged', async () => {
    host.commands.set('start_vpn', () => {
      throw new Error('Already running');
    });
    await expect(invoke('start_vpn', { profile: 'p', logging: false })).rejects.toBe('Already running');
    await expect(invoke('plugin:window|destroy', { label: 'main' })).rejects.toBe(
      'Command plugin:window|destroy not allowed by ACL',
    );
  });

  test('answers through the promise when there is no bridge or the transport throws', async () => {
    setTransport(undefined);
    await expect(invoke('is_dev')).rejects.toBe('Host bridge is not available');
    setTransport(() => {
      throw new Error('broken');
    });
    await expect(invoke('is_dev')).rejects.toThrow('broken');
  });

  test('uses window.__ORVANE_IPC__ when no transport is set', async () => {
    setTransport(undefined);
    const seen: HostCall[] = [];
    (globalThis as { __ORVANE_IPC__?: unknown }).__ORVANE_IPC__ = async (call: HostCall) => {
      seen.push(call);
      return 'v1.0';
    };
    try {
      await expect(invoke('core_version')).resolves.toBe('v1.0');
      expect(seen).toEqual([{ cmd: 'core_version', args: {} }]);
    } finally {
      delete (globalThis as { __ORVANE_IPC__?: unknown }).__ORVANE_IPC__;
    }
  });
});

describe('listen', () => {
  test('delivers payloads to the handlers of that event, in order, until unlisten', async () => {
    const seen: string[] = [];
    const stopA = await listen<string>('log', (line) => seen.push(`a:${line}`));
    await listen<string>('log', (line) => seen.push(`b:${line}`));
    await listen('vpn_connected', () => seen.push('connected'));
    expect(host.listening.get('log')).toBe(2);

    deliverEvent({ event: 'log', payload: 'one' });
    (globalThis as { __ORVANE_EVENT__?: (event: unknown) => void }).__ORVANE_EVENT__?.({
      event: 'vpn_connected',
      payload: null,
    });
    await stopA();
    await stopA();
    deliverEvent({ event: 'log', payload: 'two' });
    deliverEvent({ event: 'vpn_disconnected', payload: null });

    expect(seen).toEqual(['a:one', 'b:one', 'connected', 'b:two']);
    expect(host.listening.get('log')).toBe(1);
  });

  test('a throwing handler does not keep the event from the others', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    await listen('evt', () => {
      throw new Error('handler failed');
    });
    await listen('evt', (payload) => seen.push(payload));
    deliverEvent({ event: 'evt', payload: 1 });
    expect(seen).toEqual([1]);
  });

  test('a failing asynchronous handler is reported on the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stop = await listen('evt3', async () => {
      throw new Error('later');
    });
    deliverEvent({ event: 'evt3', payload: null });
    await settle();
    await stop();
    expect(error).toHaveBeenCalledWith(new Error('later'));
  });

  test('a refused registration rejects and leaves no handler behind', async () => {
    host.failures.set('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    const handler = vi.fn();
    await expect(listen('evt2', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    deliverEvent({ event: 'evt2', payload: 1 });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('file access', () => {
  test('works relative to the application data directory', async () => {
    await mkdir('profiles/sub');
    await mkdir('profiles');
    await writeTextFile('profiles/a.json', 'текст');
    await expect(readTextFile('profiles/a.json')).resolves.toBe('текст');
    await expect(exists('profiles/a.json')).resolves.toBe(true);
    await expect(readDir('profiles')).resolves.toEqual([
      { name: 'a.json', isFile: true, isDirectory: false, isSymlink: false },
      { name: 'sub', isFile: false, isDirectory: true, isSymlink: false },
    ]);
    await remove('profiles/a.json');
    await expect(exists('profiles/a.json')).resolves.toBe(false);
    expect(
      host.calls
        .filter((call) => call.cmd.startsWith('plugin:fs|'))
        .every((call) => call.args.baseDir === 'AppData'),
    ).toBe(true);
  });

  test.each([
    ['reading a missing file', () => readTextFile('nope.txt'), 'No such file or directory (os error 2)'],
    ['listing a missing directory', () => readDir('profiles'), 'No such file or directory (os error 2)'],
    [
      'writing into a missing directory',
      () => writeTextFile('profiles/a.json', ''),
      'No such file or directory (os error 2)',
    ],
    [
      'a path that leaves the directory',
      () => readTextFile('../secret'),
      'Path leaves the application data directory',
    ],
    ['an absolute path', () => readTextFile('/etc/passwd'), 'Path leaves the application data directory'],
  ])('%s is refused with the host’s text', async (_name, call, message) => {
    await expect(call()).rejects.toBe(message);
  });
});

describe('window', () => {
  test('a lookup by label answers the window, or null when the host has none so labelled', async () => {
    host.commands.set('plugin:window|get_all_windows', () => ['main']);
    expect((await findWindow('main'))?.label).toBe('main');
    expect(await findWindow('other')).toBeNull();
    host.commands.set('plugin:window|get_all_windows', () => []);
    expect(await findWindow()).toBeNull();
  });

  test('a close that no handler prevents is carried out', async () => {
    host.commands.set('plugin:window|close', () => null);
    const main = getWindow('main');
    const stop = await main.onCloseRequested(() => {});
    deliverEvent({ event: 'window://close-requested', payload: { label: 'main' } });
    await settle();
    await stop();
    expect(host.calls.filter((call) => call.cmd === 'plugin:window|close')).toEqual([
      { cmd: 'plugin:window|close', args: { label: 'main' } },
    ]);
  });

  test('a prevented close, or one for another window, is not', async () => {
    host.commands.set('plugin:window|hide', () => null);
    const main = getWindow();
    const stop = await main.onCloseRequested(async (event) => {
      event.preventDefault();
      await main.hide();
    });
    deliverEvent({ event: 'window://close-requested', payload: { label: 'main' } });
    deliverEvent({ event: 'window://close-requested', payload: { label: 'other' } });
    await settle();
    await stop();
    expect(host.count('plugin:window|hide')).toBe(1);
    expect(host.count('plugin:window|close')).toBe(0);
  });
});

describe('tray and menu', () => {
  test('menu actions and clicks reach their own handlers; icons travel as numbers', async () => {
    host.commands.set('plugin:menu|new', () => 7);
    host.commands.set('plugin:tray|new', () => null);
    host.commands.set('plugin:tray|set_icon', () => null);
    const chosen: string[] = [];
    const menu = await createMenu([
      { text: 'Открыть', action: () => chosen.push('open') },
      { text: 'Закрыть', action: () => chosen.push('close') },
    ]);
    const clicks: string[] = [];
    const tray = await createTray({
      id: 'orvane_tray_icon',
      menu,
      onClick: (event) => clicks.push(event.button),
    });
    await tray.setIcon(new Uint8Array([137, 80, 78, 71]));

    const items = host.calls.find((call) => call.cmd === 'plugin:menu|new')?.args.items as { id: string }[];
    deliverEvent({ event: 'menu://item', payload: { id: items[1].id } });
    deliverEvent({
      event: 'tray://click',
      payload: { id: 'orvane_tray_icon', button: 'Left', buttonState: 'Up', kind: 'Click' },
    });
    deliverEvent({
      event: 'tray://click',
      payload: { id: 'another', button: 'Right', buttonState: 'Up', kind: 'Click' },
    });

    expect(chosen).toEqual(['close']);
    expect(clicks).toEqual(['Left']);
    expect(host.calls.find((call) => call.cmd === 'plugin:tray|new')?.args.menu).toBe(7);
    expect(host.calls.at(-1)).toEqual({
      cmd: 'plugin:tray|set_icon',
      args: { id: 'orvane_tray_icon', icon: [137, 80, 78, 71] },
    });
  });
});

describe('updater', () => {
  test('no update answers null', async () => {
    host.commands.set('plugin:updater|check', () => null);
    await expect(check()).resolves.toBeNull();
  });

  test('download progress arrives on the call’s own channel', async () => {
    host.commands.set('plugin:updater|check', () => ({ rid: 3, version: '1.1.0', currentVersion: '1.0.0' }));
    host.commands.set('plugin:updater|download_and_install', (args) => {
      const channel = String(args.channel);
      deliverEvent({ event: channel, payload: { event: 'Started', data: { contentLength: 10 } } });
      deliverEvent({ event: channel, payload: { event: 'Progress', data: { chunkLength: 10 } } });
      deliverEvent({ event: channel, payload: { event: 'Finished' } });
      return null;
    });
    const update = await check();
    const events: string[] = [];
    await update?.downloadAndInstall((event) => events.push(event.event));
    expect(update?.version).toBe('1.1.0');
    expect(events).toEqual(['Started', 'Progress', 'Finished']);
    expect([...host.listening.values()].every((count) => count === 0)).toBe(true);
  });
});
