// Host services of the application as a whole: version and theme, process exit and restart, the OS
// values, notifications and the system's default handler for links and paths.
import { invoke } from './bridge';

/** The window theme: "light", "dark", or null to follow the system. */
export type WindowTheme = 'light' | 'dark' | null;

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export async function setTheme(theme: WindowTheme): Promise<void> {
  await invoke('plugin:app|set_app_theme', { theme });
}

export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}

// The host fixes the OS values at page load as window.__ORVANE_OS__ = {type, platform}, so they are
// read at once without a call.
interface OsValues {
  type?: string;
  platform?: string;
}

function osValues(): OsValues {
  return (globalThis as typeof globalThis & { __ORVANE_OS__?: OsValues }).__ORVANE_OS__ ?? {};
}

/** "windows", "macos", "linux", "ios" or "android"; the empty text outside the host. */
export function osType(): string {
  return osValues().type ?? '';
}

export function platform(): string {
  return osValues().platform ?? '';
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('plugin:notification|is_permission_granted');
}

/** Answers "granted" or another text. */
export function requestPermission(): Promise<string> {
  return invoke<string>('plugin:notification|request_permission');
}

export async function sendNotification(options: { title: string; body?: string }): Promise<void> {
  await invoke('plugin:notification|notify', { title: options.title, body: options.body ?? '' });
}

/** Opens a URL with the system's default handler (mailto:, tel:, http:// and https:// only). */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}
