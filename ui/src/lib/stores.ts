// The page's shared stores and the settings record with its defaults.
import { writable } from 'svelte/store';

export interface ProxySettings {
  /** "socks" or "http". */
  type: string;
  /** Used only with "http". */
  useAsSystemProxy: boolean;
  address: string;
  port: number;
}

export interface ProcessSettings {
  /** true: only the listed processes use the tunnel; false: the listed processes bypass it. */
  whitelist: boolean;
  /** Executable file names. */
  processes: string[];
}

export interface TunnelParams {
  /** "direct", "block" or "proxy". */
  torrentMode: string;
  process: ProcessSettings;
  /** "tun", "proxy" or "mixed". */
  mode: string;
  proxy: ProxySettings;
  /** "system", "gvisor" or "mixed". */
  stack: string;
  mtu: number;
  killswitch: boolean;
  logging: boolean;
}

/**
 * The settings record kept in "configuration.dat". A record loaded from the file is used as it stands,
 * so at run time any key may be absent or hold a value of another kind.
 */
export interface Settings {
  /** Id of the chosen profile; the empty text while none is chosen. */
  selected: string;
  /** "light", "dark" or "auto". */
  theme: string;
  autoUpdate: boolean;
  params: TunnelParams;
}

/** The defaults of a fresh record, keys in the order in which a fresh record is written. */
export function defaultSettings(): Settings {
  return {
    selected: '',
    theme: 'dark',
    autoUpdate: true,
    params: {
      torrentMode: 'block',
      process: { whitelist: false, processes: [] },
      mode: 'tun',
      proxy: defaultProxy(),
      stack: 'gvisor',
      mtu: 1500,
      killswitch: false,
      logging: false,
    },
  };
}

export function defaultProxy(): ProxySettings {
  return { type: 'socks', useAsSystemProxy: true, address: '127.0.0.1', port: 2080 };
}

/** What the `profiles` store holds for one profile file. */
export interface ProfileEntry {
  id: string;
  name: string;
  host: string;
  login: string;
}

export const settings = writable<Settings>(defaultSettings());

/** Id of the chosen profile; the empty text for none. */
export const currentProfile = writable<string>('');

/** Profile id to entry, in the order in which the host listed the profile directory. */
export const profiles = writable<Record<string, ProfileEntry>>({});
