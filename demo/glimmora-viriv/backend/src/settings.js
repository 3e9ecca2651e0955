// Everything the backend takes from its environment and from configs/config.yaml,
// gathered once at start-up.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import YAML from 'yaml';

export const backendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const frontendDistDir = path.resolve(backendDir, '..', 'frontend', 'dist');
// setup.sh renders this clip with ffmpeg; it is not part of the repository.
export const sampleVideoPath = path.join(backendDir, '.runtime-samples', 'sample.mp4');

const DEFAULT_PORT = 5679;

const DEFAULT_PRESET = Object.freeze({
  provider: 'brevaro',
  base_url: 'http://127.0.0.1:4000/v1',
  priority: 100,
  services: {
    text: ['brevaro-text-1'],
    image: ['brevaro-image-1'],
    video: ['brevaro-video-1'],
    audio: ['brevaro-audio-1'],
  },
});

// Variables the shell may hand over. Secrets are reported as set or unset only.
const REPORTED_VARS = ['NODE_ENV', 'PORT', 'DB_PATH', 'STORAGE_PATH', 'CLOUD_BASE_URL',
  'AI_CLOUD_PROXY', 'GLIMMORA_HOME', 'PELAGO_HOME', 'FORCE_COLOR'];
const SECRET_VARS = ['PROMPT_IP_CACHE_KEY'];

export class SettingsProblem extends Error {}

export function parsePort(text) {
  if (text === undefined || text === '') return DEFAULT_PORT;
  if (!/^\d{1,5}$/.test(text) || Number(text) > 65535) {
    throw new SettingsProblem(`PORT must be a whole number from 0 to 65535, got "${text}"`);
  }
  return Number(text);
}

// Which of the shell's launch modes this process most likely came from; only
// for the start-up log, nothing depends on it.
function guessLaunchMode(env) {
  if (env.npm_lifecycle_event === 'start') return 'npm-source';
  if (env.GLIMMORA_HOME || env.PELAGO_HOME) return 'sidecar';
  if (env.DB_PATH && env.AI_CLOUD_PROXY) return 'bundled-node';
  return 'standalone';
}

export function describeEnvironment(env) {
  const parts = REPORTED_VARS.map((name) => `${name}=${env[name] === undefined ? '(unset)' : JSON.stringify(env[name])}`);
  for (const name of SECRET_VARS) {
    const value = env[name];
    let state = 'unset';
    if (value !== undefined) state = /^[0-9a-f]{64}$/.test(value) ? 'set' : 'set (not 64 lowercase hex characters)';
    parts.push(`${name}=${state}`);
  }
  return parts.join(' ');
}

function isStringList(value) {
  return Array.isArray(value) && value.length > 0 && value.every((m) => typeof m === 'string' && m.trim() !== '');
}

// Returns the preset section, or a list of problems so the caller can warn and fall back.
function readPreset(doc) {
  const section = doc && typeof doc === 'object' ? doc.preset : undefined;
  if (section === undefined || section === null) return { preset: DEFAULT_PRESET, problems: [] };
  const problems = [];
  const preset = { ...DEFAULT_PRESET, services: { ...DEFAULT_PRESET.services } };
  if (typeof section !== 'object' || Array.isArray(section)) {
    return { preset: DEFAULT_PRESET, problems: ['`preset` must be a mapping'] };
  }
  if ('provider' in section) {
    if (typeof section.provider === 'string' && section.provider.trim()) preset.provider = section.provider.trim();
    else problems.push('`preset.provider` must be a non-empty text');
  }
  if ('base_url' in section) {
    if (typeof section.base_url === 'string' && /^https?:\/\//.test(section.base_url)) preset.base_url = section.base_url;
    else problems.push('`preset.base_url` must be an http(s) URL');
  }
  if ('priority' in section) {
    if (typeof section.priority === 'number' && Number.isFinite(section.priority)) preset.priority = section.priority;
    else problems.push('`preset.priority` must be a number');
  }
  if ('services' in section) {
    const services = section.services;
    if (services && typeof services === 'object' && !Array.isArray(services)
        && Object.keys(services).length > 0
        && Object.values(services).every(isStringList)) {
      preset.services = services;
    } else {
      problems.push('`preset.services` must map service types to non-empty lists of model names');
    }
  }
  return { preset, problems };
}

// config.yaml is what the shell creates; config.example.yaml serves a checkout
// that was never started by the shell.
export function loadConfigFile(dir = path.join(backendDir, 'configs')) {
  for (const name of ['config.yaml', 'config.example.yaml']) {
    const file = path.join(dir, name);
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch (e) {
      if (e.code === 'ENOENT') continue;
      return { file, preset: DEFAULT_PRESET, problems: [`cannot read: ${e.message}`] };
    }
    let doc;
    try {
      doc = YAML.parse(text);
    } catch (e) {
      return { file, preset: DEFAULT_PRESET, problems: [`not valid YAML: ${e.message.split('\n')[0]}`] };
    }
    return { file, ...readPreset(doc) };
  }
  return { file: null, preset: DEFAULT_PRESET, problems: [] };
}

export function loadSettings(env = process.env) {
  const port = parsePort(env.PORT);
  const dbPath = env.DB_PATH ? path.resolve(env.DB_PATH) : path.join(backendDir, 'data', 'pelago_viriv.db');
  const storagePath = env.STORAGE_PATH ? path.resolve(env.STORAGE_PATH) : null;
  return {
    port,
    dbPath,
    storagePath,
    launchMode: guessLaunchMode(env),
    environmentLine: describeEnvironment(env),
    config: loadConfigFile(),
  };
}
