// Helpers shared by the link tests.

/** Standard base64 of a text's UTF-8 bytes. */
export function b64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}

/** The same in the URL-safe alphabet, without padding. */
export function b64url(text: string): string {
  return b64(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** JSON text of a value, so that comparisons check member order too. */
export function json(value: unknown): string {
  return JSON.stringify(value);
}

/** The message of what a call throws, or a note that it did not throw. */
export function errorOf(call: () => unknown): string {
  try {
    call();
  } catch (error) {
    return error instanceof Error ? error.message : `non-Error ${String(error)}`;
  }
  return 'no error';
}
