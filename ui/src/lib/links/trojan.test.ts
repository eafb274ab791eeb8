// Trojan links: the outbound's members in order; the password and type are taken as written.
import { describe, expect, test } from 'vitest';
import { parseLink } from './index';
import { errorOf, json } from './testing';
import { parseTrojanLink } from './trojan';

function outbound(
  server: string,
  port: number | null,
  password: string,
  tls: Record<string, unknown>,
  transport: Record<string, unknown>,
) {
  return {
    server,
    server_port: port,
    password,
    type: 'trojan',
    tag: 'PROXY',
    tls: { enabled: true, ...tls },
    transport,
    domain_resolver: { server: 'dns-direct' },
  };
}

describe('parseTrojanLink', () => {
  test.each([
    [
      'ws with sni and path',
      'trojan://pass@host.example:443?security=tls&sni=s.example&type=ws&path=%2Fws&fp=chrome#Name',
      outbound('host.example', 443, 'pass', { server_name: 's.example' }, { type: 'ws', path: '/ws' }),
    ],
    [
      'no parameters: transport holds the path "/" alone',
      'trojan://pass@h:443',
      outbound('h', 443, 'pass', {}, { path: '/' }),
    ],
    [
      'empty parameters count as missing',
      'trojan://pass@h:443?sni=&type=&path=',
      outbound('h', 443, 'pass', {}, { path: '/' }),
    ],
    [
      'type kept as written',
      'trojan://pass@h:1?type=TCP',
      outbound('h', 1, 'pass', {}, { type: 'TCP', path: '/' }),
    ],
    [
      'path decoded once only',
      'trojan://pass@h:1?type=ws&path=%252Fws',
      outbound('h', 1, 'pass', {}, { type: 'ws', path: '%2Fws' }),
    ],
    [
      'percent escapes of the password kept',
      'trojan://p%40ss%3A@h:1',
      outbound('h', 1, 'p%40ss%3A', {}, { path: '/' }),
    ],
    [
      'a raw "@" in the password is escaped by the URL parser',
      'trojan://p@ss@h:1',
      outbound('h', 1, 'p%40ss', {}, { path: '/' }),
    ],
    [
      'user part with ":" keeps its text before it',
      'trojan://user:pw@h:1',
      outbound('h', 1, 'user', {}, { path: '/' }),
    ],
    ['IPv6 host, missing port', 'trojan://pass@[::1]', outbound('[::1]', null, 'pass', {}, { path: '/' })],
  ])('%s', (_name, link, expected) => {
    expect(json(parseTrojanLink(link))).toBe(json(expected));
    expect(json(parseLink(link))).toBe(json(expected));
  });

  test('another scheme fails', () => {
    expect(errorOf(() => parseTrojanLink('vless://pass@h:1'))).toBe('Invalid Trojan link');
  });

  test('an invalid URL fails with the URL parser’s error', () => {
    expect(() => parseTrojanLink('trojan://pass@h:123456')).toThrow(TypeError);
  });
});
