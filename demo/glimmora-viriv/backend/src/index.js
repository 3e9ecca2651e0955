// Entry of the demo backend. The Glimmora shell starts it in backend/ (through
// tsx, or `npm start`) with PORT and, depending on the launch mode, DB_PATH,
// STORAGE_PATH and friends, and stops it with SIGTERM to its process group.
import fs from 'node:fs';
import http from 'node:http';
import { openConfigStore } from './config-store.js';
import { createApp } from './app.js';
import { frontendDistDir, loadSettings, sampleVideoPath, SettingsProblem } from './settings.js';

const TAG = '[demo-backend]';
// A shell that went away closes our pipes; losing log lines must not kill us.
process.stdout.on('error', () => {});
process.stderr.on('error', () => {});

const log = (line) => process.stdout.write(`${line}\n`);
log.problem = (line) => process.stderr.write(`${line}\n`);

function fail(message) {
  log.problem(`${TAG} cannot start: ${message}`);
  process.exit(1);
}

let settings;
try {
  settings = loadSettings();
} catch (e) {
  if (e instanceof SettingsProblem) fail(e.message);
  throw e;
}

log(`${TAG} starting (node ${process.version}, pid ${process.pid}, launch mode: ${settings.launchMode})`);
log(`${TAG} environment: ${settings.environmentLine}`);
if (settings.config.file) log(`${TAG} configuration: ${settings.config.file}`);
else log(`${TAG} configuration: built-in defaults (no configs/config.yaml)`);
for (const problem of settings.config.problems) {
  log.problem(`${TAG} ${settings.config.file}: ${problem}; using the built-in preset`);
}

if (settings.storagePath) {
  try {
    fs.mkdirSync(settings.storagePath, { recursive: true });
  } catch (e) {
    log.problem(`${TAG} cannot create STORAGE_PATH ${settings.storagePath}: ${e.message}`);
  }
}

let store;
try {
  store = openConfigStore(settings.dbPath);
} catch (e) {
  fail(`database ${settings.dbPath}: ${e.message}`);
}
log(`${TAG} database: ${settings.dbPath} (WAL)`);

const server = http.createServer(createApp({ store, settings, sampleVideoPath, frontendDistDir, log }));

server.on('error', (e) => {
  store.close();
  if (e.code === 'EADDRINUSE') fail(`port ${settings.port} on 127.0.0.1 is already in use`);
  fail(`listen on 127.0.0.1:${settings.port}: ${e.message}`);
});

server.listen(settings.port, '127.0.0.1', () => {
  const { port } = server.address();
  log(`${TAG} listening on http://127.0.0.1:${port}`);
});

let stopping = false;
// Everything is closed synchronously and the process exits at once: under
// tsx, which sits between the shell and this process, the signal is relayed
// and tsx SIGKILLs a child that has not acknowledged it within about 60 ms.
// Open connections end with the process; the database is closed first so its
// WAL is checkpointed and nothing is lost.
function shutdown(signal) {
  // The group signal and tsx's relay can both arrive.
  if (stopping) return;
  stopping = true;
  log(`${TAG} ${signal} received, shutting down`);
  server.close();
  try {
    store.close();
  } catch (e) {
    log.problem(`${TAG} closing the database failed: ${e.message}`);
    process.exit(1);
  }
  log(`${TAG} stopped`);
  process.exit(0);
}

process.on('SIGTERM', () => shutdown('SIGTERM'));
process.on('SIGINT', () => shutdown('SIGINT'));
process.on('SIGHUP', () => shutdown('SIGHUP'));
