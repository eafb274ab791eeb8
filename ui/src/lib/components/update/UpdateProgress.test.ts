// @vitest-environment happy-dom
// The update screen: its fixed parts, and the percentage and step it reads from the download stores.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const navigation = vi.hoisted(() => ({ visited: [] as string[] }));
vi.mock('$app/navigation', () => ({
  goto: async (path: string) => {
    navigation.visited.push(path);
  },
}));
import { setTransport } from '$lib/host';
import { MemoryHost } from '$lib/host/memoryHost';
import { updateDownloaded, updateFailure, updateLen } from '$lib/stores';
import UpdatePage from '../../../routes/settings/update/+page.svelte';
import UpdateProgress from './UpdateProgress.svelte';

let shown: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  setTransport(new MemoryHost().transport);
  updateLen.set(0);
  updateDownloaded.set(0);
  updateFailure.set('');
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  if (shown) {
    unmount(shown);
    shown = undefined;
  }
  document.body.innerHTML = '';
  setTransport(undefined);
  vi.restoreAllMocks();
});

function open(component: typeof UpdateProgress | typeof UpdatePage) {
  shown = mount(component, { target: document.body });
  flushSync();
}

function progress(downloaded: number) {
  updateDownloaded.set(downloaded);
  flushSync();
}

function view() {
  const bar = document.querySelector<HTMLElement>('[role="progressbar"]')!;
  return {
    label: bar.textContent?.trim(),
    value: bar.getAttribute('aria-valuenow'),
    line: document.querySelector('p')?.textContent?.trim(),
  };
}

const DOWNLOADING = 'Загрузка обновления...';
const INSTALLING = 'Установка...';

describe('UpdateProgress', () => {
  test('opens at 0% and downloading', () => {
    open(UpdateProgress);
    expect(view()).toEqual({ label: '0%', value: '0', line: DOWNLOADING });
  });

  test.each([
    [427, '42.7%', '42.7', DOWNLOADING],
    [998, '99.8%', '99.8', DOWNLOADING],
    [999, '99.9%', '99.9', INSTALLING],
    [1000, '100.0%', '100', INSTALLING],
  ])('%d of 1000 bytes: %s', (downloaded, label, value, line) => {
    updateLen.set(1000);
    open(UpdateProgress);
    progress(downloaded);
    expect(view()).toEqual({ label, value, line });
  });

  test('the current progress shows at once when the screen opens mid-download', () => {
    updateLen.set(200);
    updateDownloaded.set(50);
    open(UpdateProgress);
    expect(view().label).toBe('25.0%');
  });

  test('without a reported size the screen stays at 0% and downloading', () => {
    open(UpdateProgress);
    progress(5_000_000);
    expect(view()).toEqual({ label: '0%', value: '0', line: DOWNLOADING });
  });

  test('a total that drops to 0 keeps the last percentage', () => {
    updateLen.set(1000);
    open(UpdateProgress);
    progress(300);
    updateLen.set(0);
    progress(600);
    expect(view().label).toBe('30.0%');
  });
});

describe('UpdatePage', () => {
  test('a failure shows its reason in place of the progress, and a button back to the main screen', () => {
    const reason = 'The update was refused: its dependencies are not met on this system:\nlibc6 (>= 99)';
    navigation.visited.length = 0;
    updateLen.set(1000);
    updateDownloaded.set(400);
    open(UpdatePage);
    updateFailure.set(reason);
    flushSync();
    expect(document.querySelector('[role="progressbar"]')).toBeNull();
    expect(document.querySelector('[role="alert"]')?.textContent?.trim()).toBe('Обновление не установлено');
    expect(document.querySelector('[data-update-failure]')?.textContent).toBe(reason);
    const back = document.querySelector<HTMLButtonElement>('[data-update-back]')!;
    expect(back.textContent?.trim()).toBe('На главный экран');
    back.click();
    expect(navigation.visited).toEqual(['/']);
  });

  test('the logo alone, the title, the progress and the warning; nothing leads away', () => {
    open(UpdatePage);
    expect(document.querySelector('h1')?.textContent?.trim()).toBe('Обновление');
    expect(document.querySelector('img[alt="Orvane Logo"]')).not.toBeNull();
    expect(document.querySelectorAll('a, [data-update-back]')).toHaveLength(0);
    expect(document.querySelector('[role="alert"]')?.textContent?.trim()).toBe(
      'Не закрывайте приложение в процессе обновления',
    );
    expect(document.querySelector('[role="alert"] svg')).not.toBeNull();
    expect(view()).toEqual({ label: '0%', value: '0', line: DOWNLOADING });
  });
});
