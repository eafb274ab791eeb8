// The update flow against an in-memory host: who checks, what a check shows, the download's progress in
// the stores, and how failed checks, downloads, installs and restarts end.
import { useToasterStore } from 'svelte-french-toast';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deliverEvent, setTransport } from '$lib/host';
import type { DownloadEvent } from '$lib/host/updater';
import { MemoryHost } from '$lib/host/memoryHost';
import { updateDownloaded, updateFailure, updateLen } from '$lib/stores';
import { toast } from '$lib/toasts';
import { autoCheckForUpdates, checkForUpdates, isInstalling, percentText, UPDATE_ROUTE } from './updates';

const navigation = vi.hoisted(() => ({ visited: [] as string[], fail: false }));
vi.mock('$app/navigation', () => ({
  goto: async (path: string) => {
    if (navigation.fail) {
      throw new Error('navigation failed');
    }
    navigation.visited.push(path);
  },
}));

const UPDATE = { rid: 7, version: '0.12.0', currentVersion: '0.11.0', date: '2026-12-01', body: 'notes' };
const INSTALL_REFUSED =
  'Installing updates is not supported on this platform: the update 0.12.0 was verified but not installed';

let host: MemoryHost;
/** What the host's check answers; null: no newer release. */
let available: typeof UPDATE | null;
/** The progress messages the host's download-and-install sends before it answers. */
let progress: DownloadEvent[];
/** Order of the steps that matter: navigation, download, restart. */
let steps: string[];

beforeEach(() => {
  host = new MemoryHost();
  available = null;
  progress = [];
  steps = [];
  navigation.visited.length = 0;
  navigation.fail = false;
  host.commands.set('is_adm', () => true);
  host.commands.set('is_dev', () => false);
  host.commands.set('error', () => null);
  host.commands.set('plugin:updater|check', () => available);
  host.commands.set('plugin:updater|download_and_install', (args) => {
    steps.push(`download ${String(args.rid)} after ${navigation.visited.join(',')}`);
    for (const payload of progress) {
      deliverEvent({ event: String(args.channel), payload });
    }
    return null;
  });
  host.commands.set('plugin:process|restart', () => {
    steps.push('restart');
    return null;
  });
  setTransport(host.transport);
  vi.stubGlobal('__ORVANE_OS__', { type: 'linux', platform: 'linux' });
  updateLen.set(0);
  updateDownloaded.set(0);
  updateFailure.set('');
  toast.remove();
  for (const method of ['log', 'debug', 'error'] as const) {
    vi.spyOn(console, method).mockImplementation(() => {});
  }
});

afterEach(() => {
  setTransport(undefined);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function settle(): Promise<void> {
  // Each host answer takes one timer turn: give the whole chain more turns than it has steps.
  for (let turn = 0; turn < 30; turn++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const toasts = () =>
  get(useToasterStore().toasts).map(({ type, message, duration }) => ({ type, message, duration }));
const CHECKING_TOAST = { type: 'loading', message: 'Проверка обновлений...', duration: 700 };

describe('autoCheckForUpdates', () => {
  test.each([
    ['not elevated: is_dev is not even asked', false, false, ['is_adm']],
    ['an elevated development build', true, true, ['is_adm', 'is_dev']],
    ['an elevated release build checks', true, false, ['is_adm', 'is_dev', 'plugin:updater|check']],
  ])('%s', async (_name, elevated, dev, calls) => {
    host.commands.set('is_adm', () => elevated);
    host.commands.set('is_dev', () => dev);
    await autoCheckForUpdates();
    expect(host.calls.map((call) => call.cmd)).toEqual(calls);
  });

  test('the automatic check asks the host to pass over a release that failed here', async () => {
    await autoCheckForUpdates();
    await checkForUpdates();
    const checks = host.calls.filter((call) => call.cmd === 'plugin:updater|check');
    expect(checks.map((call) => call.args)).toEqual([{ automatic: true }, {}]);
  });

  test.each(['is_adm', 'is_dev'])('a failed %s makes no check and is not an error', async (cmd) => {
    host.failures.set(cmd, 'broken');
    await expect(autoCheckForUpdates()).resolves.toBeUndefined();
    expect(host.count('plugin:updater|check')).toBe(0);
    expect(toasts()).toEqual([]);
  });
});

describe('checkForUpdates', () => {
  test('no newer release: the 700 ms checking toast and nothing else', async () => {
    await checkForUpdates();
    await settle();
    expect(toasts()).toEqual([CHECKING_TOAST]);
    expect(host.calls.map((call) => call.cmd)).toEqual(['plugin:updater|check']);
    expect(navigation.visited).toEqual([]);
  });

  test('the manual check works without administrator rights', async () => {
    host.commands.set('is_adm', () => false);
    available = UPDATE;
    await checkForUpdates();
    await settle();
    expect(navigation.visited).toEqual([UPDATE_ROUTE]);
  });

  test.each(['ios', 'android'])('on %s nothing is checked', async (platform) => {
    vi.stubGlobal('__ORVANE_OS__', { type: platform, platform });
    await checkForUpdates();
    expect(host.calls).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  test.each([
    ['the check fails', () => host.failures.set('plugin:updater|check', 'error sending request')],
    ['the update screen cannot be shown', () => ((available = UPDATE), (navigation.fail = true))],
  ])('%s: only the toast, and the caller carries on', async (_name, arrange) => {
    arrange();
    await expect(checkForUpdates()).resolves.toBeUndefined();
    await settle();
    expect(toasts()).toEqual([CHECKING_TOAST]);
    expect(host.count('plugin:updater|download_and_install')).toBe(0);
    // Update lines go to the page console only, never into the application log.
    expect(host.count('error')).toBe(0);
  });

  test('an update: the screen first, then the download, its progress in the stores, then the restart', async () => {
    available = UPDATE;
    progress = [
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ];
    const seen: number[] = [];
    const unsubscribe = updateDownloaded.subscribe((value) => seen.push(value));
    await checkForUpdates();
    // The check has returned once the screen is shown; the download goes on without it.
    expect(navigation.visited).toEqual([UPDATE_ROUTE]);
    await settle();
    unsubscribe();
    expect(steps).toEqual([`download 7 after ${UPDATE_ROUTE}`, 'restart']);
    expect(get(updateLen)).toBe(1000);
    expect(seen).toEqual([0, 300, 500]);
    expect(console.log).toHaveBeenCalledWith('download finished');
  });

  test('a download without a reported size leaves the total at 0', async () => {
    available = UPDATE;
    updateLen.set(4096);
    progress = [
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 64 } },
    ];
    await checkForUpdates();
    await settle();
    expect(get(updateLen)).toBe(0);
    expect(get(updateDownloaded)).toBe(64);
  });

  test('a second check that finds the update starts another download, counting from 0 again', async () => {
    available = UPDATE;
    progress = [
      { event: 'Started', data: { contentLength: 100 } },
      { event: 'Progress', data: { chunkLength: 40 } },
    ];
    await checkForUpdates();
    await checkForUpdates();
    await settle();
    expect(navigation.visited).toEqual([UPDATE_ROUTE, UPDATE_ROUTE]);
    expect(host.count('plugin:updater|download_and_install')).toBe(2);
    expect(get(updateDownloaded)).toBe(40);
  });
});

describe('installUpdate outcomes', () => {
  const PARTIAL: DownloadEvent[] = [
    { event: 'Started', data: { contentLength: 1000 } },
    { event: 'Progress', data: { chunkLength: 250 } },
  ];
  test.each([
    ['the download fails', 'plugin:updater|download_and_install', 'error decoding response body', false],
    [
      'the signature check or install is refused',
      'plugin:updater|download_and_install',
      INSTALL_REFUSED,
      false,
    ],
    ['is_dev fails after the install', 'is_dev', 'broken', false],
    ['the restart fails', 'plugin:process|restart', 'cannot restart', true],
  ])('%s: the screen keeps its last progress and shows why', async (_name, cmd, text, restartAsked) => {
    available = UPDATE;
    host.commands.set('plugin:updater|download_and_install', (args) => {
      for (const payload of PARTIAL) {
        deliverEvent({ event: String(args.channel), payload });
      }
      if (cmd === 'plugin:updater|download_and_install') {
        throw new Error(text);
      }
      return null;
    });
    if (cmd !== 'plugin:updater|download_and_install') {
      host.failures.set(cmd, text);
    }
    await checkForUpdates();
    await settle();
    expect(navigation.visited).toEqual([UPDATE_ROUTE]);
    expect([get(updateLen), get(updateDownloaded)]).toEqual([1000, 250]);
    expect(host.count('plugin:process|restart')).toBe(restartAsked ? 1 : 0);
    expect(get(updateFailure)).toBe(text);
    expect(toasts()).toEqual([CHECKING_TOAST]);
    expect(host.count('error')).toBe(0);
  });

  test('a new try starts without the last failure', async () => {
    updateFailure.set('dpkg could not install the update');
    available = UPDATE;
    const seen: string[] = [];
    const unsubscribe = updateFailure.subscribe((text) => seen.push(text));
    await checkForUpdates();
    await settle();
    unsubscribe();
    expect(seen).toEqual(['dpkg could not install the update', '']);
    expect(steps).toEqual([`download 7 after ${UPDATE_ROUTE}`, 'restart']);
  });

  test('a development build is not restarted after the install', async () => {
    available = UPDATE;
    host.commands.set('is_dev', () => true);
    await checkForUpdates();
    await settle();
    expect(steps).toEqual([`download 7 after ${UPDATE_ROUTE}`]);
  });

  test('the progress channel is closed once the install has returned', async () => {
    available = UPDATE;
    host.failures.set('plugin:updater|download_and_install', INSTALL_REFUSED);
    await checkForUpdates();
    await settle();
    const channels = [...host.listening].filter(([event]) => event.startsWith('updater://'));
    expect(channels.map(([, count]) => count)).toEqual([0]);
  });
});

describe('percentage', () => {
  test.each([
    [0, 1000, '0.0'],
    [427, 1000, '42.7'],
    [1, 3, '33.3'],
    [998, 1000, '99.8'],
    [999, 1000, '99.9'],
    [1000, 1000, '100.0'],
    [123, 0, undefined],
  ])('%d of %d bytes: %s', (downloaded, total, text) => {
    expect(percentText(downloaded, total)).toBe(text);
  });

  test.each([
    ['0', false],
    ['99.8', false],
    ['99.9', true],
    ['100.0', true],
  ])('percentage text %s is the install step: %s', (text, installing) => {
    expect(isInstalling(text)).toBe(installing);
  });
});
