// AI configurations kept in SQLite. The shell snapshots the database file
// together with its -wal and -shm companions before each launch, so the
// database runs in WAL mode and is never written anywhere else.
import fs from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';

const SCHEMA_VERSION = 1;

const NOW = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// Listings show enough of a key to tell two apart, never enough to use one.
export function maskApiKey(key) {
  return key.length >= 12 ? `********${key.slice(-4)}` : '********';
}

function toEntry(row) {
  return {
    id: row.id,
    name: row.name,
    provider: row.provider,
    service_type: row.service_type,
    base_url: row.base_url,
    model: JSON.parse(row.model),
    priority: row.priority,
    api_key: maskApiKey(row.api_key),
    created_at: row.created_at,
    updated_at: row.updated_at,
  };
}

export function openConfigStore(dbPath) {
  fs.mkdirSync(path.dirname(dbPath), { recursive: true });
  const db = new Database(dbPath);
  try {
    const mode = db.pragma('journal_mode = WAL', { simple: true });
    if (String(mode).toLowerCase() !== 'wal') {
      throw new Error(`SQLite refused WAL mode for ${dbPath} (journal_mode is ${mode})`);
    }
    db.pragma('synchronous = NORMAL');
    migrate(db);
  } catch (e) {
    db.close();
    throw e;
  }

  const listStmt = db.prepare('SELECT * FROM ai_configs ORDER BY priority DESC, id ASC');
  const byNameStmt = db.prepare('SELECT * FROM ai_configs WHERE name = ?');
  const insertStmt = db.prepare(`INSERT INTO ai_configs
      (name, provider, service_type, base_url, model, priority, api_key)
      VALUES (@name, @provider, @service_type, @base_url, @model, @priority, @api_key)`);
  const updateStmt = db.prepare(`UPDATE ai_configs SET provider = @provider,
      service_type = @service_type, base_url = @base_url, model = @model,
      priority = @priority, api_key = @api_key, updated_at = ${NOW}
      WHERE name = @name`);
  const deleteStmt = db.prepare('DELETE FROM ai_configs WHERE id = ?');

  // A configuration is identified by its name: saving one again replaces it,
  // so re-applying a provider setting does not pile up duplicates.
  const saveOne = (cfg) => {
    const params = { ...cfg, model: JSON.stringify(cfg.model) };
    const created = byNameStmt.get(cfg.name) === undefined;
    if (created) insertStmt.run(params);
    else updateStmt.run(params);
    return { created, entry: toEntry(byNameStmt.get(cfg.name)) };
  };
  const saveMany = db.transaction((list) => list.map(saveOne));

  return {
    list: () => listStmt.all().map(toEntry),
    save: db.transaction(saveOne),
    saveAll: (list) => saveMany(list),
    remove: (id) => deleteStmt.run(id).changes > 0,
    close: () => { if (db.open) db.close(); },
  };
}

function migrate(db) {
  const version = db.pragma('user_version', { simple: true });
  if (version > SCHEMA_VERSION) {
    throw new Error(`database schema version ${version} is newer than this backend understands (${SCHEMA_VERSION})`);
  }
  if (version < 1) {
    db.exec(`
      CREATE TABLE IF NOT EXISTS ai_configs (
        id           INTEGER PRIMARY KEY AUTOINCREMENT,
        name         TEXT NOT NULL UNIQUE,
        provider     TEXT NOT NULL,
        service_type TEXT NOT NULL,
        base_url     TEXT NOT NULL,
        model        TEXT NOT NULL,
        priority     REAL NOT NULL,
        api_key      TEXT NOT NULL,
        created_at   TEXT NOT NULL DEFAULT (${NOW}),
        updated_at   TEXT NOT NULL DEFAULT (${NOW})
      );
      PRAGMA user_version = ${SCHEMA_VERSION};
    `);
  }
}
