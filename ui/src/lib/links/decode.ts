// The decoding steps that share links need: forgiving base64, percent-decoding, the integer reading of
// ports, and the lookup of query parameters.

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const BASE64_VALUES = new Map([...BASE64_ALPHABET].map((c, i) => [c, i] as const));
// ASCII white space as the web platform counts it: tab, line feed, form feed, carriage return, space.
const ASCII_WHITESPACE = /[\t\n\f\r ]/g;

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/**
 * Forgiving base64 decode, the rules of atob: white space anywhere is dropped, one or two "=" are
 * dropped only when they complete a multiple of four, and the URL-safe letters "-" and "_" fail.
 */
export function base64ToBytes(text: string): Uint8Array {
  let data = text.replace(ASCII_WHITESPACE, '');
  if (data.length % 4 === 0) {
    if (data.endsWith('==')) {
      data = data.slice(0, -2);
    } else if (data.endsWith('=')) {
      data = data.slice(0, -1);
    }
  }
  if (data.length % 4 === 1) {
    throw new Error('Invalid base64 text');
  }
  const bytes = new Uint8Array(Math.floor((data.length * 6) / 8));
  let buffer = 0;
  let bits = 0;
  let out = 0;
  for (const c of data) {
    const value = BASE64_VALUES.get(c);
    if (value === undefined) {
      throw new Error('Invalid base64 text');
    }
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[out++] = (buffer >> bits) & 0xff;
    }
  }
  return bytes;
}

/** Forgiving base64 decode of UTF-8 text. Bytes that are not valid UTF-8 fail rather than turn into U+FFFD. */
export function base64ToText(text: string): string {
  const bytes = base64ToBytes(text);
  try {
    return utf8.decode(bytes);
  } catch {
    throw new Error('Decoded base64 text is not valid UTF-8');
  }
}

/**
 * Decodes every "%XX" to its byte and reads the bytes as UTF-8; "+" stays "+". A "%" without two
 * hexadecimal digits after it, or bytes that are not UTF-8, fail (URIError).
 */
export function percentDecode(text: string): string {
  return decodeURIComponent(text);
}

/**
 * Reads a decimal integer the lenient way: leading white space, an optional sign, then digits up to the
 * first other character. No digit gives null (written to JSON as null), and there is no range check.
 */
export function readInteger(text: string): number | null {
  const value = parseInt(text, 10);
  return Number.isNaN(value) ? null : value;
}

/** A query parameter's first value, or undefined when it is missing or empty. */
export function param(params: URLSearchParams, name: string): string | undefined {
  const value = params.get(name);
  return value === null || value === '' ? undefined : value;
}
