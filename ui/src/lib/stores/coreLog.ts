// The lines of core output the page keeps for the logs panel, collected a frame at a time.
import { get, writable, type Readable } from 'svelte/store';

/** How many lines of core output the page keeps. */
export const MAX_LOG_LINES = 1000;

/** The collected lines of core output, oldest first; kept for the page's life, never stored. */
export const logs = writable<string[]>([]);

/**
 * The running number of the first line in `logs`. Every collected line takes the next number, so the
 * block drawn for a line keeps its key while older lines leave the list.
 */
const firstLogNumber = writable<number>(0);
export const logsFirstNumber: Readable<number> = { subscribe: firstLogNumber.subscribe };

/** The line that stands for lines the panel never got, followed by their number. */
export const SKIPPED_LINES_TEXT = '… пропущено строк: ';

/** How many lines a note of skipped lines stands for; 0 for any other line. */
function skippedIn(line: string): number {
  if (!line.startsWith(SKIPPED_LINES_TEXT)) {
    return 0;
  }
  const count = line.slice(SKIPPED_LINES_TEXT.length);
  return /^[1-9][0-9]{0,14}$/.test(count) ? Number(count) : 0;
}

/**
 * The newest `MAX_LOG_LINES` of `lines`. A note of skipped lines among those that go is not lost: a note
 * of all that went (each note counted by its number, each other line as one) takes the first place.
 */
function newest(lines: string[]): string[] {
  if (lines.length <= MAX_LOG_LINES) {
    return lines;
  }
  const cut = lines.length - MAX_LOG_LINES;
  let notes = 0;
  let skipped = 0;
  for (let i = 0; i <= cut; i++) {
    const count = skippedIn(lines[i]);
    notes += count;
    skipped += count || 1;
  }
  if (notes === 0) {
    return lines.slice(cut);
  }
  const kept = lines.slice(cut + 1);
  kept.unshift(SKIPPED_LINES_TEXT + String(skipped));
  return kept;
}

// Lines collected since the last frame; a frame that never comes (a hidden window) keeps no more than
// the store would.
let pendingLogs: string[] = [];
let logFrameAsked = false;
let logsCollected = 0;

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() => run());
  } else {
    setTimeout(run, 16);
  }
}

/** Moves the lines collected since the last frame into `logs` in one update. */
function flushLogs(): void {
  logFrameAsked = false;
  const added = newest(pendingLogs);
  pendingLogs = [];
  const keep = MAX_LOG_LINES - added.length;
  const lines = get(logs);
  const next = keep > 0 ? lines.slice(Math.max(0, lines.length - keep)).concat(added) : added;
  firstLogNumber.set(logsCollected - next.length);
  logs.set(next);
}

/**
 * Collects one line of core output. The lines of a frame reach `logs` together at the next animation
 * frame, which keeps the last 1000, however many lines arrive in one task (and the count of a note of
 * skipped lines among those it lets go).
 */
export function appendLog(line: string): void {
  pendingLogs.push(line);
  logsCollected++;
  if (pendingLogs.length >= 2 * MAX_LOG_LINES) {
    pendingLogs = newest(pendingLogs);
  }
  if (!logFrameAsked) {
    logFrameAsked = true;
    nextFrame(flushLogs);
  }
}
