// The page's one way to the native side: commands, events and the host's services.
export { invoke, listen, setTransport, deliverEvent } from './bridge';
export type { HostCall, HostEvent, Transport, EventHandler, UnlistenFn } from './bridge';
export * as fs from './fs';
export type { DirEntry } from './fs';
export * as app from './app';
export { findWindow, getWindow } from './window';
export type { HostWindow, CloseRequestedEvent } from './window';
export * as tray from './tray';
export * as updater from './updater';
