// Wrappers of the native commands that several screens call. Each wrapper sends exactly its named
// arguments and passes the answer or the rejection through unchanged.
import { invoke } from '$lib/host';

/** One running process as the host lists it. */
export interface ProcessInfo {
  pid: number;
  name: string;
  /** The executable's file name. */
  exe: string;
}

/** Whether the program runs with administrator rights. */
export function isAdm(): Promise<boolean> {
  return invoke<boolean>('is_adm');
}

export function isDev(): Promise<boolean> {
  return invoke<boolean>('is_dev');
}

/** Whole milliseconds of one ICMP echo round trip to the host. */
export function icmpPing(host: string): Promise<number> {
  return invoke<number>('icmp_ping', { host });
}

export function listProcesses(): Promise<ProcessInfo[]> {
  return invoke<ProcessInfo[]>('list_processes');
}

export function coreVersion(): Promise<string> {
  return invoke<string>('core_version');
}

/** Whether the core's TUN adapter exists. */
export function isInterfaceCreated(): Promise<boolean> {
  return invoke<boolean>('is_interface_created');
}
