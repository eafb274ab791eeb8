// VLESS share links: "vless://" + uuid "@" host ":" port "?" parameters, in one of three forms chosen by
// the parameter `type`: grpc, ws, or any other value. TLS is always on; grpc and the other form always
// carry reality. The parameter "security" is not read.
import { param, percentDecode, readInteger } from './decode';
import { dnsDirect, type VlessOutbound } from './outbound';

export function parseVlessLink(link: string): VlessOutbound {
  if (!link.startsWith('vless://')) {
    throw new Error('Invalid VLESS link');
  }
  const url = new URL(link);
  const query = url.searchParams;
  const common = {
    server: url.hostname,
    server_port: readInteger(url.port),
    uuid: url.username,
  };
  const flow = param(query, 'flow');
  const sni = param(query, 'sni');
  const fp = param(query, 'fp');
  const pbk = param(query, 'pbk');
  const sid = param(query, 'sid') ?? '';
  const form = (query.get('type') ?? '').toLowerCase();

  if (form === 'grpc') {
    return {
      ...common,
      type: 'vless',
      tag: 'PROXY',
      tls: {
        enabled: true,
        server_name: sni ?? '',
        insecure: false,
        // This form always writes an empty short id, whatever `sid` holds.
        reality: { enabled: true, ...(pbk !== undefined && { public_key: pbk }), short_id: '' },
        utls: { enabled: true, fingerprint: 'chrome' },
      },
      transport: {
        type: 'grpc',
        service_name: param(query, 'serviceName') ?? '',
        idle_timeout: '15s',
        permit_without_stream: true,
      },
    };
  }

  if (form === 'ws') {
    return {
      ...common,
      type: 'vless',
      tag: 'PROXY',
      transport: {
        type: 'ws',
        // Links carry the path escaped once more than the query needs: decode it a second time.
        path: percentDecode(param(query, 'path') ?? ''),
        headers: {},
      },
      tls: {
        enabled: true,
        server_name: sni ?? '',
        insecure: false,
        utls: { enabled: true, fingerprint: 'chrome' },
      },
    };
  }

  return {
    ...common,
    ...(flow !== undefined && { flow }),
    type: 'vless',
    tag: 'PROXY',
    packet_encoding: 'xudp',
    domain_resolver: dnsDirect(),
    tls: {
      enabled: true,
      ...(sni !== undefined && { server_name: sni }),
      insecure: false,
      utls: { enabled: true, ...(fp !== undefined && { fingerprint: fp }) },
      reality: { enabled: true, ...(pbk !== undefined && { public_key: pbk }), short_id: sid },
    },
  };
}
