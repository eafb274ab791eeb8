// Share links: which texts are links we take, the server outbound a link becomes, and the display name
// and account tag a link carries.
import { percentDecode } from './decode';
import type { ServerOutbound } from './outbound';
import { parseShadowsocksLink } from './ss';
import { parseTrojanLink } from './trojan';
import { parseVlessLink } from './vless';
import { decodeVmessObject, parseVmessLink } from './vmess';

export type * from './outbound';
export { parseShadowsocksLink, parseTrojanLink, parseVlessLink, parseVmessLink };

const SCHEMES = ['ss', 'vless', 'vmess', 'trojan'] as const;

/** True for a text that starts with a known scheme and "://" and has at least two characters after it. */
export function isSupportedLink(text: string): boolean {
  return SCHEMES.some((scheme) => text.startsWith(`${scheme}://`) && text.length > scheme.length + 4);
}

/** Turns a share link into its server outbound; the length rule of isSupportedLink does not apply. */
export function parseLink(link: string): ServerOutbound {
  if (link.startsWith('ss://')) {
    return parseShadowsocksLink(link);
  }
  if (link.startsWith('vless://')) {
    return parseVlessLink(link);
  }
  if (link.startsWith('vmess://')) {
    return parseVmessLink(link);
  }
  if (link.startsWith('trojan://')) {
    return parseTrojanLink(link);
  }
  throw new Error('Unsupported link type');
}

/**
 * The display name a text carries: the "ps" member of a VMess link's object, else the percent-decoded
 * text between the first and the second "#". Works on any text, not only on links.
 */
export function nameFromLink(text: string): string {
  if (text.startsWith('vmess')) {
    const object = decodeVmessObject(text.replace('vmess://', ''));
    const name = typeof object === 'object' && object !== null ? (object as { ps?: unknown }).ps : undefined;
    if (name === undefined || name === null) {
      return '';
    }
    // A profile's name must be text: the native reader rejects any other kind.
    return typeof name === 'string' ? name : JSON.stringify(name);
  }
  const pieces = text.split('#');
  return pieces.length < 2 ? '' : percentDecode(pieces[1]);
}

// The account tag: "[" word "_" digits "]" with at least one character before the "_".
const LOGIN_TAG = /\[(\w+?_\d+)\]/;

/** The account tag in a link's name (or in the text itself when it is no link), or undefined. */
export function loginFrom(text: string): string | undefined {
  const name = isSupportedLink(text) ? nameFromLink(text) : text;
  return LOGIN_TAG.exec(name)?.[1];
}
