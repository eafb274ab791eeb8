// The application's windows as the page sees them, looked up by label ("main").
//
// Close requests: while the page listens to "window://close-requested" (payload {label}), the host keeps
// a window open when the user asks to close it and delivers that event instead. When no handler
// prevented the close, the page answers with "plugin:window|close" {label}, which the host then carries
// out without asking again. "plugin:window|get_all_windows" answers the labels of the open windows.
import { invoke, listen, type UnlistenFn } from './bridge';

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface HostWindow {
  readonly label: string;
  isVisible(): Promise<boolean>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
}

/** Looks a window up by label: null when the host has no window so labelled. */
export async function findWindow(label = 'main'): Promise<HostWindow | null> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  return Array.isArray(labels) && labels.includes(label) ? getWindow(label) : null;
}

export function getWindow(label = 'main'): HostWindow {
  const call = async (command: string) => {
    await invoke(`plugin:window|${command}`, { label });
  };
  return {
    label,
    isVisible: () => invoke<boolean>('plugin:window|is_visible', { label }),
    show: () => call('show'),
    hide: () => call('hide'),
    setFocus: () => call('set_focus'),
    onCloseRequested(handler) {
      return listen<{ label?: string }>('window://close-requested', async (payload) => {
        if (payload?.label !== label) {
          return;
        }
        let prevented = false;
        const event: CloseRequestedEvent = {
          preventDefault: () => {
            prevented = true;
          },
          isPreventDefault: () => prevented,
        };
        await handler(event);
        if (!prevented) {
          await call('close');
        }
      });
    },
  };
}
