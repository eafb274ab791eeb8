// Shadowsocks share links: "ss://" + base64("method:password") + "@" + host ":" port, then anything.
import { base64ToText, readInteger } from './decode';
import { dnsDirect, type ShadowsocksOutbound } from './outbound';

export function parseShadowsocksLink(link: string): ShadowsocksOutbound {
  if (!link.startsWith('ss://')) {
    throw new Error('Invalid SS link');
  }
  // Only the first two "@" pieces count; a link whose whole body is base64 has no "@" and fails here.
  const [credentials, hostPart] = link.slice(5).split('@');
  if (!credentials || !hostPart) {
    throw new Error('Invalid format');
  }

  // A password that itself holds ":" keeps only its text up to that ":".
  const [method, password] = base64ToText(credentials).split(':');
  if (!method || !password) {
    throw new Error('Invalid base64-encoded credentials');
  }

  // The name after "#" plays no part; a path or query after the port ends the integer and is dropped.
  const [host, portText] = hostPart.split('#')[0].split(':');
  const port = portText === undefined ? null : readInteger(portText);
  if (!host || port === null) {
    throw new Error('Invalid host:port');
  }

  return {
    server: host,
    server_port: port,
    method,
    password,
    type: 'shadowsocks',
    tag: 'PROXY',
    domain_resolver: dnsDirect(),
  };
}
