// Demo cloud companion. The shell starts it with `npm start` beside the backend;
// the backend's preset configurations point at its /v1 address. It reads only
// PORT and keeps no state.
import http from 'node:http';

const TAG = '[demo-cloud]';
const MODELS = ['brevaro-text-1', 'brevaro-image-1', 'brevaro-video-1', 'brevaro-audio-1'];

process.stdout.on('error', () => {});
process.stderr.on('error', () => {});

const portText = process.env.PORT ?? '4000';
if (!/^\d{1,5}$/.test(portText) || Number(portText) > 65535) {
  process.stderr.write(`${TAG} cannot start: PORT must be a whole number from 0 to 65535, got "${portText}"\n`);
  process.exit(1);
}

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const { pathname } = new URL(req.url, 'http://127.0.0.1');
  if (req.method === 'GET' && (pathname === '/health' || pathname === '/v1/health')) {
    sendJson(res, 200, { status: 'ok' });
  } else if (req.method === 'GET' && pathname === '/v1/models') {
    sendJson(res, 200, { object: 'list', data: MODELS.map((id) => ({ id, object: 'model', owned_by: 'brevaro-demo' })) });
  } else if (pathname.startsWith('/v1/')) {
    sendJson(res, 501, { error: `the demo cloud companion runs no models (${req.method} ${pathname})` });
  } else {
    sendJson(res, 404, { error: `not found: ${req.method} ${pathname}` });
  }
});

server.on('error', (e) => {
  const reason = e.code === 'EADDRINUSE' ? 'already in use' : e.message;
  process.stderr.write(`${TAG} cannot listen on 127.0.0.1:${portText}: ${reason}\n`);
  process.exit(1);
});

server.listen(Number(portText), '127.0.0.1', () => {
  process.stdout.write(`${TAG} listening on http://127.0.0.1:${server.address().port}\n`);
});

let stopping = false;
function shutdown(signal) {
  if (stopping) return;
  stopping = true;
  process.stdout.write(`${TAG} ${signal} received, shutting down\n`);
  setTimeout(() => process.exit(1), 1000).unref();
  server.close(() => process.exit(0));
  server.closeAllConnections();
}
process.on('SIGTERM', () => shutdown('SIGTERM'));
process.on('SIGINT', () => shutdown('SIGINT'));
process.on('SIGHUP', () => shutdown('SIGHUP'));
