// @vitest-environment happy-dom
// Where the context menu opens and what a right click does, then the menu itself on a page.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import ContextMenu from './components/ContextMenu.svelte';
import { menuBounds, placeMenu, rightClickAction } from './contextMenu';
import { menuItems } from './stores';

describe('placeMenu', () => {
  const bounds = { width: 343, height: 593 };
  const menu = { width: 220, height: 150 };

  test.each([
    ['room on both sides', { x: 10, y: 20 }, menu, { x: 10, y: 20 }],
    ['near the bottom: above the pointer', { x: 10, y: 500 }, menu, { x: 10, y: 350 }],
    ['near the right: left of the pointer', { x: 300, y: 20 }, menu, { x: 80, y: 20 }],
    ['near the bottom-right corner', { x: 300, y: 500 }, menu, { x: 80, y: 350 }],
    ['exactly the menu’s size left', { x: 123, y: 443 }, menu, { x: 123, y: 443 }],
    ['one pixel short: moved, then kept inside', { x: 124, y: 444 }, menu, { x: 0, y: 294 }],
    ['before the first measurement', { x: 340, y: 590 }, { width: 0, height: 0 }, { x: 340, y: 590 }],
    ['beyond the bounds', { x: 400, y: 700 }, { width: 0, height: 0 }, { x: 343, y: 593 }],
    ['a menu larger than the page', { x: 100, y: 100 }, { width: 500, height: 900 }, { x: 0, y: 0 }],
    ['negative positions', { x: -5, y: -9 }, menu, { x: 0, y: 0 }],
  ])('%s', (_name, at, size, expected) => {
    expect(placeMenu(at, size, bounds)).toEqual(expected);
  });

  test('the bounds are the visible page less 7 pixels', () => {
    expect(menuBounds({ innerWidth: 350, innerHeight: 600 })).toEqual(bounds);
  });
});

describe('rightClickAction', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <div class="with-context" id="row">
        <span id="label">Name</span>
        <input type="radio" id="radio" />
        <input type="text" id="text" />
        <input id="untyped" />
        <textarea id="area"></textarea>
        <div contenteditable="true"><b id="editable">x</b></div>
      </div>
      <p id="plain">plain</p>
      <input type="search" id="search" />`;
  });

  test.each([
    ['a text field inside a menu element', 'text', 'native'],
    ['a field without a type', 'untyped', 'native'],
    ['a text area', 'area', 'native'],
    ['inside an editable element', 'editable', 'native'],
    ['a search field outside', 'search', 'native'],
    ['the menu element’s own text', 'label', 'open'],
    ['a radio button in a menu element', 'radio', 'open'],
    ['the menu element itself', 'row', 'open'],
    ['anything else', 'plain', 'close'],
  ])('%s', (_name, id, expected) => {
    const target = document.getElementById(id);
    // happy-dom computes no inherited editability: tell the editable case as a browser would.
    if (id === 'editable') {
      Object.defineProperty(target, 'isContentEditable', { value: true });
    }
    expect(rightClickAction(target)).toBe(expected);
  });

  test('no element at all', () => {
    expect(rightClickAction(null)).toBe('close');
    expect(rightClickAction(document as unknown as Element)).toBe('close');
  });
});

describe('ContextMenu on a page', () => {
  let menu: ReturnType<typeof mount> | undefined;
  const chosen: string[] = [];

  beforeEach(() => {
    chosen.length = 0;
    menuItems.set([]);
    Object.assign(window, { innerWidth: 350, innerHeight: 600 });
    document.body.innerHTML =
      '<div class="with-context" id="row">row</div><p id="plain">p</p><input id="field" />';
    menu = mount(ContextMenu, { target: document.body });
    flushSync();
  });

  afterEach(() => {
    if (menu) {
      unmount(menu);
    }
  });

  const items = () => [
    { name: 'rename', title: 'Переименовать', onClick: () => chosen.push('rename') },
    { name: 'hr' },
    { name: 'delete', title: 'Удалить', onClick: () => chosen.push('delete') },
  ];

  function rightClick(id: string, x: number, y: number): MouseEvent {
    const target = document.getElementById(id)!;
    // The screen's own handler fills the items before the menu's handler on the window runs.
    if (id === 'row') {
      menuItems.set(items());
    }
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y });
    target.dispatchEvent(event);
    flushSync();
    return event;
  }

  const shownMenu = () => document.querySelector<HTMLElement>('[role=menu]');

  test('opens at the pointer on a "with-context" element, with entries and separators', () => {
    const event = rightClick('row', 30, 40);
    expect(event.defaultPrevented).toBe(true);
    const shown = shownMenu()!;
    expect(shown.style.left).toBe('30px');
    expect(shown.style.top).toBe('40px');
    expect([...shown.querySelectorAll('[role=menuitem]')].map((entry) => entry.textContent?.trim())).toEqual([
      'Переименовать',
      'Удалить',
    ]);
    expect(shown.querySelectorAll('[role=separator]')).toHaveLength(1);
  });

  test('a click on an entry runs it, then closes the menu and empties the items', () => {
    rightClick('row', 30, 40);
    document.querySelectorAll<HTMLButtonElement>('[role=menuitem]')[1].click();
    flushSync();
    expect(chosen).toEqual(['delete']);
    expect(shownMenu()).toBeNull();
    expect(get(menuItems)).toEqual([]);
  });

  test('outside every "with-context" element: no menu at all, and the items are emptied', () => {
    rightClick('row', 30, 40);
    menuItems.set(items());
    const event = rightClick('plain', 10, 10);
    expect(event.defaultPrevented).toBe(true);
    expect(shownMenu()).toBeNull();
    expect(get(menuItems)).toEqual([]);
  });

  test('in a text field the web view’s own menu opens', () => {
    const event = rightClick('field', 10, 10);
    expect(event.defaultPrevented).toBe(false);
    expect(shownMenu()).toBeNull();
  });

  test('near the bottom-right corner the second opening goes above and to the left', () => {
    // happy-dom lays nothing out: give the menu a size as a browser would measure it.
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get: () => 220 });
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 100 });
    try {
      rightClick('row', 330, 580);
      // The first opening has no measured size yet: the corner is only kept inside the bounds.
      expect(shownMenu()!.style.left).toBe('330px');
      expect(shownMenu()!.style.top).toBe('580px');
      document.body.click();
      flushSync();

      rightClick('row', 330, 580);
      expect(shownMenu()!.style.left).toBe('110px');
      expect(shownMenu()!.style.top).toBe('480px');
    } finally {
      delete (HTMLElement.prototype as { offsetWidth?: number }).offsetWidth;
      delete (HTMLElement.prototype as { offsetHeight?: number }).offsetHeight;
    }
  });

  test('a screen setting items opens the menu where the pointer last moved', () => {
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 50, clientY: 60 }));
    menuItems.set(items());
    flushSync();
    expect(shownMenu()!.style.left).toBe('50px');
    expect(shownMenu()!.style.top).toBe('60px');
    // While shown, the menu stays where it is.
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 5, clientY: 6 }));
    flushSync();
    expect(shownMenu()!.style.left).toBe('50px');
  });
});
