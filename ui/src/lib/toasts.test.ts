// The toast area's rules as the screens rely on them: the limit, the default display times, and
// replacement by id (which turns a promise toast from its loading text into its result).
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { useToasterStore } from 'svelte-french-toast';
import { compile } from 'tailwindcss';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, test } from 'vitest';
import { toast } from './toasts';

const shown = useToasterStore().toasts;

function list() {
  return get(shown).map(({ type, message, duration }) => ({ type, message, duration }));
}

beforeEach(() => {
  toast.remove();
});

describe('toasts', () => {
  test('twenty-one in quick succession: the newest 20 remain, newest first', () => {
    for (let n = 1; n <= 21; n++) {
      toast(`toast ${n}`);
    }
    const messages = list().map((entry) => entry.message);
    expect(messages).toHaveLength(20);
    expect(messages[0]).toBe('toast 21');
    expect(messages.at(-1)).toBe('toast 2');
  });

  test.each([
    ['plain', () => toast('m'), 4000],
    ['success', () => toast.success('m'), 2000],
    ['error', () => toast.error('m'), 4000],
    ['loading', () => toast.loading('m'), Infinity],
    ['error with its own time', () => toast.error('m', { duration: 1000 }), 1000],
    ['loading with its own time', () => toast.loading('m', { duration: 700 }), 700],
  ])('%s: shown for %s ms', (_name, show, duration) => {
    show();
    expect(list()[0].duration).toBe(duration);
  });

  test('a toast with the id of one shown replaces it in place', () => {
    toast('first', { id: 'x' });
    toast('second');
    toast.success('replaced', { id: 'x' });
    expect(list().map((entry) => entry.message)).toEqual(['second', 'replaced']);
    expect(list()[1]).toEqual({ type: 'success', message: 'replaced', duration: 2000 });
  });

  test.each([
    ['succeeds', () => Promise.resolve(1), { type: 'success', message: 'Подключено', duration: 2000 }],
    ['fails', () => Promise.reject(new Error('x')), { type: 'error', message: 'Ошибка', duration: 4000 }],
  ])('a promise toast whose work %s turns into its result', async (_name, work, result) => {
    const promise = work();
    toast.promise(promise, { loading: 'Переподключение...', success: 'Подключено', error: 'Ошибка' });
    expect(list()).toEqual([{ type: 'loading', message: 'Переподключение...', duration: Infinity }]);
    await promise.catch(() => {});
    await Promise.resolve();
    expect(list()).toEqual([result]);
  });
});

describe("the page's style sheet and the toasts' own classes", () => {
  // The toasts draw their icons with elements of plain class names ("indicator", "status"). No rule of
  // the page's style sheet may style those names, or the icons are drawn over and shifted.
  test('no rule of the page targets a class that the toast components use', async () => {
    const ui = fileURLToPath(new URL('../../', import.meta.url));
    const modules = path.join(ui, 'node_modules');
    const componentsDir = path.join(modules, 'svelte-french-toast/dist/components');
    const used = new Set<string>();
    for (const file of await readdir(componentsDir)) {
      if (!file.endsWith('.svelte')) {
        continue;
      }
      const source = await readFile(path.join(componentsDir, file), 'utf8');
      for (const [, list] of source.matchAll(/class="([^"]*)"/g)) {
        // Plain names only; the {…} parts are the toast's own options.
        for (const name of list.replace(/\{[^}]*\}/g, ' ').split(/\s+/)) {
          if (name !== '') {
            used.add(name);
          }
        }
      }
    }
    expect([...used]).toEqual(expect.arrayContaining(['indicator', 'status']));

    const sheet = path.join(ui, 'src/app.css');
    const compiler = await compile(await readFile(sheet, 'utf8'), {
      base: path.dirname(sheet),
      loadStylesheet: async (id, base) => {
        const file =
          id === 'tailwindcss' ? path.join(modules, 'tailwindcss/index.css') : path.resolve(base, id);
        return { path: file, base: path.dirname(file), content: await readFile(file, 'utf8') };
      },
      loadModule: async (id, base) => ({ path: id, base, module: (await import(id)).default }),
    });
    // Every name the toasts use, as if the page's own markup used it too.
    const css = compiler.build([...used]);
    const styled = [...used].filter((name) => new RegExp(`\\.${name}(?![\\w-])`).test(css));
    expect(styled).toEqual([]);
  });
});
