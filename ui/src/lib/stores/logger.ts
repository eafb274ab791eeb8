// The page logger: lines for the application log, and every error that page code throws and nobody
// catches.
import { invoke } from '$lib/host';

type Level = 'info' | 'warn' | 'error';

const consoleOf: Record<Level, (line: string) => void> = {
  info: (line) => console.log(line),
  warn: (line) => console.warn(line),
  error: (line) => console.error(line),
};

/** One value of a log line as text: objects, lists and null as indented JSON, the rest as plain text. */
export function logText(value: unknown): string {
  if (typeof value === 'object') {
    try {
      // JSON.stringify answers undefined only for an object whose toJSON gives nothing.
      return JSON.stringify(value, null, 2) ?? String(value);
    } catch {
      // A cycle, or a value JSON can't write (a BigInt inside).
      return '[Object]';
    }
  }
  try {
    return String(value);
  } catch {
    return '[Object]';
  }
}

function logLine(level: Level, values: unknown[]): void {
  try {
    const line = values.map(logText).join(' ');
    consoleOf[level](line);
    invoke(level, { message: `[${level}][fe] ${line}` }).catch((error: unknown) => console.error(error));
  } catch (error) {
    // Logging must never break the code that logs.
    console.error(error);
  }
}

/** The page's way into the application log; each function returns at once and never fails. */
export const logger = {
  info: (...values: unknown[]): void => logLine('info', values),
  warn: (...values: unknown[]): void => logLine('warn', values),
  error: (...values: unknown[]): void => logLine('error', values),
};

let errorListenerInstalled = false;

/** Logs every error that page code throws and nobody catches. Installed once; later calls do nothing. */
export function installErrorListener(): void {
  if (errorListenerInstalled || typeof window === 'undefined') {
    return;
  }
  errorListenerInstalled = true;
  window.addEventListener('error', (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message;
    logger.error('Frontend error:', message);
  });
}
