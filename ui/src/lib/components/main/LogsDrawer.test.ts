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

function collect(from: number, to: number): void {
  for (let n = from; n < to; n++) {
    appendLog(`line ${n}`);
  }
  vi.advanceTimersToNextFrame();
  flushSync();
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
  expect(after.map((block) => block.textContent)).toEqual(
    Array.from({ length: 1000 }, (_, i) => `line ${i + 1}`),
  );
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
  expect(drawn.map((block) => block.textContent)).toEqual(['line 0', 'line 1', 'line 2']);

  const box = document.querySelector('[role="log"]')!.shadowRoot!;
  const changes: MutationRecord[] = [];
  const observer = new MutationObserver((records) => changes.push(...records));
  observer.observe(box, { childList: true, subtree: true, characterData: true });
  collect(3, 2000);
  observer.disconnect();
  expect(changes).toEqual([]);
  expect(blocks()).toEqual(drawn);
});
