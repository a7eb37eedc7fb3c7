// The page may call only commands in the backend's command table and listen
// only to events in the backend's event list. Both lists come from the
// manifest the build's vantrel-manifest printed (<build>/web/manifest.json),
// so a renamed or missing command fails here as well as in the type check.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { COMMAND_NAMES, EVENT_NAMES } from '@generated/commands';

const root = process.env.VANTREL_ROOT ?? join(process.cwd(), '..');
const webBuild = process.env.VANTREL_WEB_BUILD ?? join(root, 'build', 'test', 'web');

function files(dir: string, pattern: RegExp): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...files(path, pattern));
    else if (pattern.test(name)) out.push(path);
  }
  return out;
}

interface Manifest {
  commands: { name: string }[];
  events: string[];
}

function manifest(): Manifest {
  return JSON.parse(readFileSync(join(webBuild, 'manifest.json'), 'utf8')) as Manifest;
}

export function backendCommands(): Set<string> {
  return new Set(manifest().commands.map((c) => c.name));
}

export function backendEvents(): Set<string> {
  return new Set(manifest().events);
}

interface Use {
  name: string;
  where: string;
}

function pageSources(): string[] {
  // bridge.ts carries names it is given; it holds none of its own.
  return files(join(root, 'web', 'src'), /\.tsx?$/).filter((f) => !f.endsWith(join('src', 'bridge.ts')));
}

/** The text after an invoke( that passes a call on whole (`invoke(...call)`) or declares the method. */
function forwardsOrDeclares(after: string): boolean {
  return /^\.\.\.\w+\s*[):]/.test(after) || /^\w+\s*[?]?:/.test(after);
}

function pageCommands(): { uses: Use[]; dynamic: string[] } {
  const uses: Use[] = [];
  const dynamic: string[] = [];
  for (const file of pageSources()) {
    const text = readFileSync(file, 'utf8');
    const where = relative(root, file);
    for (const m of text.matchAll(/\binvoke\s*(?:<[^>()]*>)?\s*\(\s*(?:(['"])([^'"]*)\1|([^\s)]))/g)) {
      if (m[2] !== undefined) uses.push({ name: m[2], where });
      else if (!forwardsOrDeclares(text.slice(m.index! + m[0].length - 1, m.index! + m[0].length + 40)))
        dynamic.push(`${where}: ${text.slice(m.index!, m.index! + 60).split('\n')[0]}`);
    }
  }
  return { uses, dynamic };
}

function pageEvents(): Use[] {
  const uses: Use[] = [];
  for (const file of pageSources()) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/(['"`])(tabberly:\/\/[^'"`]*)\1/g)) uses.push({ name: m[2], where: relative(root, file) });
  }
  return uses;
}

test('the manifest lists the backend\'s commands and events, and the generated map says the same', () => {
  const commands = backendCommands();
  for (const name of [
    'get_settings',
    'save_desktop_settings',
    'device_config_get',
    'sync_clock_language',
    'refresh_now',
    'fetch_screen_mirror',
    'cloud_refresh_account',
    'fetch_cloud_providers',
  ])
    assert.ok(commands.has(name), name);
  assert.equal(backendEvents().size, 13);
  assert.deepEqual([...COMMAND_NAMES], manifest().commands.map((c) => c.name));
  assert.deepEqual([...EVENT_NAMES], manifest().events);
});

test('every command the page calls is in the backend command table', () => {
  const commands = backendCommands();
  const { uses, dynamic } = pageCommands();
  assert.ok(uses.length >= 12, 'the frame calls at least its twelve commands');
  assert.deepEqual(dynamic, [], 'command names are written out where invoke() is called');
  assert.deepEqual(uses.filter((u) => !commands.has(u.name)), []);
});

test('every event the page names is in the backend event list', () => {
  const events = backendEvents();
  const uses = pageEvents();
  assert.ok(uses.length >= 8);
  assert.deepEqual(uses.filter((u) => !events.has(u.name)), []);
});
