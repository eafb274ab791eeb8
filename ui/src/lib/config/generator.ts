// The core configuration generator: DNS, inbounds, outbounds and route rules from the current settings.
//
// Member order is part of the output: profile files keep it. Settings values are copied as they are,
// unchecked; a setting that is absent leaves its member out.
import { get } from 'svelte/store';
import { settings } from '$lib/stores';
import { MAKER_DNS_HOST, PUBLIC_DNS_IPV4, TUN_INTERFACE_NAME } from './constants';

export type JsonObject = Record<string, unknown>;

/** A core configuration: `log`, `dns`, `inbounds`, `outbounds`, `route`, in this order. */
export interface CoreConfig {
  log: { level: string };
  dns: JsonObject;
  inbounds: JsonObject[];
  outbounds: JsonObject[];
  route: {
    auto_detect_interface: boolean;
    final: string;
    default_domain_resolver: string;
    rules: JsonObject[];
  };
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

/** The fixed part: route rules 1 to 4, no inbounds, and the direct outbound alone. */
export const configTemplate: Readonly<CoreConfig> = deepFreeze({
  log: { level: 'info' },
  dns: {
    final: 'dns-direct',
    independent_cache: true,
    rules: [
      { query_type: [32, 33], server: 'dns-block' },
      { domain_suffix: '.lan', server: 'dns-block' },
    ],
    servers: [
      {
        address: `udp://${MAKER_DNS_HOST}`,
        address_resolver: 'dns-direct',
        detour: 'PROXY',
        strategy: 'prefer_ipv4',
        tag: 'dns-orvani',
      },
      { address: `udp://${PUBLIC_DNS_IPV4}`, detour: 'DIRECT', tag: 'dns-direct' },
      { address: 'rcode://success', tag: 'dns-block' },
      { type: 'local', detour: 'local', tag: 'dns-local' },
    ],
  },
  inbounds: [],
  outbounds: [{ tag: 'DIRECT', type: 'direct' }],
  route: {
    auto_detect_interface: true,
    final: 'PROXY',
    default_domain_resolver: 'dns-direct',
    rules: [
      {
        outbound: 'DIRECT',
        ip_cidr: [
          '0.0.0.0/8',
          '10.0.0.0/8',
          '127.0.0.0/8',
          '169.254.0.0/16',
          '172.16.0.0/12',
          '192.168.0.0/16',
          '224.0.0.0/3',
        ],
      },
      // Sniffing names "tun-in" even when the configuration has no TUN inbound.
      { inbound: ['tun-in'], action: 'sniff', sniffer: ['dns', 'http', 'tls', 'quic', 'dtls', 'bittorrent'] },
      { action: 'hijack-dns', protocol: ['dns'] },
      { outbound: 'DIRECT', port: [20, 21, 22, 23, 24, 25] },
    ],
  },
});

// The settings-fed members hold placeholders here only to fix their places.
export const tunInboundTemplate: Readonly<JsonObject> = deepFreeze({
  address: ['100.168.123.1/30'],
  auto_route: true,
  strict_route: null,
  interface_name: TUN_INTERFACE_NAME,
  mtu: null,
  stack: null,
  tag: 'tun-in',
  type: 'tun',
});

export const proxyInboundTemplate: Readonly<JsonObject> = deepFreeze({
  type: null,
  tag: 'proxy-in',
  listen: null,
  listen_port: null,
});

/** Sets a member in its place, or drops it when the setting is absent. */
function fill(target: JsonObject, key: string, value: unknown): void {
  if (value === undefined) {
    delete target[key];
  } else {
    target[key] = structuredClone(value);
  }
}

// Settings are read as loaded, unchecked: typed loosely on purpose.
type LooseParams = any;

function currentParams(): LooseParams {
  return (get(settings) as { params: LooseParams }).params;
}

export function buildTunInbound(): JsonObject {
  const params = currentParams();
  const inbound = structuredClone(tunInboundTemplate) as JsonObject;
  fill(inbound, 'stack', params.stack);
  fill(inbound, 'mtu', params.mtu);
  fill(inbound, 'strict_route', params.killswitch);
  return inbound;
}

export function buildProxyInbound(): JsonObject {
  const proxy = currentParams().proxy;
  const inbound = structuredClone(proxyInboundTemplate) as JsonObject;
  fill(inbound, 'type', proxy.type);
  fill(inbound, 'listen', proxy.address);
  fill(inbound, 'listen_port', proxy.port);
  if (proxy.type === 'http') {
    inbound.tls = {};
    fill(inbound, 'set_system_proxy', proxy.useAsSystemProxy);
  }
  return inbound;
}

/** A new configuration from the current settings; its `outbounds` holds the direct outbound alone. */
export function buildConfig(): CoreConfig {
  const config = structuredClone(configTemplate) as CoreConfig;
  const params = currentParams();

  const inbounds: JsonObject[] = [];
  if (params.mode === 'tun' || params.mode === 'mixed') {
    inbounds.push(buildTunInbound());
  }
  if (params.mode === 'proxy' || params.mode === 'mixed') {
    inbounds.push(buildProxyInbound());
  }
  config.inbounds = inbounds;

  const torrent: JsonObject = {
    action: 'route',
    protocol: ['bittorrent'],
    port: [1, 1337, 6881, 6969, 2710, 51413],
    port_range: ['6881:6899'],
  };
  switch (params.torrentMode) {
    case 'direct':
      torrent.outbound = 'DIRECT';
      break;
    case 'block':
      torrent.action = 'reject';
      break;
    case 'proxy':
      torrent.outbound = 'PROXY';
      break;
  }
  config.route.rules.push(torrent);

  // Without whitelist mode the listed programs bypass the tunnel; with it only they use it.
  let final = 'PROXY';
  const processes = params.process.processes;
  if (processes.length > 0) {
    const rule: JsonObject = {
      action: 'route',
      outbound: 'DIRECT',
      process_name: structuredClone(processes),
    };
    if (params.process.whitelist === true) {
      final = 'DIRECT';
      rule.outbound = 'PROXY';
    }
    config.route.rules.push(rule);
  }

  config.route.final = final;
  config.route.rules.push({ action: 'route', outbound: final });

  console.debug('Generated core configuration', config);
  return config;
}
