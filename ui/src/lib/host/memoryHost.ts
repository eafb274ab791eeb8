// An in-memory host for tests: the application data directory as a tree in memory, path joining,
// event registration, and the program's commands as test-provided functions.
//
// It answers like the native host: paths are relative to the data directory and may not leave it,
// errors are the operating system's texts ("No such file or directory (os error 2)"), and a directory
// lists its entries newest first, the way tmpfs does, so callers can't come to rely on sorted listings.
// Every answer and argument goes through JSON, as over the real bridge.
import type { HostCall, Transport } from './bridge';

interface FileNode {
  kind: 'file';
  text: string;
}

interface DirNode {
  kind: 'dir';
  entries: Map<string, Node>;
}

type Node = FileNode | DirNode;

const ENOENT = 'No such file or directory (os error 2)';
const ENOTDIR = 'Not a directory (os error 20)';
const EISDIR = 'Is a directory (os error 21)';
const EEXIST = 'File exists (os error 17)';
const ENOTEMPTY = 'Directory not empty (os error 39)';

type CommandBody = (args: Record<string, unknown>) => unknown;

export class MemoryHost {
  private readonly root: DirNode = { kind: 'dir', entries: new Map() };
  /** Every call received, in order. */
  readonly calls: HostCall[] = [];
  /** The program's own commands, by name. */
  readonly commands = new Map<string, CommandBody>();
  /** Calls of these commands fail with the given error text (for "plugin:fs|write_text_file" etc.). */
  readonly failures = new Map<string, string>();
  /** Events the page registered for, by name, with the number of handlers. */
  readonly listening = new Map<string, number>();

  readonly transport: Transport = (call) => {
    const wire = JSON.parse(JSON.stringify(call)) as HostCall;
    this.calls.push(wire);
    return new Promise((resolve, reject) => {
      // Answer on a later turn, as the real bridge does.
      setTimeout(() => {
        try {
          const answer = this.answer(wire);
          resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
        } catch (error) {
          reject(error instanceof Error ? error.message : error);
        }
      }, 0);
    });
  };

  /** Number of calls of one command so far. */
  count(cmd: string): number {
    return this.calls.filter((call) => call.cmd === cmd).length;
  }

  // Direct access for test set-up and checks, bypassing the bridge.

  writeFile(path: string, text: string): void {
    this.write(path, text);
  }

  readFile(path: string): string {
    const node = this.lookup(path);
    if (node.kind !== 'file') {
      throw new Error(EISDIR);
    }
    return node.text;
  }

  makeDir(path: string): void {
    this.mkdir(path);
  }

  hasPath(path: string): boolean {
    try {
      this.lookup(path);
      return true;
    } catch {
      return false;
    }
  }

  /** Names in a directory, in listing order. */
  list(path: string): string[] {
    return this.readDir(path).map((entry) => entry.name);
  }

  private answer({ cmd, args }: HostCall): unknown {
    const failure = this.failures.get(cmd);
    if (failure !== undefined) {
      throw new Error(failure);
    }
    if (cmd.startsWith('plugin:fs|') && args.baseDir !== 'AppData') {
      throw new Error('Only the application data directory is allowed');
    }
    const path = String(args.path);
    switch (cmd) {
      case 'plugin:fs|exists':
        return this.hasPath(path);
      case 'plugin:fs|read_text_file':
        return this.readFile(path);
      case 'plugin:fs|write_text_file':
        return this.write(path, String(args.contents));
      case 'plugin:fs|mkdir':
        return this.mkdir(path, args.recursive === true);
      case 'plugin:fs|read_dir':
        return this.readDir(path);
      case 'plugin:fs|remove':
        return this.remove(path);
      case 'plugin:path|join':
        return (args.paths as string[]).join('/');
      case 'plugin:event|listen':
        this.listening.set(String(args.event), (this.listening.get(String(args.event)) ?? 0) + 1);
        return null;
      case 'plugin:event|unlisten':
        this.listening.set(String(args.event), (this.listening.get(String(args.event)) ?? 0) - 1);
        return null;
    }
    const body = this.commands.get(cmd);
    if (!body) {
      throw new Error(`Command ${cmd} not allowed by ACL`);
    }
    return body(args);
  }

  private split(path: string): string[] {
    if (path.startsWith('/')) {
      throw new Error('Path leaves the application data directory');
    }
    const parts = path.split('/').filter((part) => part !== '' && part !== '.');
    if (parts.includes('..')) {
      throw new Error('Path leaves the application data directory');
    }
    return parts;
  }

  private lookup(path: string): Node {
    let node: Node = this.root;
    for (const part of this.split(path)) {
      if (node.kind !== 'dir') {
        throw new Error(ENOTDIR);
      }
      const next = node.entries.get(part);
      if (!next) {
        throw new Error(ENOENT);
      }
      node = next;
    }
    return node;
  }

  private parentOf(path: string): [DirNode, string] {
    const parts = this.split(path);
    const name = parts.pop();
    if (name === undefined) {
      throw new Error(EISDIR);
    }
    const parent = this.lookup(parts.join('/'));
    if (parent.kind !== 'dir') {
      throw new Error(ENOTDIR);
    }
    return [parent, name];
  }

  private write(path: string, text: string): null {
    const [parent, name] = this.parentOf(path);
    const existing = parent.entries.get(name);
    if (existing?.kind === 'dir') {
      throw new Error(EISDIR);
    }
    if (existing) {
      // A replaced file keeps its place in the listing.
      existing.text = text;
    } else {
      parent.entries.set(name, { kind: 'file', text });
    }
    return null;
  }

  private mkdir(path: string, recursive = true): null {
    let node: DirNode = this.root;
    const parts = this.split(path);
    parts.forEach((part, index) => {
      const next = node.entries.get(part);
      if (next?.kind === 'file') {
        throw new Error(EEXIST);
      }
      if (next) {
        if (!recursive && index === parts.length - 1) {
          throw new Error(EEXIST);
        }
        node = next;
        return;
      }
      if (!recursive && index < parts.length - 1) {
        throw new Error(ENOENT);
      }
      const created: DirNode = { kind: 'dir', entries: new Map() };
      node.entries.set(part, created);
      node = created;
    });
    return null;
  }

  private readDir(path: string) {
    const node = this.lookup(path);
    if (node.kind !== 'dir') {
      throw new Error(ENOTDIR);
    }
    return [...node.entries].reverse().map(([name, entry]) => ({
      name,
      isFile: entry.kind === 'file',
      isDirectory: entry.kind === 'dir',
      isSymlink: false,
    }));
  }

  private remove(path: string): null {
    const [parent, name] = this.parentOf(path);
    const node = parent.entries.get(name);
    if (!node) {
      throw new Error(ENOENT);
    }
    if (node.kind === 'dir' && node.entries.size > 0) {
      throw new Error(ENOTEMPTY);
    }
    parent.entries.delete(name);
    return null;
  }
}
