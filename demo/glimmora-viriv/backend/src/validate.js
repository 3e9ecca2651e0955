// Checks of request bodies. Each check answers either { value } or
// { error, field }, the error being a sentence the caller can show as it is.

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function requireText(body, field) {
  if (!(field in body)) return { error: `\`${field}\` is required`, field };
  if (typeof body[field] !== 'string') return { error: `\`${field}\` must be a string`, field };
  const text = body[field].trim();
  if (text === '') return { error: `\`${field}\` must not be empty`, field };
  return { value: text };
}

const TEXT_FIELDS = ['api_key', 'base_url', 'name', 'provider', 'service_type'];

// One configuration entry as the shell's apply_provider_config sends it:
// api_key, base_url, model (list of names), name, priority, provider, service_type.
export function checkConfigEntry(body) {
  if (!isPlainObject(body)) return { error: 'request body must be a JSON object', field: null };
  const value = {};
  for (const field of TEXT_FIELDS) {
    const r = requireText(body, field);
    if (r.error) return r;
    value[field] = r.value;
  }
  let url;
  try {
    url = new URL(value.base_url);
  } catch {
    url = null;
  }
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) {
    return { error: '`base_url` must be an http:// or https:// URL', field: 'base_url' };
  }
  if (!('model' in body)) return { error: '`model` is required', field: 'model' };
  const model = body.model;
  if (!Array.isArray(model) || model.length === 0
      || !model.every((m) => typeof m === 'string' && m.trim() !== '')) {
    return { error: '`model` must be a non-empty array of model names (strings)', field: 'model' };
  }
  value.model = model.map((m) => m.trim());
  if (!('priority' in body)) return { error: '`priority` is required', field: 'priority' };
  if (typeof body.priority !== 'number' || !Number.isFinite(body.priority)) {
    return { error: '`priority` must be a number', field: 'priority' };
  }
  value.priority = body.priority;
  return { value };
}

export function checkPresetRequest(body) {
  if (!isPlainObject(body)) return { error: 'request body must be a JSON object', field: null };
  if (!('api_key' in body)) return { error: '`api_key` is required', field: 'api_key' };
  if (typeof body.api_key !== 'string') return { error: '`api_key` must be a string', field: 'api_key' };
  const key = body.api_key.trim();
  if (key === '') return { error: '`api_key` must not be empty', field: 'api_key' };
  return { value: { api_key: key } };
}

// The entries that the preset endpoint installs, named "{provider}-{service type}"
// like the ones the shell creates for a single provider.
export function presetEntries(preset, apiKey) {
  return Object.entries(preset.services).map(([serviceType, models]) => ({
    name: `${preset.provider}-${serviceType}`,
    provider: preset.provider,
    service_type: serviceType,
    base_url: preset.base_url,
    model: [...models],
    priority: preset.priority,
    api_key: apiKey,
  }));
}
