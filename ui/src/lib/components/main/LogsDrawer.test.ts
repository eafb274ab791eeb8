// @vitest-environment happy-dom
// The log panel draws each line as its own block, keyed by the line's running number, and a closed
// panel does nothing for new lines.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { appendLog, logs } from '$lib/stores';
import LogsDrawer from './LogsDrawer.svelte';

let component: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  vi.useFakeTimers();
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

function texts(): (string | null)[] {
  return blocks().map((block) => block.textContent);
}

function blocks(): HTMLPreElement[] {
  return [...document.querySelector('[role="log"]')!.shadowRoot!.querySelectorAll('pre')];
}

test('when the oldest line leaves, every other block stays as it was', () => {
  component = mount(LogsDrawer, { target: document.body, props: { open: true } });
  collect(0, 1000);
  const before = blocks();
  expect(before).toHaveLength(1000);
  expect(before[1].textContent).toBe('line 1');

  collect(1000, 1001);
  const after = blocks();
  expect(after).toHaveLength(1000);
  expect(texts()).toEqual(Array.from({ length: 1000 }, (_, i) => `line ${i + 1}`));
  // The block of "line 1" is the same element, now first; only the new line got a new one.
  expect(after[0]).toBe(before[1]);
  expect(after[998]).toBe(before[999]);
  expect(before).not.toContain(after[999]);
});

test('a closed panel keeps what it drew and does nothing for new lines', () => {
  collect(0, 3);
  component = mount(LogsDrawer, { target: document.body, props: { open: false } });
  flushSync();
  const drawn = blocks();
  expect(texts()).toEqual(['line 0', 'line 1', 'line 2']);

  const box = document.querySelector('[role="log"]')!.shadowRoot!;
  const changes: MutationRecord[] = [];
  const observer = new MutationObserver((records) => changes.push(...records));
  observer.observe(box, { childList: true, subtree: true, characterData: true });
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
  expect(texts().at(-1)).toBe(`line ${n - 1}`);
  expect(texts()).toHaveLength(n);
});
