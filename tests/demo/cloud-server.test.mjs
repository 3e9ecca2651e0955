// The cloud companion as the shell starts it: `npm start` in demo/cloud-server
// with PORT, in a process group of its own, ended by SIGTERM to that group.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cloudDir, freePort, request, startGroup, terminateGroup, waitForOutput } from './helpers.mjs';

test('the cloud companion answers on PORT and its group ends on SIGTERM', async () => {
  const port = await freePort();
  const env = { ...process.env, PORT: String(port), NODE_ENV: 'production', FORCE_COLOR: '0' };
  const proc = startGroup('npm', ['start'], { cwd: cloudDir, env });
  try {
    await waitForOutput(proc, new RegExp(`listening on http://127\\.0\\.0\\.1:${port}`));
    const health = await request(port, 'GET', '/health');
    assert.equal(health.status, 200);
    assert.deepEqual(health.json, { status: 'ok' });
    const models = await request(port, 'GET', '/v1/models');
    assert.equal(models.status, 200);
    assert.ok(models.json.data.length > 0);
    const unknown = await request(port, 'GET', '/nowhere');
    assert.equal(unknown.status, 404);
  } finally {
    const left = await terminateGroup(proc);
    assert.deepEqual(left, [], `processes left after SIGTERM:\n${left.join('\n')}`);
  }
  assert.deepEqual(proc.exit, { code: 0, signal: null }, proc.stderr);
});

test('the cloud companion refuses a PORT that is not a number', async () => {
  const proc = startGroup('npm', ['start'], { cwd: cloudDir, env: { ...process.env, PORT: 'four' } });
  const exit = await proc.exited;
  assert.notEqual(exit.code, 0);
  assert.match(proc.stderr, /PORT must be a whole number/);
});
