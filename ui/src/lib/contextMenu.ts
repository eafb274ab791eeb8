// Where the custom context menu opens, and what a right click does, as plain functions of their inputs.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The area the menu's corner is kept in: the visible page less 7 pixels each way. */
export function menuBounds(view: { innerWidth: number; innerHeight: number }): Size {
  return { width: view.innerWidth - 7, height: view.innerHeight - 7 };
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/**
 * The menu's top-left corner for a pointer position: a menu that would run past the bottom or the
 * right edge opens above or to the left of the pointer; the corner always stays within the bounds.
 */
export function placeMenu(at: Point, menu: Size, bounds: Size): Point {
  let { x, y } = at;
  if (bounds.height - y < menu.height) {
    y -= menu.height;
  }
  if (bounds.width - x < menu.width) {
    x -= menu.width;
  }
  return { x: clamp(x, 0, bounds.width), y: clamp(y, 0, bounds.height) };
}

/** The part of an event target the decision needs (an Element has both). */
export interface ClickTarget {
  closest(selector: string): unknown;
  isContentEditable?: boolean;
}

// Fields where the web view's own menu (copy, paste) is what the user wants. Check boxes, radio
// buttons and the like are no text fields: a row with a radio button still gets the custom menu.
const TEXT_FIELDS =
  'textarea, input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit])' +
  ':not([type=reset]):not([type=image]):not([type=file]):not([type=range]):not([type=color])';

/**
 * What a right click on the target does: "native" leaves the web view's own menu (text fields and
 * editable elements), "open" shows the custom menu (inside a "with-context" element), and "close"
 * shows no menu at all.
 */
export function rightClickAction(target: ClickTarget | null | undefined): 'native' | 'open' | 'close' {
  if (!target || typeof target.closest !== 'function') {
    return 'close';
  }
  if (target.isContentEditable === true || target.closest(TEXT_FIELDS)) {
    return 'native';
  }
  return target.closest('.with-context') ? 'open' : 'close';
}
