// Serves the prebuilt workbench from frontend/dist. Only files that really lie
// inside that directory are reachable: no "..", no symbolic link leading out.
import fs from 'node:fs';
import path from 'node:path';
import { sendError, sendJson } from './http-util.js';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

function contentType(file) {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
}

function inside(root, candidate) {
  return candidate === root || candidate.startsWith(root + path.sep);
}

// Resolves a URL path to a regular file under root, or null.
async function resolveFile(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return { status: 400, message: 'malformed percent-encoding in the path' };
  }
  if (decoded.includes('\0')) return { status: 400, message: 'the path contains a NUL character' };
  let realRoot;
  try {
    realRoot = await fs.promises.realpath(root);
  } catch {
    return { status: 404, message: `the workbench is not built: ${root} is missing` };
  }
  let candidate = path.resolve(realRoot, '.' + path.posix.normalize('/' + decoded));
  if (!inside(realRoot, candidate)) return null;
  try {
    candidate = await fs.promises.realpath(candidate);
    if (!inside(realRoot, candidate)) return null;
    let stat = await fs.promises.stat(candidate);
    if (stat.isDirectory()) {
      candidate = path.join(candidate, 'index.html');
      candidate = await fs.promises.realpath(candidate);
      if (!inside(realRoot, candidate)) return null;
      stat = await fs.promises.stat(candidate);
    }
    if (!stat.isFile()) return null;
    return { file: candidate, size: stat.size };
  } catch {
    return null;
  }
}

export async function serveStatic(req, res, root, urlPath) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    sendJson(res, 405, { error: `${req.method} is not allowed here; use GET` }, { Allow: 'GET, HEAD' });
    return;
  }
  const found = await resolveFile(root, urlPath);
  if (found === null) {
    sendError(res, 404, `not found: ${urlPath}`);
    return;
  }
  if (found.status) {
    sendError(res, found.status, found.message);
    return;
  }
  res.writeHead(200, {
    'Content-Type': contentType(found.file),
    'Content-Length': found.size,
    'X-Content-Type-Options': 'nosniff',
    'Cache-Control': 'no-cache',
  });
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  const stream = fs.createReadStream(found.file);
  stream.on('error', () => res.destroy());
  stream.pipe(res);
}
