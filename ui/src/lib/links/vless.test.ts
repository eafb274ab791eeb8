// VLESS links in their three forms (grpc, ws, the other form), compared as JSON texts.
import { describe, expect, test } from 'vitest';
import { parseLink } from './index';
import { errorOf, json } from './testing';
import { parseVlessLink } from './vless';

const id = 'b831381d-6324-4d53-ad4f-8cda48b30811';
const dns = { server: 'dns-direct' };

describe('parseVlessLink', () => {
  test.each([
    [
      'other form with every parameter',
      `vless://${id}@host.example:443?type=tcp&security=reality&flow=vision&sni=sni.example&fp=firefox&pbk=PBK&sid=ab12#Name`,
      {
        server: 'host.example',
        server_port: 443,
        uuid: id,
        flow: 'vision',
        type: 'vless',
        tag: 'PROXY',
        packet_encoding: 'xudp',
        domain_resolver: dns,
        tls: {
          enabled: true,
          server_name: 'sni.example',
          insecure: false,
          utls: { enabled: true, fingerprint: 'firefox' },
          reality: { enabled: true, public_key: 'PBK', short_id: 'ab12' },
        },
      },
    ],
    [
      'other form without type, sni, fp, pbk, sid or flow',
      `vless://${id}@h:443`,
      {
        server: 'h',
        server_port: 443,
        uuid: id,
        type: 'vless',
        tag: 'PROXY',
        packet_encoding: 'xudp',
        domain_resolver: dns,
        tls: {
          enabled: true,
          insecure: false,
          utls: { enabled: true },
          reality: { enabled: true, short_id: '' },
        },
      },
    ],
    [
      'other form with empty parameters, security=none still gets TLS and reality',
      `vless://${id}@h:443?type=&security=none&sni=&fp=&pbk=&sid=&flow=`,
      {
        server: 'h',
        server_port: 443,
        uuid: id,
        type: 'vless',
        tag: 'PROXY',
        packet_encoding: 'xudp',
        domain_resolver: dns,
        tls: {
          enabled: true,
          insecure: false,
          utls: { enabled: true },
          reality: { enabled: true, short_id: '' },
        },
      },
    ],
    [
      'grpc ignores sid and fp',
      `vless://${id}@h:443?type=grpc&serviceName=svc&sni=s.example&pbk=PBK&sid=ab12&fp=firefox&flow=x`,
      {
        server: 'h',
        server_port: 443,
        uuid: id,
        type: 'vless',
        tag: 'PROXY',
        tls: {
          enabled: true,
          server_name: 's.example',
          insecure: false,
          reality: { enabled: true, public_key: 'PBK', short_id: '' },
          utls: { enabled: true, fingerprint: 'chrome' },
        },
        transport: { type: 'grpc', service_name: 'svc', idle_timeout: '15s', permit_without_stream: true },
      },
    ],
    [
      'GRPC in capitals, without sni, pbk or serviceName',
      `vless://${id}@h:443?type=GRPC`,
      {
        server: 'h',
        server_port: 443,
        uuid: id,
        type: 'vless',
        tag: 'PROXY',
        tls: {
          enabled: true,
          server_name: '',
          insecure: false,
          reality: { enabled: true, short_id: '' },
          utls: { enabled: true, fingerprint: 'chrome' },
        },
        transport: { type: 'grpc', service_name: '', idle_timeout: '15s', permit_without_stream: true },
      },
    ],
    [
      'ws decodes a doubly encoded path and ignores pbk and sid',
      `vless://${id}@h:443?type=ws&path=%252Fws%253Fed%253D2048&sni=s.example&pbk=PBK&sid=ab`,
      {
        server: 'h',
        server_port: 443,
        uuid: id,
        type: 'vless',
        tag: 'PROXY',
        transport: { type: 'ws', path: '/ws?ed=2048', headers: {} },
        tls: {
          enabled: true,
          server_name: 's.example',
          insecure: false,
          utls: { enabled: true, fingerprint: 'chrome' },
        },
      },
    ],
    [
      'ws without path or sni',
      `vless://${id}@h:443?type=Ws`,
      {
        server: 'h',
        server_port: 443,
        uuid: id,
        type: 'vless',
        tag: 'PROXY',
        transport: { type: 'ws', path: '', headers: {} },
        tls: {
          enabled: true,
          server_name: '',
          insecure: false,
          utls: { enabled: true, fingerprint: 'chrome' },
        },
      },
    ],
  ])('%s', (_name, link, expected) => {
    expect(json(parseVlessLink(link))).toBe(json(expected));
    expect(json(parseLink(link))).toBe(json(expected));
  });

  // The common members, read through the URL parser.
  test.each([
    ['IPv6 host keeps its brackets', `vless://${id}@[2001:DB8::1]:443`, '[2001:db8::1]', 443, id],
    ['missing port', `vless://${id}@host.example`, 'host.example', null, id],
    ['empty port', `vless://${id}@host.example:`, 'host.example', null, id],
    ['leading zeros of the port', `vless://${id}@h:0443`, 'h', 443, id],
    ['host letters in the case written', `vless://${id}@Host.EXAMPLE:1`, 'Host.EXAMPLE', 1, id],
    ['password part of the user information ignored', 'vless://user:pw@h:1', 'h', 1, 'user'],
    ['percent escapes of the user name kept', 'vless://a%40b@h:1', 'h', 1, 'a%40b'],
    [
      'non-ASCII host is percent-encoded',
      `vless://${id}@пример.рф:1`,
      '%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84',
      1,
      id,
    ],
    ['surrounding spaces dropped by the URL parser', `vless://${id}@h:2 `, 'h', 2, id],
    ['bare prefix', 'vless://', '', null, ''],
  ])('%s', (_name, link, server, port, uuid) => {
    const outbound = parseVlessLink(link);
    expect([outbound.server, outbound.server_port, outbound.uuid]).toEqual([server, port, uuid]);
  });

  test('query values: the first one counts, "+" is a space, names are case-sensitive', () => {
    const outbound = parseVlessLink(`vless://${id}@h:1?sni=a+b&sni=c&SNI=d&Pbk=e`);
    expect(json(outbound.tls)).toBe(
      json({
        enabled: true,
        server_name: 'a b',
        insecure: false,
        utls: { enabled: true },
        reality: { enabled: true, short_id: '' },
      }),
    );
  });

  test.each([
    ['another scheme', `trojan://${id}@h:1`, 'Invalid VLESS link'],
    ['scheme in capitals', `VLESS://${id}@h:1`, 'Invalid VLESS link'],
    ['leading space', ` vless://${id}@h:1`, 'Invalid VLESS link'],
  ])('%s: %s', (_name, link, message) => {
    expect(errorOf(() => parseVlessLink(link))).toBe(message);
  });

  test.each([
    ['port above 65535', `vless://${id}@h:65536`],
    ['empty host with a port', `vless://${id}@:443`],
    ['ws path with a bare "%" after the query decoding', `vless://${id}@h:1?type=ws&path=%25zz`],
    ['ws path ending in "%"', `vless://${id}@h:1?type=ws&path=100%25`],
  ])('%s fails with the decoding step’s own error', (_name, link) => {
    expect(() => parseVlessLink(link)).toThrow(Error);
  });
});
