// VMess links: base64 of a JSON object, of which only add, port, id, scy, security and aid count.
import { describe, expect, test } from 'vitest';
import { parseLink } from './index';
import { b64, b64url, errorOf, json } from './testing';
import { parseVmessLink } from './vmess';

const id = 'b831381d-6324-4d53-ad4f-8cda48b30811';

function link(object: unknown): string {
  return `vmess://${b64(JSON.stringify(object))}`;
}

function outbound(members: Record<string, unknown>) {
  return { ...members, type: 'vmess', tag: 'PROXY', domain_resolver: { server: 'dns-direct' } };
}

describe('parseVmessLink', () => {
  const full = {
    v: '2',
    ps: 'Сервер',
    add: 'h.example',
    port: 443,
    id,
    aid: 0,
    scy: 'aes-128-gcm',
    net: 'ws',
  };

  test.each([
    [
      'numbers as numbers; transport and TLS members play no part',
      { ...full, tls: 'tls', path: '/ws', host: 'x', sni: 'y' },
      outbound({ server: 'h.example', server_port: 443, uuid: id, security: 'aes-128-gcm', alter_id: 0 }),
    ],
    [
      'port and aid as text',
      { add: 'h', port: '8443', id, aid: '2' },
      outbound({ server: 'h', server_port: 8443, uuid: id, security: 'auto', alter_id: 2 }),
    ],
    [
      'aid as a number',
      { add: 'h', port: 1, id, aid: 64 },
      outbound({ server: 'h', server_port: 1, uuid: id, security: 'auto', alter_id: 64 }),
    ],
    [
      'security used when scy is missing',
      { add: 'h', port: 1, id, security: 'chacha20-poly1305' },
      outbound({ server: 'h', server_port: 1, uuid: id, security: 'chacha20-poly1305', alter_id: 0 }),
    ],
    [
      'security used when scy is empty',
      { add: 'h', port: 1, id, scy: '', security: 'none' },
      outbound({ server: 'h', server_port: 1, uuid: id, security: 'none', alter_id: 0 }),
    ],
    [
      'scy wins over security',
      { add: 'h', port: 1, id, scy: 'zero', security: 'none' },
      outbound({ server: 'h', server_port: 1, uuid: id, security: 'zero', alter_id: 0 }),
    ],
    [
      'auto when both are empty; aid empty gives 0',
      { add: 'h', port: 1, id, scy: '', security: '', aid: '' },
      outbound({ server: 'h', server_port: 1, uuid: id, security: 'auto', alter_id: 0 }),
    ],
    [
      'aid without digits, port missing',
      { add: 'h', id, aid: 'x' },
      outbound({ server: 'h', server_port: null, uuid: id, security: 'auto', alter_id: null }),
    ],
    [
      'add and id missing are left out',
      { port: '443abc' },
      outbound({ server_port: 443, security: 'auto', alter_id: 0 }),
    ],
    [
      'values copied unchanged, whatever their kind',
      { add: 5, port: 443.9, id: null },
      outbound({ server: 5, server_port: 443, uuid: null, security: 'auto', alter_id: 0 }),
    ],
  ])('%s', (_name, object, expected) => {
    expect(json(parseVmessLink(link(object)))).toBe(json(expected));
    expect(json(parseLink(link(object)))).toBe(json(expected));
  });

  test('base64 without padding and with line breaks is read', () => {
    const text = b64(JSON.stringify({ add: 'h', port: 1, id, ps: 'x' })).replace(/=+$/, '');
    const wrapped = text.replace(/(.{8})/g, '$1\r\n');
    expect(json(parseVmessLink(`vmess://${wrapped}`))).toBe(
      json(outbound({ server: 'h', server_port: 1, uuid: id, security: 'auto', alter_id: 0 })),
    );
  });

  test.each([
    ['another scheme', 'ss://abc', 'Invalid VMess link'],
    [
      'URL-safe base64',
      `vmess://${b64url(JSON.stringify({ add: 'h', ps: '??>>~~' }))}`,
      'Invalid base64 text',
    ],
    ['not base64', 'vmess://not base64!', 'Invalid base64 text'],
    ['not UTF-8', `vmess://${btoa('\xff\xfe')}`, 'Decoded base64 text is not valid UTF-8'],
    ['JSON that is not an object', `vmess://${b64('[1,2]')}`, 'VMess link does not hold a JSON object'],
    ['JSON null', `vmess://${b64('null')}`, 'VMess link does not hold a JSON object'],
  ])('%s: %s', (_name, text, message) => {
    expect(errorOf(() => parseVmessLink(text))).toBe(message);
  });

  test('a payload that is not JSON fails with the JSON reader’s error', () => {
    expect(() => parseVmessLink(`vmess://${b64('{add:')}`)).toThrow(SyntaxError);
    expect(() => parseVmessLink('vmess://')).toThrow(SyntaxError);
  });

  test('the URL-safe case really differs from the standard alphabet', () => {
    expect(b64(JSON.stringify({ add: 'h', ps: '??>>~~' }))).toMatch(/[+/]/);
  });
});
