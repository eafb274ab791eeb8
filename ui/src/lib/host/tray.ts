// The tray icon and its menu.
//
// Wire: "plugin:tray|new" {id, tooltip, title, icon, menu, showMenuOnLeftClick}; the setters name the
// icon by {id}. Icons are encoded PNG bytes sent as a list of numbers. A menu is made with
// "plugin:menu|new" {items: [{id, text}]}, which answers the menu's number; choosing an item delivers
// "menu://item" {id}. Clicks on the icon arrive as "tray://click" {id, button, buttonState, kind}.
import { invoke, listen } from './bridge';

export interface TrayClickEvent {
  id: string;
  /** "Left", "Right" or "Middle". */
  button: string;
  /** "Down" or "Up". */
  buttonState: string;
  /** "Click", "DoubleClick", and others. */
  kind: string;
}

export interface MenuItemOptions {
  text: string;
  action: () => void;
}

export interface Menu {
  readonly rid: number;
}

const itemActions = new Map<string, () => void>();
let nextItemId = 1;
let menuListening: Promise<unknown> | undefined;

export async function createMenu(items: MenuItemOptions[]): Promise<Menu> {
  menuListening ??= listen<{ id?: string }>('menu://item', (payload) => {
    const action = payload?.id === undefined ? undefined : itemActions.get(payload.id);
    action?.();
  });
  await menuListening;
  const wireItems = items.map((item) => {
    const id = `item-${nextItemId++}`;
    itemActions.set(id, item.action);
    return { id, text: item.text };
  });
  const rid = await invoke<number>('plugin:menu|new', { items: wireItems });
  return { rid };
}

export interface TrayOptions {
  id: string;
  icon?: Uint8Array;
  title?: string;
  tooltip?: string;
  menu?: Menu;
  showMenuOnLeftClick?: boolean;
  onClick?: (event: TrayClickEvent) => void;
}

export interface Tray {
  readonly id: string;
  setIcon(png: Uint8Array): Promise<void>;
  setTitle(title: string): Promise<void>;
  setTooltip(tooltip: string): Promise<void>;
  setMenu(menu: Menu | null): Promise<void>;
  setShowMenuOnLeftClick(show: boolean): Promise<void>;
}

export async function createTray(options: TrayOptions): Promise<Tray> {
  const { id, onClick } = options;
  if (onClick) {
    await listen<TrayClickEvent>('tray://click', (event) => {
      if (event?.id === id) {
        onClick(event);
      }
    });
  }
  await invoke('plugin:tray|new', {
    id,
    icon: options.icon ? Array.from(options.icon) : null,
    title: options.title ?? null,
    tooltip: options.tooltip ?? null,
    menu: options.menu?.rid ?? null,
    showMenuOnLeftClick: options.showMenuOnLeftClick ?? true,
  });
  const set = async (command: string, args: Record<string, unknown>) => {
    await invoke(`plugin:tray|${command}`, { id, ...args });
  };
  return {
    id,
    setIcon: (png) => set('set_icon', { icon: Array.from(png) }),
    setTitle: (title) => set('set_title', { title }),
    setTooltip: (tooltip) => set('set_tooltip', { tooltip }),
    setMenu: (menu) => set('set_menu', { menu: menu?.rid ?? null }),
    setShowMenuOnLeftClick: (show) => set('set_show_menu_on_left_click', { onLeft: show }),
  };
}
