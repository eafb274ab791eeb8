// Link recognition, dispatch, names and account tags, and a short fuzz run of everything here.
import { describe, expect, test } from 'vitest';
import { isSupportedLink, loginFrom, nameFromLink, parseLink } from './index';
import { b64, errorOf, json } from './testing';

describe('isSupportedLink', () => {
  test.each([
    ['ss://ab', true],
    ['ss://a', false],
    ['ss://', false],
    ['vless://ab', true],
    ['vless://a', false],
    ['vmess://ab', true],
    ['trojan://ab', true],
    ['trojan://a', false],
    ['SS://abcdef', false],
    ['Vless://abcdef', false],
    [' ss://abcdef', false],
    ['http://example.com', false],
    ['ss:/abcdef', false],
    ['', false],
  ])('%j is %s', (text, supported) => {
    expect(isSupportedLink(text)).toBe(supported);
  });
});

describe('parseLink', () => {
  test.each([['VLESS://id@h:1'], [' vless://id@h:1'], ['http://h:1'], ['ss:/x'], [''], ['vmess:/']])(
    '%j is an unsupported link',
    (link) => {
      expect(errorOf(() => parseLink(link))).toBe('Unsupported link type');
    },
  );

  test('the bare prefix "vless://" parses although isSupportedLink refuses it', () => {
    expect(isSupportedLink('vless://')).toBe(false);
    const outbound = parseLink('vless://') as { server: string; server_port: number | null; uuid: string };
    expect([outbound.server, outbound.server_port, outbound.uuid]).toEqual(['', null, '']);
  });

  test('a supported link may still fail to parse', () => {
    expect(isSupportedLink('ss://ab')).toBe(true);
    expect(errorOf(() => parseLink('ss://ab'))).toBe('Invalid format');
  });

  test('a link of several kilobytes parses', () => {
    const path = 'a'.repeat(20000);
    const outbound = parseLink(`vless://id@h:1?type=ws&path=${path}#${'n'.repeat(5000)}`);
    expect(json(outbound)).toContain(path);
  });
});

describe('nameFromLink', () => {
  const vmess = (object: unknown) => `vmess://${b64(JSON.stringify(object))}`;

  test.each([
    ['vless://id@h:1#My%20Server', 'My Server'],
    ['ss://abc@h:1#%D0%9C%D0%BE%D0%B9', 'Мой'],
    ['vless://id@h:1', ''],
    ['a#b#c', 'b'],
    ['x#a+b', 'a+b'],
    ['x#', ''],
    ['#only', 'only'],
    ['plain text', ''],
    [vmess({ ps: 'Сервер [user_12]', add: 'h' }), 'Сервер [user_12]'],
    [vmess({ add: 'h' }), ''],
    [vmess({ ps: null }), ''],
    [vmess({ ps: 7 }), '7'],
    [vmess([1]), ''],
  ])('%j gives %j', (text, name) => {
    expect(nameFromLink(text)).toBe(name);
  });

  test.each([
    ['x#%zz', URIError],
    ['x#100%', URIError],
    ['x#%C3%28', URIError],
    ['vmess://@@@', Error],
    [`vmess://${b64('not json')}`, SyntaxError],
    // The five letters decide: such a text is read as VMess, not as a name after "#".
    ['vmess-like text#Name', Error],
  ])('%j fails', (text, kind) => {
    expect(() => nameFromLink(text)).toThrow(kind);
  });
});

describe('loginFrom', () => {
  test.each([
    ['Server [user_1234]', 'user_1234'],
    ['[a_b] and then [c_9]', 'c_9'],
    ['[_9]', undefined],
    ['[a_1_2]', 'a_1_2'],
    ['[ab_]', undefined],
    ['[a-b_1]', undefined],
    ['[юзер_1]', undefined],
    ['[x_1] [y_2]', 'x_1'],
    ['no tag', undefined],
    ['hello [bob_5]', 'bob_5'],
    ['vless://id@h:1#Name%20%5Buser_7%5D', 'user_7'],
    ['vless://id@h:1?x=[a_1]#plain', undefined],
    ['ss://[a_1]', undefined],
    [`vmess://${b64(JSON.stringify({ ps: 'VIP [max_42]' }))}`, 'max_42'],
  ])('%j gives %j', (text, login) => {
    expect(loginFrom(text)).toBe(login);
  });

  test('a supported link whose name cannot be decoded fails; other text never does', () => {
    expect(() => loginFrom('vless://id@h:1#%zz')).toThrow(URIError);
    expect(loginFrom('text #%zz')).toBeUndefined();
  });
});

describe('fuzz', () => {
  function mulberry32(seed: number): () => number {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const prefixes = ['ss://', 'vless://', 'vmess://', 'trojan://', 'vmess', '', 'ss://YWVzOnB3@'];
  const pieces = [
    ...'abcXYZ019+/=-_%#@:?&[]. \t\n\u0000\u007fé€😀\ud800',
    '%25',
    '%2F',
    '%zz',
    'type=ws&path=',
    'type=grpc&',
    '[::1]',
    ':443',
    '[a_1]',
    '"',
  ];

  test('random texts never throw anything but an Error', () => {
    const random = mulberry32(7);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    for (let i = 0; i < 4000; i++) {
      let text = pick(prefixes);
      const length = Math.floor(random() * 40);
      for (let j = 0; j < length; j++) {
        text += pick(pieces);
      }
      for (const call of [parseLink, nameFromLink, loginFrom, isSupportedLink]) {
        try {
          const result = call(text);
          // Whatever parses must also be writable as JSON.
          JSON.stringify(result);
        } catch (error) {
          expect(error, `${call.name}(${JSON.stringify(text)})`).toBeInstanceOf(Error);
        }
      }
    }
  });

  test('random VMess objects never throw anything but an Error', () => {
    const random = mulberry32(11);
    const values = [null, true, 0, -1, 1.5, '', '443', 'x', [], {}, [1, 'a'], { a: 1 }];
    const keys = ['add', 'port', 'id', 'scy', 'security', 'aid', 'ps', 'net', '__proto__'];
    for (let i = 0; i < 2000; i++) {
      const object: Record<string, unknown> = {};
      for (const key of keys) {
        if (random() < 0.6) {
          Object.defineProperty(object, key, {
            value: values[Math.floor(random() * values.length)],
            enumerable: true,
          });
        }
      }
      const link = `vmess://${b64(JSON.stringify(object))}`;
      for (const call of [parseLink, nameFromLink, loginFrom]) {
        try {
          JSON.stringify(call(link));
        } catch (error) {
          expect(error, `${call.name}(${JSON.stringify(object)})`).toBeInstanceOf(Error);
        }
      }
    }
  });
});
