// The demo backend as the shell sees it: started in backend/ through tsx in a
// process group of its own, answering on 127.0.0.1, keeping its configurations
// in a WAL database at DB_PATH, and gone with its whole group soon after SIGTERM.
// Needs scripts/setup.sh to have run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  backendDir, freePort, homeDir, request, startGroup, terminateGroup, waitForOutput,
} from './helpers.mjs';

const requireFromBackend = createRequire(path.join(backendDir, 'package.json'));
const Database = requireFromBackend('better-sqlite3');

const runtimeNode = path.join(backendDir, '.runtime', 'node');
const tsxCli = path.join(backendDir, 'node_modules', 'tsx', 'dist', 'cli.mjs');
const CACHE_KEY = 'c0ffee'.repeat(10) + 'abcd';
const LISTENING = /listening on http:\/\/127\.0\.0\.1:\d+/;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-backend-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Ways the backend gets started: the shell's bundled-node command line (the
// private runtime running tsx), `npm start` (the npm-source mode), and plain
// node, which is what `npm start` runs.
const LAUNCHES = {
  tsx: () => [fs.existsSync(runtimeNode) ? runtimeNode : process.execPath, [tsxCli, 'src/index.js']],
  npm: () => ['npm', ['start']],
  node: () => [process.execPath, ['src/index.js']],
};

function startBackend({ port, dataDir, launch = 'tsx', extraEnv = {} }) {
  const env = {
    ...process.env,
    PORT: String(port),
    NODE_ENV: 'production',
    FORCE_COLOR: '0',
    DB_PATH: path.join(dataDir, 'pelago_viriv.db'),
    STORAGE_PATH: path.join(dataDir, 'static'),
    AI_CLOUD_PROXY: '1',
    PROMPT_IP_CACHE_KEY: CACHE_KEY,
    ...extraEnv,
  };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const [program, args] = LAUNCHES[launch]();
  return startGroup(program, args, { cwd: backendDir, env });
}

const goodEntry = {
  api_key: 'sk-demo-0123456789abcdef',
  base_url: 'https://api.example.test/v1',
  model: ['model-x'],
  name: 'openai-text',
  priority: 80,
  provider: 'openai',
  service_type: 'text',
};

describe('demo backend API', () => {
  let backend;
  let port;
  let dataDir;
  const sentKeys = [goodEntry.api_key];

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-backend-'));
    port = await freePort();
    backend = startBackend({ port, dataDir });
    await waitForOutput(backend, LISTENING);
  });

  after(async () => {
    if (backend) await terminateGroup(backend);
    fs.rmSync(dataDir, { recursive: true, force: true });
  });

  test('health answers ok', async () => {
    const r = await request(port, 'GET', '/api/v1/health');
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, { status: 'ok' });
  });

  test('the database runs in WAL mode at DB_PATH and STORAGE_PATH is created', () => {
    const db = path.join(dataDir, 'pelago_viriv.db');
    for (const file of [db, `${db}-wal`, `${db}-shm`]) assert.ok(fs.existsSync(file), `${file} exists`);
    const reader = new Database(db, { readonly: true });
    try {
      assert.equal(reader.pragma('journal_mode', { simple: true }), 'wal');
    } finally {
      reader.close();
    }
    assert.ok(fs.statSync(path.join(dataDir, 'static')).isDirectory());
  });

  test('info reports where the data lives', async () => {
    const r = await request(port, 'GET', '/api/v1/info');
    assert.equal(r.status, 200);
    assert.equal(r.json.db_path, path.join(dataDir, 'pelago_viriv.db'));
    assert.equal(r.json.storage_path, path.join(dataDir, 'static'));
    assert.equal(r.json.launch_mode, 'bundled-node');
  });

  test('an entry as the shell sends it is stored, listed with a masked key, and replaced by name', async () => {
    const created = await request(port, 'POST', '/api/v1/ai-configs', {
      body: goodEntry, headers: { 'Content-Type': 'application/json' },
    });
    assert.equal(created.status, 201, created.text);
    assert.equal(created.json.name, 'openai-text');
    assert.deepEqual(created.json.model, ['model-x']);
    assert.equal(created.json.priority, 80);
    assert.notEqual(created.json.api_key, goodEntry.api_key);
    assert.ok(!created.text.includes(goodEntry.api_key), 'key is not echoed');

    const replaced = await request(port, 'POST', '/api/v1/ai-configs', {
      body: { ...goodEntry, base_url: 'https://other.example.test/v1' },
    });
    assert.equal(replaced.status, 200, replaced.text);

    const list = await request(port, 'GET', '/api/v1/ai-configs');
    assert.equal(list.status, 200);
    const mine = list.json.data.filter((e) => e.name === 'openai-text');
    assert.equal(mine.length, 1);
    assert.equal(mine[0].base_url, 'https://other.example.test/v1');
    assert.ok(!list.text.includes(goodEntry.api_key), 'listing does not reveal the key');

    // The stored row keeps the real key: the shell's settings must work later.
    const reader = new Database(path.join(dataDir, 'pelago_viriv.db'), { readonly: true });
    try {
      const row = reader.prepare('SELECT api_key FROM ai_configs WHERE name = ?').get('openai-text');
      assert.equal(row.api_key, goodEntry.api_key);
    } finally {
      reader.close();
    }
  });

  const badEntries = [
    ['not JSON', 'api_key=1', 400, /not valid JSON/],
    ['empty body', '', 400, /empty/],
    ['a JSON array', '[]', 422, /JSON object/],
    ['an empty object', '{}', 422, /`api_key` is required/],
    ['empty api_key', { ...goodEntry, api_key: '' }, 422, /`api_key` must not be empty/],
    ['blank api_key', { ...goodEntry, api_key: '   ' }, 422, /`api_key` must not be empty/],
    ['numeric api_key', { ...goodEntry, api_key: 12345 }, 422, /`api_key` must be a string/],
    ['model as a string', { ...goodEntry, model: 'model-x' }, 422, /`model`/],
    ['empty model list', { ...goodEntry, model: [] }, 422, /`model`/],
    ['model list of numbers', { ...goodEntry, model: [1] }, 422, /`model`/],
    ['missing model', { ...goodEntry, model: undefined }, 422, /`model` is required/],
    ['priority as text', { ...goodEntry, priority: '80' }, 422, /`priority` must be a number/],
    ['base_url not http', { ...goodEntry, base_url: 'ftp://x.test/' }, 422, /`base_url`/],
    ['base_url not a URL', { ...goodEntry, base_url: 'not a url' }, 422, /`base_url`/],
    ['name as a number', { ...goodEntry, name: 5 }, 422, /`name` must be a string/],
    ['missing service_type', { ...goodEntry, service_type: undefined }, 422, /`service_type` is required/],
    ['body over 1 MiB', JSON.stringify({ ...goodEntry, name: 'n'.repeat(1100 * 1024) }), 413, /larger than/],
  ];

  for (const [label, body, status, message] of badEntries) {
    test(`POST /api/v1/ai-configs rejects ${label} with ${status} and a readable error`, async () => {
      const before = await request(port, 'GET', '/api/v1/ai-configs');
      const r = await request(port, 'POST', '/api/v1/ai-configs', { body });
      assert.equal(r.status, status, r.text);
      assert.equal(typeof r.json?.error, 'string', r.text);
      assert.match(r.json.error, message);
      const afterwards = await request(port, 'GET', '/api/v1/ai-configs');
      assert.deepEqual(afterwards.json, before.json, 'nothing stored');
    });
  }

  test('the preset installs one entry per service type with the trimmed key', async () => {
    const key = 'brv-demo-key-0123456789';
    sentKeys.push(key);
    const r = await request(port, 'POST', '/api/v1/ai-configs/brevaro-preset', { body: { api_key: `  ${key}  ` } });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json.data.map((e) => e.service_type).sort(), ['audio', 'image', 'text', 'video']);
    assert.ok(!r.text.includes(key));
    const reader = new Database(path.join(dataDir, 'pelago_viriv.db'), { readonly: true });
    try {
      const keys = reader.prepare("SELECT DISTINCT api_key FROM ai_configs WHERE provider = 'brevaro'").all();
      assert.deepEqual(keys, [{ api_key: key }]);
    } finally {
      reader.close();
    }
  });

  const badPresets = [
    ['not JSON', '{api_key:', 400],
    ['no api_key', {}, 422],
    ['empty api_key', { api_key: '' }, 422],
    ['blank api_key', { api_key: ' \t ' }, 422],
    ['numeric api_key', { api_key: 7 }, 422],
    ['a bare string', '"key"', 422],
  ];
  for (const [label, body, status] of badPresets) {
    test(`the preset rejects ${label} with ${status}`, async () => {
      const r = await request(port, 'POST', '/api/v1/ai-configs/brevaro-preset', { body });
      assert.equal(r.status, status, r.text);
      assert.equal(typeof r.json?.error, 'string', r.text);
    });
  }

  test('an entry can be removed by id, once', async () => {
    const created = await request(port, 'POST', '/api/v1/ai-configs', { body: { ...goodEntry, name: 'to-remove' } });
    assert.equal(created.status, 201);
    const first = await request(port, 'DELETE', `/api/v1/ai-configs/${created.json.id}`);
    assert.equal(first.status, 204);
    const second = await request(port, 'DELETE', `/api/v1/ai-configs/${created.json.id}`);
    assert.equal(second.status, 404);
    const bad = await request(port, 'DELETE', '/api/v1/ai-configs/abc');
    assert.equal(bad.status, 400);
  });

  const routing = [
    ['GET', '/api/v1/nothing-here', 404, 'application/json'],
    ['PUT', '/api/v1/ai-configs', 405, 'application/json'],
    ['POST', '/api/v1/health', 405, 'application/json'],
    ['POST', '/', 405, 'application/json'],
  ];
  for (const [method, target, status, type] of routing) {
    test(`${method} ${target} answers ${status}`, async () => {
      const r = await request(port, method, target);
      assert.equal(r.status, status);
      assert.ok(r.headers['content-type'].startsWith(type));
      assert.equal(typeof r.json.error, 'string');
    });
  }

  const files = [
    ['/', 'text/html', /Glimmora workbench \(demo\)/],
    ['/index.html', 'text/html', /<script type="module" src="workbench.js">/],
    ['/workbench.js', 'text/javascript', /glimmora/],
    ['/workbench.css', 'text/css', /placeholder/],
  ];
  for (const [target, type, content] of files) {
    test(`GET ${target} serves the workbench as ${type}`, async () => {
      const r = await request(port, 'GET', target);
      assert.equal(r.status, 200);
      assert.ok(r.headers['content-type'].startsWith(type), r.headers['content-type']);
      assert.match(r.text, content);
    });
  }

  // Raw request targets: the client does not normalise them.
  const escapes = [
    ['/../backend/package.json', 404],
    ['/../../README.md', 404],
    ['/..%2f..%2fbackend%2fpackage.json', 404],
    ['/%2e%2e/%2e%2e/backend/package.json', 404],
    ['/dist/../../frontend/package.json', 404],
    ['/no-such-file.html', 404],
    ['/%E0%A4%A', 400],
    ['/index.html%00.js', 400],
  ];
  for (const [target, status] of escapes) {
    test(`GET ${target} stays inside frontend/dist (${status})`, async () => {
      const r = await request(port, 'GET', target);
      assert.equal(r.status, status, r.text);
      assert.ok(!r.text.includes('"dependencies"'), 'no package.json content');
    });
  }

  test('the sample clip is reported when setup.sh made one', async () => {
    const r = await request(port, 'GET', '/api/v1/sample-media');
    const expected = path.join(backendDir, '.runtime-samples', 'sample.mp4');
    if (fs.existsSync(expected)) {
      assert.equal(r.status, 200);
      assert.deepEqual(r.json, { video: expected });
    } else {
      assert.equal(r.status, 404);
      assert.match(r.json.error, /setup\.sh/);
    }
  });

  test('secrets never reach the log', async () => {
    await request(port, 'GET', '/api/v1/ai-configs');
    const log = backend.stdout + backend.stderr;
    assert.match(backend.stdout, /PROMPT_IP_CACHE_KEY=set\b/);
    assert.ok(!log.includes(CACHE_KEY), 'cache key printed');
    for (const key of sentKeys) assert.ok(!log.includes(key), `api key ${key} printed`);
    assert.equal(backend.stderr, '', 'nothing on standard error for a healthy run');
  });
});

describe('demo backend process', () => {
  // tsx relays the signal to its child and SIGKILLs the child when the relay is
  // not acknowledged within about 60 ms, which happens on a loaded machine; so
  // for the tsx launch only the outcome the shell relies on is checked (group
  // gone, data kept), not a clean exit.
  const shutdowns = [
    ['tsx', 'the bundled-node command line', false],
    ['npm', 'npm start', true],
    ['node', 'node src/index.js', true],
  ];
  for (const [launch, how, clean] of shutdowns) {
    test(`${how}: SIGTERM to the group ends every process within the shell's grace period, keeping the data`, async (t) => {
      const dataDir = tempDir(t);
      const db = path.join(dataDir, 'pelago_viriv.db');
      const port = await freePort();
      const first = startBackend({ port, dataDir, launch });
      await waitForOutput(first, LISTENING);
      const created = await request(port, 'POST', '/api/v1/ai-configs', { body: goodEntry });
      assert.equal(created.status, 201);

      // A request still in flight (its body never finishes) must not hold the shutdown up.
      const stalled = net.connect(port, '127.0.0.1');
      t.after(() => stalled.destroy());
      stalled.on('error', () => {});
      await new Promise((resolve) => stalled.once('connect', resolve));
      stalled.write('POST /api/v1/ai-configs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{');
      await new Promise((resolve) => setTimeout(resolve, 100));

      const left = await terminateGroup(first);
      assert.deepEqual(left, [], `processes left after SIGTERM:\n${left.join('\n')}`);
      if (clean) {
        assert.deepEqual(first.exit, { code: 0, signal: null }, first.stderr);
        assert.match(first.stdout, /SIGTERM received, shutting down\n.*stopped\n/);
        // A cleanly closed WAL database folds its log back into the main file.
        assert.ok(!fs.existsSync(`${db}-wal`), 'WAL file left behind: database not closed');
      }

      const second = startBackend({ port, dataDir, launch });
      t.after(() => terminateGroup(second));
      await waitForOutput(second, LISTENING);
      const list = await request(port, 'GET', '/api/v1/ai-configs');
      assert.deepEqual(list.json.data.map((e) => e.name), ['openai-text']);
    });
  }

  const startFailures = [
    ['a PORT that is not a number', () => ({ PORT: 'http' }), /PORT must be a whole number/],
    ['a DB_PATH that is a directory', (dataDir) => ({ DB_PATH: dataDir }), /cannot start: database/],
  ];
  for (const [label, envFor, message] of startFailures) {
    test(`start-up with ${label} ends with a readable error line`, async (t) => {
      const dataDir = tempDir(t);
      const proc = startBackend({ port: await freePort(), dataDir, extraEnv: envFor(dataDir) });
      const exit = await proc.exited;
      assert.notEqual(exit.code, 0);
      assert.match(proc.stderr, message);
    });
  }

  test('a port already taken ends start-up with a readable error line', async (t) => {
    const dataDir = tempDir(t);
    const blocker = http.createServer();
    const port = await freePort();
    await new Promise((r) => blocker.listen(port, '127.0.0.1', r));
    t.after(() => blocker.close());
    const proc = startBackend({ port, dataDir });
    const exit = await proc.exited;
    assert.equal(exit.code, 1);
    assert.match(proc.stderr, new RegExp(`port ${port} on 127\\.0\\.0\\.1 is already in use`));
  });

  test('a config.yaml that is not valid YAML falls back to the built-in preset', async (t) => {
    // Exercised through the loader directly: the real configs/ belongs to the user.
    const { loadConfigFile } = await import(path.join(backendDir, 'src', 'settings.js'));
    const dir = tempDir(t);
    fs.writeFileSync(path.join(dir, 'config.yaml'), 'preset: [unclosed\n');
    const broken = loadConfigFile(dir);
    assert.equal(broken.preset.provider, 'brevaro');
    assert.match(broken.problems[0], /not valid YAML/);

    fs.writeFileSync(path.join(dir, 'config.yaml'), 'preset:\n  base_url: http://127.0.0.1:9/v1\n  priority: high\n');
    const partly = loadConfigFile(dir);
    assert.equal(partly.preset.base_url, 'http://127.0.0.1:9/v1');
    assert.equal(partly.preset.priority, 100);
    assert.match(partly.problems[0], /priority/);
  });
});

describe('workbench files', () => {
  test('the prebuilt page and its example configuration are in the source home', () => {
    for (const rel of ['frontend/package.json', 'frontend/dist/index.html', 'backend/package.json',
      'backend/configs/config.example.yaml', 'backend/src/index.js']) {
      assert.ok(fs.statSync(path.join(homeDir, rel)).isFile(), rel);
    }
  });

  test('a symbolic link inside the served folder cannot lead outside it', async (t) => {
    const { serveStatic } = await import(path.join(backendDir, 'src', 'static-files.js'));
    const root = path.join(tempDir(t), 'dist');
    fs.mkdirSync(root);
    fs.writeFileSync(path.join(root, 'index.html'), '<p>inside</p>');
    fs.writeFileSync(path.join(root, '..', 'secret.txt'), 'outside');
    fs.symlinkSync(path.join(root, '..', 'secret.txt'), path.join(root, 'link.txt'));
    fs.symlinkSync(path.join(root, 'index.html'), path.join(root, 'alias.html'));
    const server = http.createServer((req, res) => serveStatic(req, res, root, new URL(req.url, 'http://x').pathname));
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    t.after(() => server.close());
    const { port } = server.address();
    const outside = await request(port, 'GET', '/link.txt');
    assert.equal(outside.status, 404);
    assert.ok(!outside.text.includes('outside'));
    const alias = await request(port, 'GET', '/alias.html');
    assert.equal(alias.status, 200);
    assert.equal(alias.text, '<p>inside</p>');
  });
});
