// The DNS servers that every generated configuration names, kept in one place.

/** Host name of our own DNS server, reached through the server outbound. */
export const MAKER_DNS_HOST = 'dns.orvane.invalid';

/** IPv4 address of the public DNS resolver that answers every query by default. */
export const PUBLIC_DNS_IPV4 = '9.9.9.9';

/** Name of the TUN adapter; the native adapter check looks for the same name. */
export const TUN_INTERFACE_NAME = 'orvane-tun';
