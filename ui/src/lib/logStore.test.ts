// @vitest-environment happy-dom
// The collection of core output: lines reach the store once a frame, however many arrive in one task,
// and the store keeps the last 1000 with their running numbers.
import { get } from 'svelte/store';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { deliverEvent, listen, setTransport, type UnlistenFn } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { appendLog, logs, logsFirstNumber, MAX_LOG_LINES, SKIPPED_LINES_TEXT } from '$lib/stores';

let stop: UnlistenFn | undefined;

beforeEach(async () => {
  setTransport(new MemoryHost().transport);
  stop = await listen<string>('log', (line) => appendLog(String(line)));
  vi.useFakeTimers();
  // Whatever an earlier test left waiting goes in now; each test starts from an empty store.
  vi.advanceTimersToNextFrame();
  logs.set([]);
});

afterEach(async () => {
  vi.useRealTimers();
  await stop?.();
  setTransport(undefined);
});

function lines(prefix: string, from: number, to: number): string[] {
  return Array.from({ length: to - from }, (_, i) => `${prefix} ${from + i}`);
}

test('a flood in one task reaches the store at the next frame, in one update of the last 1000', () => {
  const seen: string[][] = [];
  const unsubscribe = logs.subscribe((value) => seen.push(value));
  // As the native side delivers a batch: many events from one script, in one task.
  for (const line of lines('line', 0, 5000)) {
    deliverEvent({ event: 'log', payload: line });
  }
  expect(seen).toEqual([[]]);

  vi.advanceTimersToNextFrame();
  expect(seen).toHaveLength(2);
  expect(get(logs)).toEqual(lines('line', 4000, 5000));
  unsubscribe();
});

test('notes of skipped lines reach the store, and those it drops are counted in its own', () => {
  // The native side's batch: its note in the first place, then the newest lines, 1000 in all.
  const batch = (note: number, from: number) => [
    `${SKIPPED_LINES_TEXT}${note}`,
    ...lines('n', from, from + 999),
  ];
  const cases: { name: string; frame: string[]; stored: string[] }[] = [
    { name: 'one batch in a frame', frame: batch(5000, 0), stored: batch(5000, 0) },
    {
      // The first batch goes whole, and the second's note: one note says all they stood for.
      name: 'two batches in a frame',
      frame: [...batch(5000, 0), ...batch(7000, 2000)],
      stored: [`${SKIPPED_LINES_TEXT}${5000 + 999 + 7000}`, ...lines('n', 2000, 2999)],
    },
    {
      name: 'a line that only looks like a note goes as any other',
      frame: [`${SKIPPED_LINES_TEXT}many`, ...lines('n', 0, 1000)],
      stored: lines('n', 0, 1000),
    },
  ];
  for (const { name, frame, stored } of cases) {
    logs.set([]);
    for (const line of frame) {
      deliverEvent({ event: 'log', payload: line });
    }
    vi.advanceTimersToNextFrame();
    expect(get(logs), name).toEqual(stored);
  }
});

test('frame by frame the store keeps the last 1000, and their numbers run on', () => {
  for (const line of lines('a', 0, 600)) {
    deliverEvent({ event: 'log', payload: line });
  }
  vi.advanceTimersToNextFrame();
  expect(get(logs)).toEqual(lines('a', 0, 600));
  const first = get(logsFirstNumber);

  for (const line of lines('b', 0, 600)) {
    deliverEvent({ event: 'log', payload: line });
  }
  vi.advanceTimersToNextFrame();
  expect(get(logs)).toEqual([...lines('a', 200, 600), ...lines('b', 0, 600)]);
  expect(get(logs)).toHaveLength(MAX_LOG_LINES);
  expect(get(logsFirstNumber)).toBe(first + 200);

  // Between frames nothing changes; a single line waits for its frame too.
  deliverEvent({ event: 'log', payload: 'c' });
  vi.advanceTimersByTime(1);
  expect(get(logs).at(-1)).toBe('b 599');
  vi.advanceTimersToNextFrame();
  expect(get(logs).at(-1)).toBe('c');
  expect(get(logsFirstNumber)).toBe(first + 201);
});
