// File access and path joining through the host, confined to the application data directory.
//
// Every path is relative to the base directory "AppData", the application data directory; the host
// refuses a path that leaves it. Wire arguments: {path, baseDir: "AppData"} plus the command's own.
import { invoke } from './bridge';

/** The only base directory the page uses: the application data directory. */
export const APP_DATA = 'AppData';

/** One entry of a directory listing, in the order in which the host lists it. */
export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path, baseDir: APP_DATA });
}

/** Reads a whole file as UTF-8 text. */
export function readTextFile(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path, baseDir: APP_DATA });
}

/** Creates or replaces a file with the UTF-8 text; the host writes it atomically. */
export async function writeTextFile(path: string, contents: string): Promise<void> {
  await invoke('plugin:fs|write_text_file', { path, contents, baseDir: APP_DATA });
}

/** Makes a directory with its parents; an existing directory is no error. */
export async function mkdir(path: string): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, recursive: true, baseDir: APP_DATA });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('plugin:fs|read_dir', { path, baseDir: APP_DATA });
}

/** Removes a file (or an empty directory). */
export async function remove(path: string): Promise<void> {
  await invoke('plugin:fs|remove', { path, baseDir: APP_DATA });
}

/** Joins path segments with the system's separator. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}
