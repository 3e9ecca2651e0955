// Shared by the demo tests: start a program in a process group of its own, the
// way the shell does, talk HTTP to it on 127.0.0.1, and end the group.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const homeDir = path.join(repoRoot, 'demo', 'glimmora-viriv');
export const backendDir = path.join(homeDir, 'backend');
export const cloudDir = path.join(repoRoot, 'demo', 'cloud-server');

// How long the shell waits after SIGTERM before it kills the group.
export const SHELL_GRACE_MS = 3000;

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Starts `program args` as the leader of a new process group with piped output.
export function startGroup(program, args, { cwd, env }) {
  const child = spawn(program, args, { cwd, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = { child, pid: child.pid, stdout: '', stderr: '', exit: null };
  child.stdout.setEncoding('utf8').on('data', (d) => { proc.stdout += d; });
  child.stderr.setEncoding('utf8').on('data', (d) => { proc.stderr += d; });
  proc.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      proc.exit = { code, signal };
      resolve(proc.exit);
    });
    child.on('error', (e) => {
      proc.exit = { code: null, signal: null, error: e };
      resolve(proc.exit);
    });
  });
  return proc;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves once `pattern` shows up in the program's standard output; rejects
// with its output when it exits first or does not get there within limitMs.
export async function waitForOutput(proc, pattern, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (pattern.test(proc.stdout)) return;
    if (proc.exit) break;
    await sleep(25);
  }
  throw new Error(`no ${pattern} in the output (exit: ${JSON.stringify(proc.exit)})\n`
    + `--- stdout\n${proc.stdout}--- stderr\n${proc.stderr}`);
}

// Processes whose process group is pgid, zombies included: the shell's
// `kill -0 -PGID` counts them too.
export function groupMembers(pgid) {
  if (!fs.existsSync('/proc/self/stat')) {
    try {
      process.kill(-pgid, 0);
      return [`(group ${pgid})`];
    } catch {
      return [];
    }
  }
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // Fields after the parenthesised command name: state ppid pgrp ...
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[2]) === pgid) members.push(`${entry} ${fields[0]} ${stat.slice(stat.indexOf('('), stat.lastIndexOf(')') + 1)}`);
  }
  return members;
}

// Sends SIGTERM to the group and waits, as the shell does, up to its grace
// period for the group to empty. Returns the members still there (none is the
// expected answer); anything left is killed so no test leaves processes behind.
export async function terminateGroup(proc) {
  try {
    process.kill(-proc.pid, 'SIGTERM');
  } catch {
    return [];
  }
  const deadline = Date.now() + SHELL_GRACE_MS;
  let left = groupMembers(proc.pid);
  while (left.length > 0 && Date.now() < deadline) {
    await sleep(50);
    left = groupMembers(proc.pid);
  }
  if (left.length > 0) {
    try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  await proc.exited;
  return left;
}

// One HTTP exchange with a raw request target (no client-side normalisation).
export function request(port, method, target, { body, headers = {}, agent } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
    req.end();
  });
}
