// The host's signed self-update: check the manifest, then download and install.
//
// Wire: "plugin:updater|check" answers null or {rid, version, currentVersion, date, body}. The download
// commands take {rid, channel}: the host reports progress as events named by `channel`, each payload
// one DownloadEvent.
import { invoke, listen } from './bridge';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export interface Update extends UpdateInfo {
  download(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

let nextChannel = 1;

async function withProgress(
  command: string,
  rid: number,
  onEvent?: (event: DownloadEvent) => void,
): Promise<void> {
  const channel = `updater://progress/${nextChannel++}`;
  const unlisten = await listen<DownloadEvent>(channel, (event) => onEvent?.(event));
  try {
    await invoke(`plugin:updater|${command}`, { rid, channel });
  } finally {
    await unlisten();
  }
}

export interface CheckOptions {
  /** The check at start-up: a release that failed to install on this machine is not offered again. */
  automatic?: boolean;
}

/** Asks the update server for a newer version; null when there is none. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const info = await invoke<UpdateInfo | null>(
    'plugin:updater|check',
    options.automatic ? { automatic: true } : undefined,
  );
  if (!info) {
    return null;
  }
  return {
    ...info,
    download: (onEvent) => withProgress('download', info.rid, onEvent),
    install: async () => {
      await invoke('plugin:updater|install', { rid: info.rid });
    },
    downloadAndInstall: (onEvent) => withProgress('download_and_install', info.rid, onEvent),
  };
}
