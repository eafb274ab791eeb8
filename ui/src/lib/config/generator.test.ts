// The generated core configuration: what the profiles made from it must hold for every mode and kind of
// link, then every combination of mode, torrent handling, process list and whitelist, and the
// settings-fed members one by one.
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { defaultSettings, repairSettings, settings, type Settings } from '$lib/stores';
import { parseLink } from '$lib/links';
import { b64 } from '$lib/links/testing';
import { MAKER_DNS_HOST, PUBLIC_DNS_IPV4, TUN_INTERFACE_NAME } from './constants';
import { buildConfig, buildProxyInbound, buildTunInbound, configTemplate } from './generator';

const json = (value: unknown) => JSON.stringify(value);

// Settings as loaded from a file: anything goes.
type Loose = any;

function useSettings(change: (record: Loose) => void = () => {}): void {
  const record = defaultSettings() as Loose;
  change(record);
  settings.set(record as Settings);
}

beforeAll(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterAll(() => {
  vi.restoreAllMocks();
});
beforeEach(() => useSettings());

const tunInbound = {
  address: ['100.168.123.1/30'],
  auto_route: true,
  strict_route: false,
  interface_name: 'orvane-tun',
  mtu: 1500,
  stack: 'gvisor',
  tag: 'tun-in',
  type: 'tun',
};

const torrentPorts = {
  protocol: ['bittorrent'],
  port: [1, 1337, 6881, 6969, 2710, 51413],
  port_range: ['6881:6899'],
};

// The configurations a profile holds: the generator's, with the server outbound of a share link in front,
// as profile creation makes them, for every mode and kind of link.
const links: Record<string, string> = {
  shadowsocks: `ss://${b64('aes-256-gcm:s3cret')}@1.2.3.4:8388#Plain`,
  vless: 'vless://b831381d-6324-4d53-ad4f-8cda48b30811@srv.example:443?sni=s.example&pbk=K#Home',
  vmess: `vmess://${b64(JSON.stringify({ add: 'vm.example', port: '443', id: 'b831381d-6324-4d53-ad4f-8cda48b30811' }))}`,
  trojan: 'trojan://pw@other.example:8443#Plain',
};

function profileConfig(mode: string, link: string, change: (record: Loose) => void = () => {}): Loose {
  useSettings((record) => {
    record.params.mode = mode;
    change(record);
  });
  const config: Loose = buildConfig();
  config.outbounds.unshift(parseLink(link));
  return config;
}

/** The DNS server that answers a query, by the DNS rules: the first that matches, else the final one. */
function dnsServerOf(config: Loose, name: string, type: number): Loose {
  const rule = config.dns.rules.find(
    (rule: Loose) =>
      (rule.query_type === undefined || rule.query_type.includes(type)) &&
      (rule.domain_suffix === undefined || name.endsWith(rule.domain_suffix)),
  );
  const tag = rule ? rule.server : config.dns.final;
  return config.dns.servers.find((server: Loose) => server.tag === tag);
}

/** A connection as the route rules see it. */
interface Connection {
  inbound: string;
  ip: string;
  port: number;
  protocol?: string;
  process?: string;
}

function inCidr(ip: string, cidr: string): boolean {
  const value = (address: string) => address.split('.').reduce((sum, part) => sum * 256 + Number(part), 0);
  const [base, bits] = cidr.split('/');
  const size = 2 ** (32 - Number(bits));
  return Math.floor(value(ip) / size) === Math.floor(value(base) / size);
}

const conditions: Record<string, (rule: Loose, c: Connection) => boolean> = {
  inbound: (rule, c) => rule.inbound.includes(c.inbound),
  ip_cidr: (rule, c) => rule.ip_cidr.some((cidr: string) => inCidr(c.ip, cidr)),
  protocol: (rule, c) => rule.protocol.includes(c.protocol),
  process_name: (rule, c) => rule.process_name.includes(c.process),
  // The listed ports and the port ranges make one condition.
  port: (rule, c) =>
    (rule.port ?? []).includes(c.port) ||
    (rule.port_range ?? []).some((range: string) => {
      const [low, high] = range.split(':').map(Number);
      return c.port >= low && c.port <= high;
    }),
};

/**
 * Where the route rules send a connection: an outbound's tag, "reject" or "hijack-dns". A rule matches
 * when each of its conditions holds; sniffing decides nothing, so the rules after it go on.
 */
function routeOf(config: Loose, c: Connection): string {
  for (const rule of config.route.rules) {
    const keys = Object.keys(rule).filter((key) => !['action', 'outbound', 'sniffer'].includes(key));
    const matched = keys.every((key) => {
      const condition = conditions[key === 'port_range' ? 'port' : key];
      if (condition === undefined) {
        throw new Error(`a route rule with the condition ${key}`);
      }
      return condition(rule, c);
    });
    const action = rule.action ?? 'route';
    if (!matched || action === 'sniff') {
      continue;
    }
    return action === 'route' ? rule.outbound : action;
  }
  return config.route.final;
}

// The inbounds of each mode, by tag: the ways in that traffic takes.
const inboundsOf: Record<string, string[]> = {
  tun: ['tun-in'],
  proxy: ['proxy-in'],
  mixed: ['tun-in', 'proxy-in'],
};
const web = (mode: string, more: Partial<Connection> = {}): Connection => ({
  inbound: inboundsOf[mode][0],
  ip: '93.184.216.34',
  port: 443,
  ...more,
});

describe.each(Object.keys(inboundsOf))('a profile in mode %s', (mode) => {
  test.each(Object.keys(links))('with a %s link names only what it holds', (kind) => {
    const config = profileConfig(mode, links[kind]);
    expect(Object.keys(config)).toEqual(['log', 'dns', 'inbounds', 'outbounds', 'route']);

    // The server outbound first, then the direct one: the rules and DNS servers route to these two.
    expect(config.outbounds.map((outbound: Loose) => [outbound.tag, outbound.type])).toEqual([
      ['PROXY', kind],
      ['DIRECT', 'direct'],
    ]);
    const outbounds = ['PROXY', 'DIRECT'];
    expect(outbounds).toContain(config.route.final);
    for (const rule of config.route.rules) {
      if (rule.outbound !== undefined) {
        expect(outbounds).toContain(rule.outbound);
      }
    }
    // The final outbound is said twice: as the route's final and by the last rule, which catches all.
    expect(config.route.rules.at(-1)).toEqual({ action: 'route', outbound: config.route.final });

    const servers = config.dns.servers.map((server: Loose) => server.tag);
    expect(new Set(servers).size).toBe(servers.length);
    const named = [
      config.dns.final,
      config.route.default_domain_resolver,
      ...config.dns.rules.map((rule: Loose) => rule.server),
      ...config.dns.servers.flatMap((server: Loose) => server.address_resolver ?? []),
      ...config.outbounds.flatMap((outbound: Loose) => outbound.domain_resolver?.server ?? []),
    ];
    for (const tag of named) {
      expect(servers).toContain(tag);
    }
    for (const server of config.dns.servers) {
      if (String(server.address).startsWith('udp://')) {
        expect(outbounds).toContain(server.detour);
      }
    }

    const inbounds = config.inbounds.map((inbound: Loose) => inbound.tag);
    expect(inbounds).toEqual(inboundsOf[mode]);
  });

  test('resolves names directly through the public resolver, and its own server through the tunnel', () => {
    const config = profileConfig(mode, links.vless);
    // Ordinary names, the server outbound's own host name among them, go to the public resolver reached
    // directly: no answer waits for the tunnel it would open.
    const direct = { address: `udp://${PUBLIC_DNS_IPV4}`, detour: 'DIRECT' };
    for (const [name, type] of [
      ['example.com', 1],
      ['example.com', 28],
      ['srv.example', 1],
    ] as const) {
      expect(dnsServerOf(config, name, type)).toMatchObject(direct);
    }
    const resolver = config.dns.servers.find(
      (server: Loose) => server.tag === config.route.default_domain_resolver,
    );
    expect(resolver).toMatchObject(direct);

    // Names on the local network and the record types 32 and 33 get an empty answer.
    for (const [name, type] of [
      ['printer.lan', 1],
      ['example.com', 32],
      ['example.com', 33],
    ] as const) {
      expect(dnsServerOf(config, name, type).address).toBe('rcode://success');
    }

    // Our own DNS server is reached through the server outbound, its name resolved directly.
    const own = config.dns.servers.find((server: Loose) => server.address === `udp://${MAKER_DNS_HOST}`);
    expect(own).toMatchObject({ detour: 'PROXY' });
    expect(config.dns.servers.find((server: Loose) => server.tag === own.address_resolver)).toMatchObject(
      direct,
    );
  });

  test('sends local, multicast, DNS and mail and shell traffic where it belongs, the rest through the server', () => {
    const config = profileConfig(mode, links.vless);
    for (const ip of [
      '10.1.2.3',
      '127.0.0.1',
      '169.254.1.1',
      '172.31.0.1',
      '192.168.1.10',
      '224.0.0.251',
      '255.255.255.255',
      '0.0.0.1',
    ]) {
      expect(routeOf(config, web(mode, { ip })), ip).toBe('DIRECT');
    }
    for (const ip of ['93.184.216.34', '172.32.0.1', '100.64.0.1', '11.0.0.1']) {
      expect(routeOf(config, web(mode, { ip })), ip).toBe('PROXY');
    }
    expect(routeOf(config, web(mode, { port: 53, protocol: 'dns' }))).toBe('hijack-dns');
    for (const port of [20, 22, 25]) {
      expect(routeOf(config, web(mode, { port })), String(port)).toBe('DIRECT');
    }
    expect(routeOf(config, web(mode, { port: 26 }))).toBe('PROXY');
  });

  test.each([
    ['block', 'reject'],
    ['direct', 'DIRECT'],
    ['proxy', 'PROXY'],
  ])('torrent mode %s sends torrents on their ports to %s', (torrentMode, where) => {
    const config = profileConfig(mode, links.vless, (record) => (record.params.torrentMode = torrentMode));
    for (const port of [1, 1337, 2710, 6881, 6890, 6899, 6969, 51413]) {
      expect(routeOf(config, web(mode, { port, protocol: 'bittorrent' })), String(port)).toBe(where);
    }
    // Torrent traffic on other ports, and other traffic on the torrent ports, is not torrent traffic.
    expect(routeOf(config, web(mode, { port: 6900, protocol: 'bittorrent' }))).toBe('PROXY');
    expect(routeOf(config, web(mode, { port: 6881, protocol: 'tls' }))).toBe('PROXY');
  });

  test.each([
    [false, 'DIRECT', 'PROXY'],
    [true, 'PROXY', 'DIRECT'],
  ])('with whitelist %s the chosen programs go %s and the others %s', (whitelist, chosen, others) => {
    const config = profileConfig(mode, links.vless, (record) => {
      record.params.process = { whitelist, processes: ['game.exe', 'chat.exe'] };
    });
    for (const process of ['game.exe', 'chat.exe']) {
      expect(routeOf(config, web(mode, { process }))).toBe(chosen);
    }
    expect(routeOf(config, web(mode, { process: 'browser.exe' }))).toBe(others);
    expect(routeOf(config, web(mode))).toBe(others);
    // Local traffic stays local and torrents stay blocked, whichever program sends them.
    expect(routeOf(config, web(mode, { process: 'game.exe', ip: '192.168.1.10' }))).toBe('DIRECT');
    expect(routeOf(config, web(mode, { process: 'game.exe', port: 6881, protocol: 'bittorrent' }))).toBe(
      'reject',
    );
  });
});

test('the TUN inbound makes the adapter that the native side looks for, and routes through it', () => {
  for (const mode of ['tun', 'mixed']) {
    const config = profileConfig(mode, links.trojan);
    const tun = config.inbounds.find((inbound: Loose) => inbound.type === 'tun');
    // The native adapter check and the connection's error text name the adapter by this name.
    expect(tun).toMatchObject({ interface_name: 'orvane-tun', auto_route: true, tag: 'tun-in' });
    expect(TUN_INTERFACE_NAME).toBe('orvane-tun');
    // Sniffing, which the torrent and DNS rules rely on, is done for the TUN inbound.
    expect(config.route.rules.find((rule: Loose) => rule.action === 'sniff').inbound).toEqual([tun.tag]);
  }
  expect(profileConfig('proxy', links.trojan).inbounds.map((inbound: Loose) => inbound.type)).toEqual([
    'socks',
  ]);
});

test('the template holds the fixed part only, and building a profile leaves it so', () => {
  const before = json(configTemplate);
  expect(json(configTemplate.inbounds)).toBe('[]');
  // The rules that depend on settings (torrents, chosen programs, the catch-all) are added per profile.
  for (const rule of configTemplate.route.rules as Loose[]) {
    expect(rule.process_name, json(rule)).toBeUndefined();
    expect(rule.protocol ?? [], json(rule)).not.toContain('bittorrent');
    expect(rule.outbound, json(rule)).not.toBe('PROXY');
  }
  useSettings((record) => {
    record.params.mode = 'mixed';
    record.params.process = { whitelist: true, processes: ['app.exe'] };
  });
  buildConfig();
  expect(json(configTemplate)).toBe(before);
  expect(Object.isFrozen(configTemplate.route.rules[0])).toBe(true);
});

describe('mode × torrent mode × process list × whitelist', () => {
  const modes: Record<string, string[]> = {
    tun: ['tun-in'],
    proxy: ['proxy-in'],
    mixed: ['tun-in', 'proxy-in'],
    other: [],
  };
  // What the torrent rule holds besides its ports, in order.
  const torrentRules: Record<string, [Record<string, unknown>, Record<string, unknown>]> = {
    direct: [{ action: 'route' }, { outbound: 'DIRECT' }],
    block: [{ action: 'reject' }, {}],
    proxy: [{ action: 'route' }, { outbound: 'PROXY' }],
    sideways: [{ action: 'route' }, {}],
  };
  const cases = Object.keys(modes).flatMap((mode) =>
    Object.keys(torrentRules).flatMap((torrentMode) =>
      [[], ['app.exe', 'other.exe']].flatMap((processes) =>
        [false, true].map((whitelist) => ({ mode, torrentMode, processes, whitelist })),
      ),
    ),
  );

  test.each(cases)('$mode, $torrentMode, $processes.length processes, whitelist $whitelist', (c) => {
    useSettings((record) => {
      record.params.mode = c.mode;
      record.params.torrentMode = c.torrentMode;
      record.params.process = { whitelist: c.whitelist, processes: c.processes };
    });
    const config = buildConfig();

    expect(config.inbounds.map((inbound) => inbound.tag)).toEqual(modes[c.mode]);
    const [lead, tail] = torrentRules[c.torrentMode];
    // The fixed rules come first, as the template has them; then the ones the settings make.
    const rules: object[] = [...configTemplate.route.rules, { ...lead, ...torrentPorts, ...tail }];
    const final = c.processes.length > 0 && c.whitelist ? 'DIRECT' : 'PROXY';
    if (c.processes.length > 0) {
      rules.push({
        action: 'route',
        outbound: c.whitelist ? 'PROXY' : 'DIRECT',
        process_name: c.processes,
      });
    }
    rules.push({ action: 'route', outbound: final });
    expect(json(config.route)).toBe(
      json({ auto_detect_interface: true, final, default_domain_resolver: 'dns-direct', rules }),
    );
    expect(config.route.rules).toHaveLength(c.processes.length > 0 ? 7 : 6);
  });
});

describe('inbounds from the settings', () => {
  test.each([
    [
      'socks never has tls or set_system_proxy',
      { type: 'socks', useAsSystemProxy: true, address: '127.0.0.1', port: 2080 },
      { type: 'socks', tag: 'proxy-in', listen: '127.0.0.1', listen_port: 2080 },
    ],
    [
      'http appends tls and then set_system_proxy',
      { type: 'http', useAsSystemProxy: false, address: '0.0.0.0', port: 8080 },
      {
        type: 'http',
        tag: 'proxy-in',
        listen: '0.0.0.0',
        listen_port: 8080,
        tls: {},
        set_system_proxy: false,
      },
    ],
    [
      'absent settings are left out, null is kept',
      { type: 'http', address: null },
      { type: 'http', tag: 'proxy-in', listen: null, tls: {} },
    ],
    [
      'values are copied unchecked',
      { type: 'weird', useAsSystemProxy: 'yes', address: 5, port: '80' },
      { type: 'weird', tag: 'proxy-in', listen: 5, listen_port: '80' },
    ],
  ])('proxy inbound: %s', (_name, proxy, expected) => {
    useSettings((record) => {
      record.params.mode = 'proxy';
      record.params.proxy = proxy;
    });
    expect(json(buildProxyInbound())).toBe(json(expected));
    expect(json(buildConfig().inbounds)).toBe(json([expected]));
  });

  test.each([
    [
      'no fallback for absent stack, mtu and killswitch',
      { stack: undefined, mtu: undefined, killswitch: undefined },
      ['stack', 'mtu', 'strict_route'],
    ],
    ['null is written as null', { mtu: null }, []],
    ['values copied unchecked', { stack: 'system', mtu: '9000', killswitch: true }, []],
  ])('TUN inbound: %s', (_name, params, missing) => {
    useSettings((record) => {
      for (const [key, value] of Object.entries(params)) {
        if (value === undefined) {
          delete record.params[key];
        } else {
          record.params[key] = value;
        }
      }
    });
    const expected: Record<string, unknown> = { ...tunInbound };
    expected.strict_route = 'killswitch' in params ? params.killswitch : false;
    expected.mtu = 'mtu' in params ? params.mtu : 1500;
    expected.stack = 'stack' in params ? params.stack : 'gvisor';
    for (const key of missing) {
      delete expected[key];
    }
    expect(json(buildTunInbound())).toBe(json(expected));
  });

  test('a record without what the generator reads through fails', () => {
    useSettings((record) => delete record.params.process);
    expect(() => buildConfig()).toThrow(TypeError);
    useSettings((record) => delete record.params.process.processes);
    expect(() => buildConfig()).toThrow(TypeError);
    useSettings((record) => {
      record.params.mode = 'mixed';
      delete record.params.proxy;
    });
    expect(() => buildConfig()).toThrow(TypeError);
    // In TUN mode the proxy settings are not read.
    useSettings((record) => delete record.params.proxy);
    expect(() => buildConfig()).not.toThrow();
  });
});

test('results share nothing with each other, the templates or the settings', () => {
  useSettings((record) => {
    record.params.mode = 'mixed';
    record.params.process.processes = ['a.exe'];
  });
  const first = buildConfig();
  const second = buildConfig();
  expect(json(first)).toBe(json(second));

  first.outbounds.unshift({ tag: 'PROXY', type: 'vless' });
  first.dns.servers = [];
  first.inbounds[0].address = [];
  first.route.rules[0].ip_cidr = [];
  (first.route.rules[5].process_name as string[]).push('b.exe');

  expect(json(buildConfig())).toBe(json(second));
  expect(json(configTemplate.outbounds)).toBe(json([{ tag: 'DIRECT', type: 'direct' }]));
  let processes: string[] = [];
  settings.subscribe((record) => (processes = record.params.process.processes))();
  expect(processes).toEqual(['a.exe']);
});

describe('a hand-edited record after the load has repaired it', () => {
  // Members of the wrong kind that would break the generator or feed it nonsense: each repaired record
  // generates, in every mode, what the defaults do.
  const broken: [string, (record: Loose) => void][] = [
    ['params.process null', (record) => (record.params.process = null)],
    ['params.process.processes a text', (record) => (record.params.process.processes = 'game.exe')],
    ['params.process.processes missing', (record) => delete record.params.process.processes],
    ['params.proxy null', (record) => (record.params.proxy = null)],
    ['params.proxy missing', (record) => delete record.params.proxy],
    ['params.proxy.port a text', (record) => (record.params.proxy.port = '2080')],
    ['params.mtu a text', (record) => (record.params.mtu = '1500')],
    ['params.killswitch a text', (record) => (record.params.killswitch = 'no')],
    ['params.stack an object', (record) => (record.params.stack = {})],
    ['params.torrentMode a number', (record) => (record.params.torrentMode = 3)],
  ];

  test.each(['tun', 'proxy', 'mixed'])('mode %s', (mode) => {
    useSettings((record) => (record.params.mode = mode));
    const expected = json(buildConfig());
    for (const [name, breakIt] of broken) {
      const record = defaultSettings() as Loose;
      record.params.mode = mode;
      breakIt(record);
      expect(repairSettings(record), name).toHaveLength(1);
      settings.set(record);
      expect(json(buildConfig()), name).toBe(expected);
    }
  });
});
