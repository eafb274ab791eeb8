// The page's start-up sequence, the tray icon with its menu, the main window's close request, system
// notifications and the exit of the application.
//
// The native side has no tray or close handling of its own: both are made here. Closing the main
// window of the elevated program hides it to the tray; without administrator rights (the page then
// only asks for a restart) closing it ends the program.
import { get } from 'svelte/store';
import { isAdm } from '$lib/appCommands';
import { stopVpn } from '$lib/connection';
import { app, findWindow, invoke, tray } from '$lib/host';
import type { CloseRequestedEvent } from '$lib/host';
import { installErrorListener, isConnected, profiles } from '$lib/stores';
import { autoCheckForUpdates } from '$lib/updates';

export const TRAY_ID = 'orvane_tray_icon';
export const TRAY_ICON = '/icons/32x32.png';
export const MAIN_WINDOW = 'main';
const APP_NAME = 'Orvane';

/** Whether system notifications may be sent; set once at start-up. */
let notificationsAllowed = false;

// Kept for the life of the page, so that the icon stays.
let trayIcon: tray.Tray | undefined;

/** The tray icon's image: the bytes of the page's own 32×32 PNG. */
export async function loadTrayIcon(): Promise<Uint8Array> {
  const response = await fetch(TRAY_ICON);
  if (!response.ok) {
    throw new Error(`Failed to load ${TRAY_ICON}: ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

/** Asks once whether system notifications may be shown; only desktop systems are asked. */
export async function askNotificationPermission(): Promise<void> {
  if (!['windows', 'macos', 'linux'].includes(app.osType())) {
    return;
  }
  notificationsAllowed = await app.isPermissionGranted();
  if (!notificationsAllowed) {
    notificationsAllowed = (await app.requestPermission()) === 'granted';
  }
}

/** Sends a system notification when they are allowed; returns at once and never fails. */
export function notifyUser(options: { body: string; title?: string }): void {
  console.log('permissionGranted', notificationsAllowed);
  if (!notificationsAllowed) {
    return;
  }
  const title = typeof options.title === 'string' && options.title !== '' ? options.title : APP_NAME;
  app.sendNotification({ title, body: options.body }).catch(() => {});
}

/** Stops a running core, then ends the process with code 0: the tray menu's "Закрыть". */
export async function exitApp(): Promise<void> {
  try {
    if (get(isConnected)) {
      await stopVpn();
    }
    await app.exit(0);
  } catch {
    // Nothing to report to: the window may already be hidden.
  }
}

/**
 * The user closes the main window. Elevated, the program keeps running in the tray with the core
 * untouched; otherwise it stops the core and ends. When the rights can't be asked, the window stays
 * open rather than being destroyed under a program that goes on running without it.
 */
export async function onCloseRequested(event: CloseRequestedEvent): Promise<void> {
  let elevated: boolean;
  try {
    elevated = await isAdm();
  } catch {
    event.preventDefault();
    return;
  }
  if (!elevated) {
    // A failed exit lets the close go ahead as the host's default.
    await exitApp();
    return;
  }
  event.preventDefault();
  try {
    await (await findWindow(MAIN_WINDOW))?.hide();
    notifyUser({ body: 'Приложение свернуто в трей' });
  } catch {
    // Not reported.
  }
}

/**
 * A left click on the tray icon toggles the main window. A press comes as "Click"/"Down" and its
 * release as "Click"/"Up"; only the release and a "DoubleClick" count.
 */
export async function onTrayClick(event: tray.TrayClickEvent): Promise<void> {
  if (event.button !== 'Left') {
    return;
  }
  const release = event.kind === 'Click' && event.buttonState === 'Up';
  if (!release && event.kind !== 'DoubleClick') {
    return;
  }
  try {
    const main = await findWindow(MAIN_WINDOW);
    if (!main) {
      return;
    }
    if (await main.isVisible()) {
      await main.hide();
    } else {
      await main.show();
      await main.setFocus();
    }
  } catch {
    // Not reported.
  }
}

/** Installs the close-request handler of the main window, then the tray icon with its menu. */
export async function setupTray(): Promise<void> {
  const main = await findWindow(MAIN_WINDOW);
  if (main) {
    await main.onCloseRequested(onCloseRequested);
  }
  const icon = await tray.createTray({
    id: TRAY_ID,
    showMenuOnLeftClick: false,
    onClick: (event) => void onTrayClick(event),
  });
  trayIcon = icon;
  await icon.setIcon(await loadTrayIcon());
  await icon.setShowMenuOnLeftClick(false);
  await icon.setTitle(APP_NAME);
  await icon.setTooltip(APP_NAME);
  const menu = await tray.createMenu([{ text: 'Закрыть', action: () => void exitApp() }]);
  await icon.setMenu(menu);
}

/**
 * The start-up sequence, run once when the root layout is first shown. Each step waits for the one
 * before; the first that fails ends the sequence, and nothing is reported.
 */
export async function runStartUp(navigate: (path: string) => Promise<void>): Promise<void> {
  try {
    installErrorListener();
    await setupTray();
    await askNotificationPermission();
    autoCheckForUpdates().catch(() => {});
    const firstRun = await invoke<boolean>('is_first_run');
    if (firstRun === true && Object.keys(get(profiles)).length === 0) {
      await navigate('/firstRun');
    }
  } catch {
    // The later steps don't run; the window still works without them.
  }
}
