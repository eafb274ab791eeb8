// @vitest-environment happy-dom
// The header's three layouts and where its buttons lead.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { NEWS_CHANNEL_URL, SUPPORT_BOT_URL } from '$lib/maker';
import Header from './Header.svelte';

let host: MemoryHost;
let header: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  host = new MemoryHost();
  host.commands.set('plugin:opener|open_url', () => null);
  setTransport(host.transport);
});

afterEach(() => {
  if (header) {
    unmount(header);
  }
  document.body.innerHTML = '';
  setTransport(undefined);
});

function show(props: Record<string, unknown>) {
  header = mount(Header, { target: document.body, props });
  flushSync();
  return {
    links: [...document.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.dataset.tip]),
    support: document.querySelector<HTMLButtonElement>('button[aria-label="Поддержка"]'),
    logo: document.querySelector<HTMLImageElement>('img[alt="Orvane Logo"]'),
  };
}

const opened = () =>
  host.calls.filter((call) => call.cmd === 'plugin:opener|open_url').map((call) => call.args.url);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('Header', () => {
  test.each([
    ['defaults', {}, [['/settings', 'Настройки']], true],
    ['a back link', { back: '/' }, [['/', 'Назад']], true],
    ['no support button', { showSupportButton: false }, [['/settings', 'Настройки']], false],
    ['the logo alone', { onlyLogo: true, back: '/' }, [], false],
  ])('%s', (_name, props, links, support) => {
    const shown = show(props);
    expect(shown.links).toEqual(links);
    expect(shown.support !== null).toBe(support);
    expect(shown.logo?.getAttribute('src')).toBe('/images/logo.svg');
    expect(shown.logo?.getAttribute('width')).toBe('42');
  });

  test.each([{}, { onlyLogo: true }])('the logo opens the news channel (%o)', async (props) => {
    show(props).logo?.click();
    await settle();
    expect(opened()).toEqual([NEWS_CHANNEL_URL]);
  });

  test('the support button opens the support bot; a failed open is not reported', async () => {
    host.failures.set('plugin:opener|open_url', 'no handler');
    const error = vi.spyOn(console, 'error');
    show({}).support?.click();
    await settle();
    expect(host.calls.map((call) => call.args.url)).toEqual([SUPPORT_BOT_URL]);
    expect(error).not.toHaveBeenCalled();
  });
});
