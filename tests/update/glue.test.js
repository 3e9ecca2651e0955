// The page glue of glimmora.updater and glimmora.process, run in node with a
// recording stand-in for the bridge's invoke and listen.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');

const source = fs.readFileSync(path.join(__dirname, '../../src/update/update_commands.cpp'), 'utf8');
const glue = (name) => {
  const m = source.match(new RegExp(`${name} = R"JS\\(([\\s\\S]*?)\\)JS"`));
  assert.ok(m, `${name} not found`);
  return (0, eval)(`(${m[1]})`);
};

function fakeBridge(replies) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    emit: (event, payload) => (handlers.get(event) || []).forEach((h) => h({ event, id: 1, payload })),
    listeners: (event) => (handlers.get(event) || []).length,
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      const r = replies[cmd];
      return typeof r === 'function' ? r(args) : Promise.resolve(r);
    },
    listen: (event, handler) => {
      const list = handlers.get(event) || [];
      list.push(handler);
      handlers.set(event, list);
      return Promise.resolve(() => list.splice(list.indexOf(handler), 1));
    },
  };
}

test('check: null stays null, an offer gets downloadAndInstall', async () => {
  for (const [reply, expected] of [
    [null, null],
    [{ version: '1.2.3', body: 'fixes', date: '2026-12-01T10:00:00Z' }, { version: '1.2.3', body: 'fixes', date: '2026-12-01T10:00:00Z' }],
  ]) {
    const b = fakeBridge({ updater_check: reply });
    const updater = glue('kUpdaterGlue')(b.invoke, b.listen);
    const found = await updater.check();
    if (expected === null) {
      assert.equal(found, null);
    } else {
      const { downloadAndInstall, ...fields } = found;
      assert.deepEqual(fields, expected);
      assert.equal(typeof downloadAndInstall, 'function');
    }
    assert.deepEqual(b.calls, [{ cmd: 'updater_check', args: undefined }]);
  }
});

test('check failure rejects with the text', async () => {
  const b = fakeBridge({ updater_check: () => Promise.reject('no update manifest could be read: x') });
  await assert.rejects(glue('kUpdaterGlue')(b.invoke, b.listen).check(), (e) => e === 'no update manifest could be read: x');
});

test('downloadAndInstall: only its own channel reaches onEvent, the listener goes afterwards', async () => {
  let b;
  const events = [];
  b = fakeBridge({
    updater_check: { version: '1.2.3', body: '', date: '' },
    updater_download_and_install: (args) => {
      b.emit('updater://progress', { channel: args.channel + 1, event: { event: 'Progress', data: { chunkLength: 9 } } });
      b.emit('updater://progress', { channel: args.channel, event: { event: 'Started', data: { contentLength: 10 } } });
      b.emit('updater://progress', { channel: args.channel, event: { event: 'Progress', data: { chunkLength: 10 } } });
      b.emit('updater://progress', { channel: args.channel, event: { event: 'Finished' } });
      return Promise.resolve(null);
    },
  });
  const update = await glue('kUpdaterGlue')(b.invoke, b.listen).check();
  assert.equal(await update.downloadAndInstall((e) => events.push(e)), undefined);
  assert.deepEqual(events, [
    { event: 'Started', data: { contentLength: 10 } },
    { event: 'Progress', data: { chunkLength: 10 } },
    { event: 'Finished' },
  ]);
  assert.equal(b.calls[1].cmd, 'updater_download_and_install');
  assert.equal(b.calls[1].args.version, '1.2.3');
  assert.equal(b.listeners('updater://progress'), 0);
});

test('downloadAndInstall without a handler, and its failure', async () => {
  const b = fakeBridge({
    updater_check: { version: '1.2.3', body: '', date: '' },
    updater_download_and_install: () => Promise.reject('signature verification failed: the package does not match its signature'),
  });
  const update = await glue('kUpdaterGlue')(b.invoke, b.listen).check();
  await assert.rejects(update.downloadAndInstall(), (e) => e.startsWith('signature verification failed'));
  assert.equal(b.listeners('updater://progress'), 0);
});

test('process.relaunch calls its command', async () => {
  const b = fakeBridge({ process_relaunch: null });
  await glue('kProcessGlue')(b.invoke).relaunch();
  assert.deepEqual(b.calls, [{ cmd: 'process_relaunch', args: undefined }]);
});
