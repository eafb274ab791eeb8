// The page's start-up sequence, tray, close request and exit against an in-memory host.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MemoryHost } from '$lib/host/memoryHost';

type Startup = typeof import('./startup');
type Stores = typeof import('./stores');

let host: MemoryHost;
let windowVisible: boolean;

beforeEach(() => {
  host = new MemoryHost();
  windowVisible = true;
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    'plugin:window|get_all_windows': () => ['main'],
    'plugin:window|is_visible': () => windowVisible,
    'plugin:window|hide': () => ((windowVisible = false), null),
    'plugin:window|show': () => ((windowVisible = true), null),
    'plugin:window|set_focus': () => null,
    'plugin:window|close': () => null,
    'plugin:tray|new': () => null,
    'plugin:tray|set_icon': () => null,
    'plugin:tray|set_title': () => null,
    'plugin:tray|set_tooltip': () => null,
    'plugin:tray|set_menu': () => null,
    'plugin:tray|set_show_menu_on_left_click': () => null,
    'plugin:menu|new': () => 5,
    'plugin:notification|is_permission_granted': () => false,
    'plugin:notification|request_permission': () => 'granted',
    'plugin:notification|notify': () => null,
    'plugin:process|exit': () => null,
    is_adm: () => true,
    is_first_run: () => true,
    stop_vpn: () => null,
    error: () => null,
  };
  for (const [cmd, body] of Object.entries(answers)) {
    host.commands.set(cmd, body);
  }
  vi.stubGlobal('__ORVANE_IPC__', host.transport);
  vi.stubGlobal('__ORVANE_OS__', { type: 'linux', platform: 'linux' });
  vi.stubGlobal('fetch', async (path: string) =>
    path === '/icons/32x32.png'
      ? new Response(new Uint8Array([137, 80, 78, 71]))
      : new Response('', { status: 404 }),
  );
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** The page's modules, loaded afresh as at a page start. */
async function load(): Promise<{ startup: Startup; stores: Stores }> {
  vi.resetModules();
  const stores = await import('./stores');
  const startup = await import('./startup');
  await stores.settingsLoaded;
  return { startup, stores };
}

/** Runs the start-up sequence; answers the paths it navigated to. */
async function startUp(startup: Startup): Promise<string[]> {
  const visited: string[] = [];
  await startup.runStartUp(async (path) => {
    visited.push(path);
  });
  return visited;
}

function deliver(event: string, payload: unknown): void {
  (globalThis as { __ORVANE_EVENT__?: (event: unknown) => void }).__ORVANE_EVENT__?.({ event, payload });
}

async function settle(): Promise<void> {
  // Each host answer takes one timer turn: give every chain of answers more turns than it has steps.
  for (let turn = 0; turn < 30; turn++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

/** The commands sent since the mark, leaving out event registrations and the settings load. */
function commandsAfter(mark: number): string[] {
  return host.calls
    .slice(mark)
    .map((call) => call.cmd)
    .filter((cmd) => !cmd.startsWith('plugin:event|') && !cmd.startsWith('plugin:fs|'));
}

describe('start-up sequence', () => {
  test('sets up the close handling, the tray and notifications, then sends a first run to the welcome page', async () => {
    const { startup } = await load();
    const mark = host.calls.length;
    expect(await startUp(startup)).toEqual(['/firstRun']);
    expect(commandsAfter(mark)).toEqual([
      'plugin:window|get_all_windows',
      'plugin:tray|new',
      'plugin:tray|set_icon',
      'plugin:tray|set_show_menu_on_left_click',
      'plugin:tray|set_title',
      'plugin:tray|set_tooltip',
      'plugin:menu|new',
      'plugin:tray|set_menu',
      'plugin:notification|is_permission_granted',
      'plugin:notification|request_permission',
      // The update check starts here and runs alongside, without being waited for.
      'is_adm',
      'is_first_run',
      'is_dev',
    ]);
    const created = host.calls.find((call) => call.cmd === 'plugin:tray|new')?.args;
    expect(created).toMatchObject({ id: 'orvane_tray_icon', showMenuOnLeftClick: false });
    expect(host.calls.find((call) => call.cmd === 'plugin:tray|set_icon')?.args.icon).toEqual([
      137, 80, 78, 71,
    ]);
    expect(host.calls.find((call) => call.cmd === 'plugin:tray|set_title')?.args.title).toBe('Orvane');
    expect(host.calls.find((call) => call.cmd === 'plugin:tray|set_tooltip')?.args.tooltip).toBe('Orvane');
    expect(host.calls.find((call) => call.cmd === 'plugin:menu|new')?.args.items).toEqual([
      { id: expect.any(String), text: 'Закрыть' },
    ]);
    expect(host.listening.get('window://close-requested')).toBe(1);
    expect(host.listening.get('tray://click')).toBe(1);
  });

  test.each([
    ['a later start (the marker exists)', false, {}],
    ['a first run that already has profiles', true, { p: { id: 'p', name: 'P', host: 'h', login: '' } }],
  ])('%s stays on the route opened', async (_name, firstRun, listed) => {
    host.commands.set('is_first_run', () => firstRun);
    const { startup, stores } = await load();
    stores.profiles.set(listed);
    expect(await startUp(startup)).toEqual([]);
  });

  test.each([
    ['the tray creation', 'plugin:tray|new'],
    ['the icon', 'fetch'],
    ['the permission question', 'plugin:notification|is_permission_granted'],
  ])('a failure of %s ends the sequence without a word', async (_name, failing) => {
    if (failing === 'fetch') {
      vi.stubGlobal('fetch', async () => new Response('', { status: 404 }));
    } else {
      host.failures.set(failing, 'refused');
    }
    const { startup } = await load();
    expect(await startUp(startup)).toEqual([]);
    expect(host.count('is_first_run')).toBe(0);
    expect(host.count('error')).toBe(0);
  });

  test('without a main window no close handling is installed, and the tray still is', async () => {
    host.commands.set('plugin:window|get_all_windows', () => []);
    const { startup } = await load();
    await startUp(startup);
    expect(host.listening.get('window://close-requested')).toBeUndefined();
    expect(host.count('plugin:tray|set_menu')).toBe(1);
  });

  test.each([
    ['already granted', true, 'granted', 1, 0],
    ['granted on request', false, 'granted', 1, 1],
    ['refused', false, 'denied', 0, 1],
  ])('notification permission %s', async (_name, granted, answer, sent, requests) => {
    host.commands.set('plugin:notification|is_permission_granted', () => granted);
    host.commands.set('plugin:notification|request_permission', () => answer);
    const { startup } = await load();
    await startUp(startup);
    expect(host.count('plugin:notification|request_permission')).toBe(requests);
    startup.notifyUser({ body: 'b' });
    startup.notifyUser({ body: 'c', title: 'T' });
    await settle();
    const notes = host.calls
      .filter((call) => call.cmd === 'plugin:notification|notify')
      .map((call) => call.args);
    expect(notes).toEqual(
      sent
        ? [
            { title: 'Orvane', body: 'b' },
            { title: 'T', body: 'c' },
          ]
        : [],
    );
  });

  test.each(['ios', 'android', ''])('OS type "%s": no permission is asked', async (type) => {
    vi.stubGlobal('__ORVANE_OS__', { type, platform: type });
    const { startup } = await load();
    await startUp(startup);
    expect(host.count('plugin:notification|is_permission_granted')).toBe(0);
    startup.notifyUser({ body: 'b' });
    await settle();
    expect(host.count('plugin:notification|notify')).toBe(0);
  });
});

describe('closing the main window', () => {
  async function requestClose(elevated: boolean, connected: boolean): Promise<string[]> {
    host.commands.set('is_adm', () => elevated);
    const { startup, stores } = await load();
    await startUp(startup);
    stores.isConnected.set(connected);
    const mark = host.calls.length;
    deliver('window://close-requested', { label: 'main' });
    await settle();
    return commandsAfter(mark);
  }

  test('while elevated hides the window to the tray and tells the user; the core is left running', async () => {
    const calls = await requestClose(true, true);
    expect(calls).toEqual([
      'is_adm',
      'plugin:window|get_all_windows',
      'plugin:window|hide',
      'plugin:notification|notify',
    ]);
    expect(host.calls.find((call) => call.cmd === 'plugin:notification|notify')?.args).toEqual({
      title: 'Orvane',
      body: 'Приложение свернуто в трей',
    });
  });

  test.each([
    ['connected', true, ['is_adm', 'stop_vpn', 'plugin:process|exit', 'plugin:window|close']],
    ['not connected', false, ['is_adm', 'plugin:process|exit', 'plugin:window|close']],
  ])('without administrator rights, %s, ends the program', async (_name, connected, expected) => {
    expect(await requestClose(false, connected)).toEqual(expected);
    expect(host.calls.find((call) => call.cmd === 'plugin:process|exit')?.args).toEqual({ code: 0 });
  });

  test('when the rights can’t be asked the window stays', async () => {
    host.failures.set('is_adm', 'refused');
    const { startup } = await load();
    await startUp(startup);
    deliver('window://close-requested', { label: 'main' });
    await settle();
    expect(host.count('plugin:window|close')).toBe(0);
    expect(host.count('plugin:process|exit')).toBe(0);
  });
});

describe('tray', () => {
  const click = (button: string, buttonState: string, kind: string) => ({
    id: 'orvane_tray_icon',
    button,
    buttonState,
    kind,
  });

  test.each([
    ['a left press alone', [click('Left', 'Down', 'Click')], true],
    ['a left release', [click('Left', 'Up', 'Click')], false],
    ['a right click', [click('Right', 'Down', 'Click'), click('Right', 'Up', 'Click')], true],
    ['a middle click', [click('Middle', 'Up', 'Click')], true],
    ['the pointer entering', [click('Left', 'Up', 'Enter')], true],
    [
      'a double click: release, double-click press, release',
      [click('Left', 'Up', 'Click'), click('Left', 'Down', 'DoubleClick'), click('Left', 'Up', 'Click')],
      false,
    ],
    ['two single clicks', [click('Left', 'Up', 'Click'), click('Left', 'Up', 'Click')], true],
  ])('%s', async (_name, events, visibleAfter) => {
    const { startup } = await load();
    await startUp(startup);
    for (const event of events) {
      deliver('tray://click', event);
      await settle();
    }
    expect(windowVisible).toBe(visibleAfter);
  });

  test('showing the window also focuses it', async () => {
    windowVisible = false;
    const { startup } = await load();
    await startUp(startup);
    const mark = host.calls.length;
    deliver('tray://click', click('Left', 'Up', 'Click'));
    await settle();
    expect(commandsAfter(mark)).toEqual([
      'plugin:window|get_all_windows',
      'plugin:window|is_visible',
      'plugin:window|show',
      'plugin:window|set_focus',
    ]);
  });

  test.each([
    ['connected', true, ['stop_vpn', 'plugin:process|exit']],
    ['not connected', false, ['plugin:process|exit']],
  ])('"Закрыть" %s', async (_name, connected, expected) => {
    const { startup, stores } = await load();
    await startUp(startup);
    stores.isConnected.set(connected);
    const items = host.calls.find((call) => call.cmd === 'plugin:menu|new')?.args.items as { id: string }[];
    const mark = host.calls.length;
    deliver('menu://item', { id: items[0].id });
    await settle();
    expect(commandsAfter(mark)).toEqual(expected);
    expect(get(stores.isConnected)).toBe(connected);
  });

  test('a refused stop is logged and the program still ends', async () => {
    host.commands.set('stop_vpn', () => {
      throw new Error('Not running');
    });
    const { startup, stores } = await load();
    stores.isConnected.set(true);
    await startup.exitApp();
    await settle();
    expect(host.calls.find((call) => call.cmd === 'error')?.args).toEqual({
      message: '[error][fe] не удалось отключиться от VPN Not running',
    });
    expect(host.count('plugin:process|exit')).toBe(1);
  });
});
