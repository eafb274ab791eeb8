// VMess share links: "vmess://" + base64 of a JSON object; only add, port, id, scy, security and aid are
// read, so transport or TLS settings in the object change nothing.
import { base64ToText, readInteger } from './decode';
import { dnsDirect, type VmessOutbound } from './outbound';

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || value === '';
}

/** Decodes the object that follows the prefix; shared with the name lookup. */
export function decodeVmessObject(payload: string): unknown {
  return JSON.parse(base64ToText(payload));
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function parseVmessLink(link: string): VmessOutbound {
  if (!link.startsWith('vmess://')) {
    throw new Error('Invalid VMess link');
  }
  const object = decodeVmessObject(link.slice(8));
  if (!isObject(object)) {
    throw new Error('VMess link does not hold a JSON object');
  }
  const { add, port, id, scy, security, aid } = object;
  return {
    ...(add !== undefined && { server: add }),
    server_port: readInteger(String(port)),
    ...(id !== undefined && { uuid: id }),
    security: !isBlank(scy) ? scy : !isBlank(security) ? security : 'auto',
    alter_id: isBlank(aid) ? 0 : readInteger(String(aid)),
    type: 'vmess',
    tag: 'PROXY',
    domain_resolver: dnsDirect(),
  };
}
