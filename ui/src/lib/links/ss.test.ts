// Shadowsocks links: the outbound's members in order, and every way a link is refused.
import { describe, expect, test } from 'vitest';
import { parseLink } from './index';
import { parseShadowsocksLink } from './ss';
import { b64, b64url, errorOf, json } from './testing';

const creds = b64('aes-256-gcm:s3cret');

function outbound(server: string, port: number, method: string, password: string) {
  return {
    server,
    server_port: port,
    method,
    password,
    type: 'shadowsocks',
    tag: 'PROXY',
    domain_resolver: { server: 'dns-direct' },
  };
}

describe('parseShadowsocksLink', () => {
  test.each([
    ['plain', `ss://${creds}@1.2.3.4:8388#My%20Server`, outbound('1.2.3.4', 8388, 'aes-256-gcm', 's3cret')],
    ['no name', `ss://${creds}@host.example:443`, outbound('host.example', 443, 'aes-256-gcm', 's3cret')],
    [
      'plugin query after a slash',
      `ss://${creds}@host:8388/?plugin=obfs-local%3Bobfs%3Dhttp#n`,
      outbound('host', 8388, 'aes-256-gcm', 's3cret'),
    ],
    [
      'query without a slash',
      `ss://${creds}@host:8388?plugin=obfs`,
      outbound('host', 8388, 'aes-256-gcm', 's3cret'),
    ],
    [
      'password with two ":" keeps the text up to the second',
      `ss://${b64('chacha20-ietf-poly1305:pa:ss')}@h:1`,
      outbound('h', 1, 'chacha20-ietf-poly1305', 'pa'),
    ],
    [
      'credentials without padding',
      `ss://${b64('m:pw').replace(/=+$/, '')}@h:2`,
      outbound('h', 2, 'm', 'pw'),
    ],
    ['negative port', `ss://${creds}@h:-5`, outbound('h', -5, 'aes-256-gcm', 's3cret')],
    [
      'port above 65535 is not checked',
      `ss://${creds}@h:70000`,
      outbound('h', 70000, 'aes-256-gcm', 's3cret'),
    ],
    ['non-ASCII password', `ss://${b64('m:пароль')}@h:3`, outbound('h', 3, 'm', 'пароль')],
    ['host case kept', `ss://${creds}@Host.EXAMPLE:4`, outbound('Host.EXAMPLE', 4, 'aes-256-gcm', 's3cret')],
    ['a third "@" piece is dropped', `ss://${creds}@h:5@other:6`, outbound('h', 5, 'aes-256-gcm', 's3cret')],
  ])('%s', (_name, link, expected) => {
    expect(json(parseShadowsocksLink(link))).toBe(json(expected));
    expect(json(parseLink(link))).toBe(json(expected));
  });

  test.each([
    ['another scheme', 'vless://id@h:1', 'Invalid SS link'],
    ['no "@": the legacy all-base64 form', `ss://${b64('aes-256-gcm:pw@1.2.3.4:8388')}`, 'Invalid format'],
    ['empty credentials', 'ss://@h:1', 'Invalid format'],
    ['empty host part', `ss://${creds}@`, 'Invalid format'],
    ['bare prefix', 'ss://', 'Invalid format'],
    ['credentials without ":"', `ss://${b64('methodonly')}@h:1`, 'Invalid base64-encoded credentials'],
    ['empty method', `ss://${b64(':pw')}@h:1`, 'Invalid base64-encoded credentials'],
    ['empty password', `ss://${b64('m:')}@h:1`, 'Invalid base64-encoded credentials'],
    ['no port', `ss://${creds}@host`, 'Invalid host:port'],
    ['empty port', `ss://${creds}@host:`, 'Invalid host:port'],
    ['port without digits', `ss://${creds}@host:abc`, 'Invalid host:port'],
    ['empty host', `ss://${creds}@:8388`, 'Invalid host:port'],
    ['IPv6 host in brackets', `ss://${creds}@[::1]:8388`, 'Invalid host:port'],
    ['URL-safe base64 credentials', `ss://${b64url('aes-128-gcm:??>>~~')}@h:1`, 'Invalid base64 text'],
    ['percent-encoded padding', `ss://${b64('m:pw').replace(/=/g, '%3D')}@h:1`, 'Invalid base64 text'],
    [
      'credentials that are not UTF-8',
      `ss://${btoa('\xff:\xfe')}@h:1`,
      'Decoded base64 text is not valid UTF-8',
    ],
  ])('%s: %s', (_name, link, message) => {
    expect(errorOf(() => parseShadowsocksLink(link))).toBe(message);
  });

  test('the URL-safe case really differs from the standard alphabet', () => {
    expect(b64('aes-128-gcm:??>>~~')).toMatch(/[+/]/);
  });
});
