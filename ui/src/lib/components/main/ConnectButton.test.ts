// @vitest-environment happy-dom
// The connect button's looks and status text follow `isConnected`; while a press runs it shows it is busy.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { currentProfile, isConnected } from '$lib/stores';
import ConnectButton from './ConnectButton.svelte';

let component: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  setTransport(new MemoryHost().transport);
  currentProfile.set('');
  isConnected.set(false);
});

afterEach(() => {
  if (component) {
    unmount(component);
  }
  document.body.innerHTML = '';
  isConnected.set(false);
  setTransport(undefined);
});

test.each([
  [false, 'Подключиться', '/images/power.svg', 'Включить', 'Отключено'],
  [true, 'Отключиться', '/images/square.svg', 'Выключить', 'Подключено'],
])('connected %s: label %s, image %s', (connected, label, image, alt, status) => {
  isConnected.set(connected);
  component = mount(ConnectButton, { target: document.body });
  flushSync();
  const button = document.getElementById('connectButton')!;
  expect(button.getAttribute('aria-label')).toBe(label);
  expect(button.querySelector('img')?.getAttribute('src')).toBe(image);
  expect(button.querySelector('img')?.getAttribute('alt')).toBe(alt);
  // A button shown again while connected says so; no host, no ping.
  expect(document.body.textContent).toContain(status);
  expect(document.body.textContent).toContain('~');
});

test('a press shows the button busy until it ends; the end of the core shows at once', async () => {
  const host = new MemoryHost();
  host.commands.set('status_vpn', () => false);
  host.commands.set('start_vpn', () => null);
  setTransport(host.transport);
  currentProfile.set('a');
  component = mount(ConnectButton, { target: document.body });
  flushSync();
  const button = document.getElementById('connectButton')!;
  expect(button.getAttribute('aria-busy')).toBe('false');
  button.click();
  flushSync();
  expect(button.getAttribute('aria-busy')).toBe('true');
  await vi.waitFor(() => {
    flushSync();
    expect(document.body.textContent).toContain('Подключено');
  });
  expect(button.getAttribute('aria-busy')).toBe('false');
  isConnected.set(false);
  flushSync();
  expect(document.body.textContent).toContain('Отключено');
});
