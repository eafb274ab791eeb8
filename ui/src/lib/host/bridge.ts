// The page's side of the bridge to the native window shell: calls, answers and events.
//
// Wire format
// -----------
// Call: the page hands the transport one object {cmd, args}. `cmd` is a command name; `args` is always a
// JSON object of named arguments ({} when there are none). Names of the form "plugin:MODULE|COMMAND"
// (for example "plugin:fs|read_text_file") go to the host's plugins after the permission check; every
// other name is one of the program's own commands ("is_dev", "start_vpn", ...).
// Answer: the transport's promise resolves with the command's JSON value, or rejects with a JSON value,
// as a rule the error text. The rejection reaches the caller unchanged: callers log or show that text.
//
// Transport: window.__ORVANE_IPC__, a function (call) => Promise<answer> that the native side places in
// the page before any page script runs. Tests replace it with setTransport().
//
// Events: the native side delivers every event by calling window.__ORVANE_EVENT__({event, payload}),
// which this module installs. `listen` registers the page's interest with
// "plugin:event|listen" {event, handler} (handler: a number the page chose) and ends it with
// "plugin:event|unlisten" {event, eventId}; the native side may skip events that nobody listens to.
// One delivery per event reaches every handler registered for that name, in registration order.

/** One call over the bridge. */
export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Carries one call to the native side and answers its JSON value (or rejects with one). */
export type Transport = (call: HostCall) => Promise<unknown>;

/** One event as the native side delivers it. */
export interface HostEvent {
  event: string;
  payload: unknown;
}

export type EventHandler<T = unknown> = (payload: T) => unknown;
export type UnlistenFn = () => Promise<void>;

interface BridgeGlobals {
  __ORVANE_IPC__?: Transport;
  __ORVANE_EVENT__?: (event: HostEvent) => void;
}

const globals = globalThis as typeof globalThis & BridgeGlobals;

let transport: Transport | undefined;

/** Replaces the transport (tests use an in-memory host); undefined returns to window.__ORVANE_IPC__. */
export function setTransport(next: Transport | undefined): void {
  transport = next;
}

/** Calls a command or a host plugin with named arguments. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const send = transport ?? globals.__ORVANE_IPC__;
  if (!send) {
    return Promise.reject('Host bridge is not available');
  }
  try {
    return send({ cmd, args }) as Promise<T>;
  } catch (error) {
    // A transport that throws instead of rejecting must still answer through the promise.
    return Promise.reject(error);
  }
}

// The handlers of each event name, in registration order. A list is never changed in place: listening
// and unlistening put a new one in its stead, so a delivery walks the list it found without a copy (a
// batch of log lines is a thousand deliveries), and a handler that unlistens meanwhile changes nothing
// for the delivery under way.
interface Registered {
  id: number;
  handler: EventHandler;
}
const handlers = new Map<string, readonly Registered[]>();
let nextHandlerId = 1;

/** Hands one event from the native side to the page's handlers of its name. */
export function deliverEvent({ event, payload }: HostEvent): void {
  const registered = handlers.get(event);
  if (!registered) {
    return;
  }
  for (const { handler } of registered) {
    // One failing handler must not keep the event from the others, nor go unreported.
    try {
      const result: unknown = handler(payload);
      if (result instanceof Promise) {
        result.catch((error: unknown) => console.error(error));
      }
    } catch (error) {
      console.error(error);
    }
  }
}

function removeHandler(event: string, id: number): void {
  const rest = (handlers.get(event) ?? []).filter((entry) => entry.id !== id);
  if (rest.length > 0) {
    handlers.set(event, rest);
  } else {
    handlers.delete(event);
  }
}

globals.__ORVANE_EVENT__ = deliverEvent;

/** Listens to an event by name; answers the function that ends the listening. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextHandlerId++;
  handlers.set(event, [...(handlers.get(event) ?? []), { id, handler: handler as EventHandler }]);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    removeHandler(event, id);
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) {
      return;
    }
    listening = false;
    removeHandler(event, id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  };
}
