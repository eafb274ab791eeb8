// Checks the decoding steps on their own: base64 against the platform's atob, percent-decoding and ports.
import { describe, expect, test } from 'vitest';
import { base64ToBytes, base64ToText, percentDecode, readInteger } from './decode';

// A small seeded generator, so that a failing case can be replayed.
function mulberry32(seed: number): () => number {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function atobBytes(text: string): Uint8Array | 'fails' {
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return 'fails';
  }
}

function ourBytes(text: string): Uint8Array | 'fails' {
  try {
    return base64ToBytes(text);
  } catch {
    return 'fails';
  }
}

describe('base64', () => {
  test.each([
    ['YWJj', 'abc'],
    ['YWI=', 'ab'],
    ['YWI', 'ab'],
    ['YQ==', 'a'],
    ['YQ', 'a'],
    [' Y W\nI=\t', 'ab'],
    ['', ''],
    ['0JDQkdCS', 'АБВ'],
  ])('%j decodes to %j', (input, text) => {
    expect(base64ToText(input)).toBe(text);
  });

  test.each([
    ['YQ=', 'a trailing "=" that does not complete a multiple of four'],
    ['YQ===', 'three "="'],
    ['Y', 'a length that leaves one over'],
    ['YWJjZ', 'five characters'],
    ['Y=Q=', '"=" inside the text'],
    ['-_-_', 'the URL-safe alphabet'],
    ['YWJj\u00a0', 'a no-break space, which is no ASCII white space'],
  ])('%j fails: %s', (input) => {
    expect(() => base64ToBytes(input)).toThrow(Error);
  });

  test('bytes that are not UTF-8 fail', () => {
    expect(() => base64ToText(btoa('\xff\xfe'))).toThrow('not valid UTF-8');
  });

  test('agrees with atob on random texts', () => {
    const random = mulberry32(20240611);
    const alphabet = 'AZaz09+/=-_ \t\n\r\f\u000b.%é';
    for (let i = 0; i < 5000; i++) {
      let text = '';
      const length = Math.floor(random() * 12);
      for (let j = 0; j < length; j++) {
        text += alphabet[Math.floor(random() * alphabet.length)];
      }
      expect(ourBytes(text), JSON.stringify(text)).toEqual(atobBytes(text));
    }
  });
});

describe('percentDecode', () => {
  test.each([
    ['My%20Server', 'My Server'],
    ['a+b', 'a+b'],
    ['%E2%82%AC', '€'],
    ['%2525', '%25'],
    ['plain', 'plain'],
  ])('%j gives %j', (input, output) => {
    expect(percentDecode(input)).toBe(output);
  });

  test.each(['%', '%2', '%zz', '100%', '%C3', '%ED%A0%80'])('%j fails', (input) => {
    expect(() => percentDecode(input)).toThrow(URIError);
  });
});

describe('readInteger', () => {
  test.each([
    ['443', 443],
    ['0443', 443],
    ['  80', 80],
    ['+8', 8],
    ['-5', -5],
    ['8388/?plugin=x', 8388],
    ['12abc', 12],
    ['99999999', 99999999],
    ['', null],
    ['abc', null],
    ['-', null],
    ['undefined', null],
  ])('%j reads as %j', (input, value) => {
    expect(readInteger(input)).toBe(value);
  });
});
