// @vitest-environment happy-dom
// The connect button's looks follow `isConnected`, while its status text follows only its own presses.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, expect, test } from 'vitest';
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
  [false, 'Подключиться', '/images/power.svg', 'Включить'],
  [true, 'Отключиться', '/images/square.svg', 'Выключить'],
])('connected %s: label %s, image %s', (connected, label, image, alt) => {
  isConnected.set(connected);
  component = mount(ConnectButton, { target: document.body });
  flushSync();
  const button = document.getElementById('connectButton')!;
  expect(button.getAttribute('aria-label')).toBe(label);
  expect(button.querySelector('img')?.getAttribute('src')).toBe(image);
  expect(button.querySelector('img')?.getAttribute('alt')).toBe(alt);
  // A button shown again while connected reads "Отключено" until its first press; no host, no ping.
  expect(document.body.textContent).toContain('Отключено');
  expect(document.body.textContent).toContain('~');
});
