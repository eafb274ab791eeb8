// Trojan share links: "trojan://" + password "@" host ":" port "?" parameters.
import { param, readInteger } from './decode';
import { dnsDirect, type TrojanOutbound } from './outbound';

export function parseTrojanLink(link: string): TrojanOutbound {
  if (!link.startsWith('trojan://')) {
    throw new Error('Invalid Trojan link');
  }
  const url = new URL(link);
  const query = url.searchParams;
  const sni = param(query, 'sni');
  const type = param(query, 'type');
  return {
    server: url.hostname,
    server_port: readInteger(url.port),
    // As written in the link: percent escapes in the password are kept.
    password: url.username,
    type: 'trojan',
    tag: 'PROXY',
    tls: { enabled: true, ...(sni !== undefined && { server_name: sni }) },
    transport: { ...(type !== undefined && { type }), path: param(query, 'path') ?? '/' },
    domain_resolver: dnsDirect(),
  };
}
