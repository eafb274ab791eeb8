// The settings screen's working logic apart from its markup: comparison of the form, the process text, the process picker's data, and the Save sequence.
import { get } from 'svelte/store';
import { listProcesses, type ProcessInfo } from '$lib/appCommands';
import { isReconnecting, reconnect as reconnectCore } from '$lib/connection';
import { regenerateAllProfiles } from '$lib/profiles';
import { isConnected, settings, type Settings } from '$lib/stores';
import { toast } from '$lib/toasts';

/** Structural equality: same keys, equal values, lists element by element. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) {
    return true;
  }
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
    // NaN from a number field still equals itself.
    return Number.isNaN(a) && Number.isNaN(b);
  }
  if (Array.isArray(a) !== Array.isArray(b)) {
    return false;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) {
    return false;
  }
  return keys.every((key) => Object.hasOwn(right, key) && deepEqual(left[key], right[key]));
}

/** The process field's text for a stored list: one name per line; a record without a list gives "". */
export function processTextOf(record: Settings): string {
  const list = record?.params?.process?.processes;
  return Array.isArray(list) ? list.join('\n') : '';
}

/** The lines of the process field that hold anything but blanks, each exactly as typed. */
export function parseProcessText(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.trim() !== '');
}

/**
 * Puts the process list read from the text into the form when it differs from the stored one; a list
 * that already matches is left alone, so the form does not change under the screen's feet.
 */
export function syncProcesses(form: Settings, text: string): void {
  const process = form?.params?.process;
  if (typeof process !== 'object' || process === null) {
    return;
  }
  const list = parseProcessText(text);
  if (!deepEqual(list, process.processes)) {
    process.processes = list;
  }
}

/** The process text with the chosen names appended, each on a line of its own. */
export function appendProcesses(text: string, chosen: string[]): string {
  if (chosen.length === 0) {
    return text;
  }
  const added = chosen.join('\n');
  return text === '' ? added : `${text}\n${added}`;
}

/** One entry offered by the process picker. */
export interface PickerItem {
  name: string;
  value: string;
}

export interface ProcessPicker {
  loading: boolean;
  data: ProcessInfo[];
  items: PickerItem[];
  selectedItems: string[];
}

export function newProcessPicker(): ProcessPicker {
  return { loading: false, data: [], items: [], selectedItems: [] };
}

/**
 * Fetches the running processes into the picker. A failed fetch leaves the picker loading, so it keeps
 * its waiting text until the reload button succeeds.
 */
export async function loadProcesses(picker: ProcessPicker): Promise<void> {
  picker.loading = true;
  picker.data = await listProcesses();
  picker.items = picker.data.map((record) => ({ name: record.exe, value: record.exe }));
  picker.loading = false;
}

/**
 * The names the picker's list offers: one per executable, in the order first seen. Several processes
 * of one program share a name, and one entry chooses them all.
 */
export function offeredNames(items: PickerItem[]): string[] {
  return [...new Set(items.map((item) => item.name))];
}

type Reconnect = () => Promise<void>;

/**
 * Save: stores a copy of the form as the settings, regenerates every profile from them, then reconnects
 * while connected or shows the success toast. A failure ends the sequence and is raised to the caller,
 * which keeps its changed state.
 */
export async function saveSettingsForm(
  form: Settings,
  reconnect: Reconnect = () => reconnectCore(),
): Promise<void> {
  settings.set(structuredClone(form));
  await regenerateAllProfiles();
  // A Save during a reconnect (a second press of Save) reconnects too: the core must run what it stored.
  if (get(isConnected) || isReconnecting()) {
    await reconnect();
  } else {
    toast.success('Настройки сохранены');
  }
}
