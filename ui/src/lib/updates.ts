// The self-update: the check against the update server, the move to the update screen, and the host's
// download and install with its progress in `updateLen` / `updateDownloaded`, then the restart.
//
// Every line about an update goes to the page console only; the host logs its own failures. None of
// these functions fails: a failed check ends quietly, and a failed download, install or restart puts its
// reason in `updateFailure`, which the update screen shows with a way back to the main screen.
import { isAdm, isDev } from '$lib/appCommands';
import { app, updater } from '$lib/host';
import { updateDownloaded, updateFailure, updateLen } from '$lib/stores';
import { toast } from '$lib/toasts';

export const UPDATE_ROUTE = '/settings/update';
export const CHECKING_TEXT = 'Проверка обновлений...';
/** The checking toast shows for this long whatever the check does. */
export const CHECKING_TOAST_MS = 700;

/**
 * The check at page start: only an elevated release build checks, and it passes over a release that
 * failed to install on this machine, so that a broken release does not greet the user at every start.
 * The `autoUpdate` setting is not consulted.
 */
export async function autoCheckForUpdates(): Promise<void> {
  try {
    if (!(await isAdm()) || (await isDev())) {
      return;
    }
  } catch (error) {
    console.error('automatic update check skipped', error);
    return;
  }
  await checkForUpdates({ automatic: true });
}

/**
 * Asks the update server for a newer release; when there is one, shows the update screen and starts
 * its download and install, which goes on after this returns.
 */
export async function checkForUpdates(options: updater.CheckOptions = {}): Promise<void> {
  const platform = app.platform();
  console.log('checking updates', platform);
  if (platform === 'ios' || platform === 'android') {
    return;
  }
  toast.loading(CHECKING_TEXT, { duration: CHECKING_TOAST_MS });
  let update: updater.Update | null;
  try {
    update = await updater.check(options);
  } catch (error) {
    // No connection, an unreadable manifest or a refused answer: the user can check again later.
    console.error('update check failed', error);
    return;
  }
  console.debug('check update result', update);
  if (!update) {
    return;
  }
  // A failure of an earlier try is not this one's.
  updateFailure.set('');
  try {
    // The router is loaded only when there is an update to show: the start-up's check doesn't need it.
    const { goto } = await import('$app/navigation');
    await goto(UPDATE_ROUTE);
  } catch (error) {
    console.error('update screen not shown', error);
    return;
  }
  void installUpdate(update);
}

/**
 * Downloads and installs an update, reporting the progress in the stores, then restarts the
 * application. Where the install step hands over to the installer, the process ends inside it.
 */
export async function installUpdate(update: updater.Update): Promise<void> {
  console.log('found update', update);
  let downloaded = 0;
  let total = 0;
  try {
    await update.downloadAndInstall((event) => {
      switch (event.event) {
        case 'Started':
          total = event.data?.contentLength ?? 0;
          updateLen.set(total);
          break;
        case 'Progress':
          downloaded += event.data.chunkLength;
          updateDownloaded.set(downloaded);
          break;
        case 'Finished':
          console.log('download finished');
          break;
      }
    });
  } catch (error) {
    console.error('update failed', error);
    updateFailure.set(failureText(error));
    return;
  }
  try {
    if (await isDev()) {
      return;
    }
    await app.relaunch();
  } catch (error) {
    console.error('restart after the update failed', error);
    updateFailure.set(failureText(error));
  }
}

/** The host rejects with its error text; anything else is shown as it prints. */
function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.trim() === '' ? 'Неизвестная ошибка' : text;
}

/**
 * The download percentage with exactly one decimal ("42.7"); undefined while the total is unknown (0),
 * when the text shown stays as it is.
 */
export function percentText(downloaded: number, total: number): string | undefined {
  return total === 0 ? undefined : ((downloaded / total) * 100).toFixed(1);
}

/** Whether a percentage text stands for the install step that follows the download. */
export function isInstalling(percent: string): boolean {
  return Number(percent) >= 99.9;
}
