// @vitest-environment happy-dom
// The log panel draws the lines in view, each its own block keyed by the line's running number, keeps
// the blocks of lines that stay, and a closed panel does nothing for new lines.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { appendLog, logs } from '$lib/stores';
import LogsDrawer from './LogsDrawer.svelte';
import { LINE_PX, linesInView, SPARE_LINES } from './LogLines.svelte';

// The box as the window lays it out: 20 lines tall. The test page has no layout of its own.
const VIEW_LINES = 20;
let component: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'Date', 'performance'],
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.getAttribute('role') === 'log' ? VIEW_LINES * LINE_PX : 0;
  });
  setTransport(new MemoryHost().transport);
  vi.advanceTimersToNextFrame();
  logs.set([]);
});

afterEach(() => {
  if (component) {
    unmount(component);
    component = undefined;
  }
  document.body.innerHTML = '';
  setTransport(undefined);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Collects lines; they reach the store at the next frame, and an open panel draws them when it may. */
function collect(from: number, to: number): void {
  for (let n = from; n < to; n++) {
    appendLog(`line ${n}`);
  }
  vi.advanceTimersToNextFrame();
  flushSync();
  vi.advanceTimersByTime(500);
  flushSync();
}

function box(): HTMLElement {
  return document.querySelector<HTMLElement>('[role="log"]')!;
}

function blocks(): HTMLPreElement[] {
  return [...box().shadowRoot!.querySelectorAll('pre')];
}

function texts(): (string | null)[] {
  return blocks().map((block) => block.textContent);
}

function numbered(from: number, to: number): string[] {
  return Array.from({ length: to - from }, (_, i) => `line ${from + i}`);
}

/** Scrolls the box as a user would: its position changes, then the scroll event comes. */
function scrollTo(top: number): void {
  box().scrollTop = top;
  box().dispatchEvent(new Event('scroll'));
  flushSync();
}

describe('lines in view', () => {
  test.each([
    // count, top, height -> from, to
    [0, 0, 320, 0, 0],
    [10, 0, 320, 0, 10],
    [1000, 0, 320, 0, 20 + SPARE_LINES],
    [1000, 500 * LINE_PX, 320, 500 - SPARE_LINES, 520 + SPARE_LINES],
    [1000, 500 * LINE_PX + 8, 320, 500 - SPARE_LINES, 521 + SPARE_LINES],
    [1000, 990 * LINE_PX, 320, 990 - SPARE_LINES, 1000],
    // A box scrolled past the end of fewer lines (they left while it was scrolled down).
    [5, 990 * LINE_PX, 320, 970, 970],
  ])('%i lines, scrolled to %i px in %i px: [%i, %i)', (count, top, height, from, to) => {
    expect(linesInView(count, top, height)).toEqual({ from, to });
  });
});

test('only the lines in view are drawn, at their places over a space as tall as all of them', () => {
  component = mount(LogsDrawer, { target: document.body, props: { open: true } });
  collect(0, 1000);
  const space = box().shadowRoot!.querySelector<HTMLElement>('.lines')!;
  expect(space.style.height).toBe(`${1000 * LINE_PX}px`);
  expect(texts()).toEqual(numbered(0, VIEW_LINES + SPARE_LINES));

  scrollTo(600 * LINE_PX);
  expect(texts()).toEqual(numbered(600 - SPARE_LINES, 600 + VIEW_LINES + SPARE_LINES));
  expect(blocks()[SPARE_LINES].style.top).toBe(`${600 * LINE_PX}px`);
});

test('when the oldest line leaves, the block of every line still in view stays as it was', () => {
  component = mount(LogsDrawer, { target: document.body, props: { open: true } });
  collect(0, 1000);
  scrollTo((1000 - VIEW_LINES) * LINE_PX);
  const before = blocks();
  expect(texts()).toEqual(numbered(1000 - VIEW_LINES - SPARE_LINES, 1000));

  collect(1000, 1001);
  // The box stays where it was, so the lines under it move up by one; each block that stays is the
  // same element, only the new line gets a new one.
  const after = blocks();
  expect(texts()).toEqual(numbered(1001 - VIEW_LINES - SPARE_LINES, 1001));
  expect(after.slice(0, -1)).toEqual(before.slice(1));
  expect(before).not.toContain(after.at(-1));
});

test('a closed panel keeps what it drew and does nothing for new lines', () => {
  collect(0, 3);
  component = mount(LogsDrawer, { target: document.body, props: { open: false } });
  flushSync();
  const drawn = blocks();
  expect(texts()).toEqual(['line 0', 'line 1', 'line 2']);

  const root = box().shadowRoot!;
  const changes: MutationRecord[] = [];
  const observer = new MutationObserver((records) => changes.push(...records));
  observer.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
  collect(3, 2000);
  observer.disconnect();
  expect(changes).toEqual([]);
  expect(blocks()).toEqual(drawn);
});

test('an open panel draws a flood at most twice a second, the newest lines each time', () => {
  component = mount(LogsDrawer, { target: document.body, props: { open: true } });
  collect(0, 1);
  expect(texts()).toEqual(['line 0']);
  // A line of a quiet moment is drawn at its frame.
  vi.advanceTimersByTime(1000);
  appendLog('line 1');
  vi.advanceTimersToNextFrame();
  flushSync();
  expect(texts()).toEqual(['line 0', 'line 1']);

  // Frame after frame of new lines: the panel waits out its 500 ms, then draws the newest.
  let n = 2;
  let frames = 0;
  while (frames * 16 < 450) {
    appendLog(`line ${n++}`);
    vi.advanceTimersToNextFrame();
    flushSync();
    frames++;
  }
  expect(texts()).toEqual(['line 0', 'line 1']);
  vi.advanceTimersByTime(500);
  flushSync();
  expect(box().shadowRoot!.querySelector<HTMLElement>('.lines')!.style.height).toBe(`${n * LINE_PX}px`);
  scrollTo((n - VIEW_LINES) * LINE_PX);
  expect(texts().at(-1)).toBe(`line ${n - 1}`);
});

test('a wall clock set back an hour does not hold the panel back', () => {
  component = mount(LogsDrawer, { target: document.body, props: { open: true } });
  collect(0, 1);
  vi.setSystemTime(Date.now() - 3_600_000);
  collect(1, 2);
  expect(texts()).toEqual(['line 0', 'line 1']);
});
