// The server outbound that a share link becomes: the core's "PROXY" outbound of a profile.
//
// Member order matters: the profile file keeps the order in which the parsers add the members. A member
// that is absent is not set at all (JSON never sees null for it); a port without digits is null.

export interface DomainResolver {
  server: 'dns-direct';
}

export interface ShadowsocksOutbound {
  server: string;
  server_port: number | null;
  method: string;
  password: string;
  type: 'shadowsocks';
  tag: 'PROXY';
  domain_resolver: DomainResolver;
}

export interface Utls {
  enabled: true;
  fingerprint?: string;
}

export interface Reality {
  enabled: true;
  public_key?: string;
  short_id: string;
}

export interface VlessTls {
  enabled: true;
  server_name?: string;
  insecure: false;
  reality?: Reality;
  utls: Utls;
}

export interface VlessOutbound {
  server: string;
  server_port: number | null;
  uuid: string;
  flow?: string;
  type: 'vless';
  tag: 'PROXY';
  packet_encoding?: 'xudp';
  domain_resolver?: DomainResolver;
  tls: VlessTls;
  transport?:
    | { type: 'grpc'; service_name: string; idle_timeout: '15s'; permit_without_stream: true }
    | { type: 'ws'; path: string; headers: Record<string, never> };
}

export interface VmessOutbound {
  server?: unknown;
  server_port: number | null;
  uuid?: unknown;
  security: unknown;
  alter_id: number | null;
  type: 'vmess';
  tag: 'PROXY';
  domain_resolver: DomainResolver;
}

export interface TrojanOutbound {
  server: string;
  server_port: number | null;
  password: string;
  type: 'trojan';
  tag: 'PROXY';
  tls: { enabled: true; server_name?: string };
  transport: { type?: string; path: string };
  domain_resolver: DomainResolver;
}

export type ServerOutbound = ShadowsocksOutbound | VlessOutbound | VmessOutbound | TrojanOutbound;

export function dnsDirect(): DomainResolver {
  return { server: 'dns-direct' };
}
