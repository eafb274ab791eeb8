// The entries of the custom context menu.
import type { Component } from 'svelte';
import { writable } from 'svelte/store';

/** An icon with the properties it is drawn with (size, stroke and the like). */
export interface MenuIcon {
  component: Component<Record<string, unknown>>;
  props?: Record<string, unknown>;
}

/** One entry of the custom context menu; the name "hr" makes it a separator line. */
export interface MenuItem {
  name: string;
  title?: string;
  icon?: MenuIcon;
  onClick?: () => unknown;
}

/** The entries of the context menu; screens fill it, the menu empties it when it closes. */
export const menuItems = writable<MenuItem[]>([]);
