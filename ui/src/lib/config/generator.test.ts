// The generated core configuration: its whole shape for the defaults, then every combination of mode,
// torrent handling, process list and whitelist, and the settings-fed members one by one.
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { defaultSettings, repairSettings, settings, type Settings } from '$lib/stores';
import { MAKER_DNS_HOST, PUBLIC_DNS_IPV4 } from './constants';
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

const fixedRules = [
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
  { inbound: ['tun-in'], action: 'sniff', sniffer: ['dns', 'http', 'tls', 'quic', 'dtls', 'bittorrent'] },
  { action: 'hijack-dns', protocol: ['dns'] },
  { outbound: 'DIRECT', port: [20, 21, 22, 23, 24, 25] },
];

const torrentPorts = {
  protocol: ['bittorrent'],
  port: [1, 1337, 6881, 6969, 2710, 51413],
  port_range: ['6881:6899'],
};

test('the defaults give the whole configuration, members in order', () => {
  const expected = {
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
    inbounds: [tunInbound],
    outbounds: [{ tag: 'DIRECT', type: 'direct' }],
    route: {
      auto_detect_interface: true,
      final: 'PROXY',
      default_domain_resolver: 'dns-direct',
      rules: [...fixedRules, { action: 'reject', ...torrentPorts }, { action: 'route', outbound: 'PROXY' }],
    },
  };
  expect(json(buildConfig())).toBe(json(expected));
});

test('the template holds the fixed part only', () => {
  expect(json(configTemplate.inbounds)).toBe('[]');
  expect(json(configTemplate.route.rules)).toBe(json(fixedRules));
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
    const rules: object[] = [...fixedRules, { ...lead, ...torrentPorts, ...tail }];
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
