// The backend's HTTP surface: the API under /api/v1 and the workbench files.
import fs from 'node:fs';
import { HttpProblem, readJson, sendError, sendJson } from './http-util.js';
import { checkConfigEntry, checkPresetRequest, presetEntries } from './validate.js';
import { serveStatic } from './static-files.js';

// Requests that are not worth a log line: the shell polls health every 800 ms.
const QUIET = new Set(['GET /api/v1/health']);

export function createApp({ store, settings, sampleVideoPath, frontendDistDir, log }) {
  const routes = {
    '/api/v1/health': {
      GET: (req, res) => sendJson(res, 200, { status: 'ok' }),
    },
    '/api/v1/info': {
      GET: (req, res) => sendJson(res, 200, {
        launch_mode: settings.launchMode,
        db_path: settings.dbPath,
        storage_path: settings.storagePath,
        config_file: settings.config.file,
      }),
    },
    '/api/v1/ai-configs': {
      GET: (req, res) => sendJson(res, 200, { data: store.list() }),
      POST: async (req, res) => {
        const checked = checkConfigEntry(await readJson(req));
        if (checked.error) throw new HttpProblem(422, checked.error, { field: checked.field });
        const { created, entry } = store.save(checked.value);
        log(`[ai-configs] ${created ? 'added' : 'replaced'} ${entry.name} (${entry.provider}/${entry.service_type})`);
        sendJson(res, created ? 201 : 200, entry);
      },
    },
    '/api/v1/ai-configs/brevaro-preset': {
      POST: async (req, res) => {
        const checked = checkPresetRequest(await readJson(req));
        if (checked.error) throw new HttpProblem(422, checked.error, { field: checked.field });
        const saved = store.saveAll(presetEntries(settings.config.preset, checked.value.api_key));
        log(`[ai-configs] preset installed: ${saved.map((s) => s.entry.name).join(', ')}`);
        sendJson(res, 200, { data: saved.map((s) => s.entry) });
      },
    },
    '/api/v1/sample-media': {
      GET: (req, res) => {
        if (!fs.existsSync(sampleVideoPath)) {
          throw new HttpProblem(404, `no sample clip at ${sampleVideoPath}; run scripts/setup.sh with ffmpeg installed`);
        }
        sendJson(res, 200, { video: sampleVideoPath });
      },
    },
  };

  const deleteConfig = (req, res, idText) => {
    if (!/^\d{1,15}$/.test(idText)) throw new HttpProblem(400, `not a configuration id: ${idText}`);
    if (!store.remove(Number(idText))) throw new HttpProblem(404, `no configuration with id ${idText}`);
    log(`[ai-configs] removed id ${idText}`);
    res.writeHead(204);
    res.end();
  };

  async function dispatch(req, res, pathname) {
    const route = routes[pathname];
    if (route) {
      const handler = route[req.method];
      if (!handler) {
        sendJson(res, 405, { error: `${req.method} is not allowed on ${pathname}` },
          { Allow: Object.keys(route).join(', ') });
        return;
      }
      await handler(req, res);
      return;
    }
    const item = /^\/api\/v1\/ai-configs\/([^/]+)$/.exec(pathname);
    if (item) {
      if (req.method !== 'DELETE') {
        sendJson(res, 405, { error: `${req.method} is not allowed on ${pathname}` }, { Allow: 'DELETE' });
        return;
      }
      deleteConfig(req, res, item[1]);
      return;
    }
    if (pathname === '/api' || pathname.startsWith('/api/')) {
      throw new HttpProblem(404, `no such endpoint: ${req.method} ${pathname}`);
    }
    await serveStatic(req, res, frontendDistDir, pathname);
  }

  return async function handle(req, res) {
    const started = process.hrtime.bigint();
    let pathname = null;
    res.once('close', () => {
      const key = `${req.method} ${pathname ?? req.url}`;
      if (QUIET.has(key) && res.statusCode < 400) return;
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      log(`[http] ${key} ${res.statusCode} ${ms.toFixed(1)}ms`);
    });
    try {
      try {
        pathname = new URL(req.url, 'http://127.0.0.1').pathname;
      } catch {
        throw new HttpProblem(400, 'malformed request target');
      }
      await dispatch(req, res, pathname);
    } catch (e) {
      if (e instanceof HttpProblem) {
        if (!res.headersSent) sendError(res, e.status, e.message, e.extra);
        else res.destroy();
      } else {
        log.problem(`[http] ${req.method} ${pathname} failed: ${e.stack ?? e}`);
        if (!res.headersSent) sendError(res, 500, `internal failure: ${e.message ?? e}`);
        else res.destroy();
      }
    }
  };
}
