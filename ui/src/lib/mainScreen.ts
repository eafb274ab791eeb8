// What the main screen does besides drawing: the steps run when it is shown, the collection of core
// output, the profile card's texts and the profile rows' context menu.
import Pen from '@lucide/svelte/icons/pen';
import Recycle from '@lucide/svelte/icons/recycle';
import Trash from '@lucide/svelte/icons/trash';
import type { Component } from 'svelte';
import { get } from 'svelte/store';
import { isAdm } from '$lib/appCommands';
import { app, invoke, listen, type UnlistenFn } from '$lib/host';
import { deleteProfile, errorText, loadProfiles, loginOfName, regenerateProfile } from '$lib/profiles';
import {
  appendLog,
  currentProfile,
  logger,
  profiles,
  settings,
  settingsLoaded,
  type MenuItem,
  type ProfileEntry,
} from '$lib/stores';
import { toast } from '$lib/toasts';

export const NO_PROFILE = 'не выбрано';

/** The screen is shown: load the list, choose the current profile, collect core output, check rights. */
export async function showMainScreen(options: {
  navigate: (path: string) => Promise<void>;
  /** Whether the screen has been left meanwhile. */
  left: () => boolean;
  /** Receives the function that ends the collection of core output. */
  listening: (stop: UnlistenFn) => void;
}): Promise<void> {
  await loadProfiles();
  // The saved record must be in before a profile is chosen: choosing one writes the record.
  await settingsLoaded;
  const selected = get(settings).selected;
  const first = Object.keys(get(profiles))[0];
  currentProfile.set(typeof selected === 'string' && selected !== '' ? selected : (first ?? ''));
  const stop = await listen<string>('log', (line) => appendLog(String(line)));
  if (options.left()) {
    // Left before the listening began: end it now, so no line is collected twice later.
    await stop();
    return;
  }
  options.listening(stop);
  if (!(await isAdm())) {
    await options.navigate('/needAdmin');
    toast.error('Запустите приложение от имени администратора', { duration: 1000 });
  }
}

export interface CardTexts {
  name: string;
  login: string;
  host: string;
}

/** The card's texts; without an entry for the id the login and host stay as they were. */
export function cardTexts(entries: Record<string, ProfileEntry>, id: string, previous: CardTexts): CardTexts {
  const entry = Object.hasOwn(entries, id) ? entries[id] : undefined;
  if (!entry) {
    return { name: NO_PROFILE, login: previous.login, host: previous.host };
  }
  const name = typeof entry.name === 'string' && entry.name !== '' ? entry.name : NO_PROFILE;
  const host = typeof entry.host === 'string' ? entry.host : '';
  let login = typeof entry.login === 'string' ? entry.login : '';
  if (login === '' && typeof entry.name === 'string') {
    login = loginOfName(entry.name);
  }
  return { name, login, host };
}

/** The card's second line: "login / host", or the host alone. */
export function loginHostLine(texts: CardTexts): string {
  return texts.login !== '' ? `${texts.login} / ${texts.host}` : texts.host;
}

const icon = (component: unknown) => ({
  component: component as Component<Record<string, unknown>>,
  props: { size: '1.1em' },
});

/** The context menu of one profile row. */
export function profileMenu(entry: ProfileEntry, openRename: () => void): MenuItem[] {
  return [
    { name: 'rename', title: 'Переименовать', icon: icon(Pen), onClick: openRename },
    { name: 'hr' },
    {
      name: '',
      title: 'Пересохранить',
      icon: icon(Recycle),
      // Re-saves the current profile, whichever row was right-clicked; the list isn't reloaded and a
      // running core keeps the configuration it started with.
      onClick: () =>
        regenerateProfile()
          .then(() => toast.success('Конфигурация пересохранена'))
          .catch(() => {}),
    },
    { name: 'hr' },
    {
      name: 'delete',
      title: 'Удалить',
      icon: icon(Trash),
      onClick: () => deleteProfile(entry.id).catch(() => {}),
    },
  ];
}

/** Whether this platform has a file manager to open the logs folder with. */
export function canOpenLogsFolder(platform: string): boolean {
  return ['windows', 'linux', 'macos'].includes(platform);
}

/**
 * Opens the folder of the daily core logs with the system's default application. A failure (as on a
 * desktop with no application for folders) is said in an error toast and written to the application
 * log; it never reaches the caller.
 */
export async function openLogsFolder(): Promise<void> {
  try {
    const dir = await invoke<string>('logs_dir');
    await app.openPath(dir);
  } catch (error) {
    logger.error('не удалось открыть папку с логами', errorText(error));
    toast.error(`Не удалось открыть папку с логами: ${errorText(error)}`);
  }
}
