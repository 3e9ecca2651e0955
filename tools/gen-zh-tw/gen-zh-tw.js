#!/usr/bin/env node
// Derives the launcher's Traditional Chinese (Taiwan) dictionary from the
// Simplified one and writes it between the GENERATED markers of
// ui/launcher-i18n.js.
//
//   node tools/gen-zh-tw/gen-zh-tw.js            rewrite the block
//   node tools/gen-zh-tw/gen-zh-tw.js --check    exit 1 when the block is stale
//   ... --config FILE                            another OpenCC configuration
//
// The conversion is OpenCC's s2twp (Simplified to Traditional with Taiwan
// phrasing), run by Debian's `opencc` command. The dictionary data comes from
// the `opencc` npm package pinned in package.json (npm ci --ignore-scripts
// --omit=optional; only its data files are used): Debian 12's own OpenCC
// 1.1.6 data is older and renders e.g. 图像 as 影象 and 文本 as 文字, where the
// current data gives 影像 and keeps 文本.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { execFileSync } = require('child_process');

const REPO = path.resolve(__dirname, '..', '..');
const I18N_FILE = path.join(REPO, 'ui', 'launcher-i18n.js');
const BEGIN = '  // BEGIN GENERATED zh-TW (tools/gen-zh-tw; do not edit by hand)\n';
const END = '  // END GENERATED zh-TW\n';

function defaultConfig() {
  let pkg;
  try {
    pkg = require.resolve('opencc/package.json', { paths: [__dirname] });
  } catch (_) {
    throw new Error(
      'OpenCC data not installed: run `npm ci --ignore-scripts --omit=optional` in tools/gen-zh-tw');
  }
  return path.join(path.dirname(pkg), 'prebuilds', 'assets', 's2twp.json');
}

// Evaluates the script in a bare context (no window, no document) and returns
// its dictionaries.
function loadDicts(source) {
  const sandbox = {};
  vm.runInNewContext(source, sandbox, { filename: 'launcher-i18n.js' });
  if (!sandbox.LauncherI18n) throw new Error('launcher-i18n.js defines no LauncherI18n');
  return sandbox.LauncherI18n.dicts;
}

// One OpenCC run for all texts: each text goes in as one line holding its JSON
// string literal, so line feeds inside texts cannot shift the lines.
function convertDict(zhCN, configFile = defaultConfig()) {
  const keys = Object.keys(zhCN);
  const input = keys.map((k) => JSON.stringify(zhCN[k])).join('\n') + '\n';
  let output;
  try {
    output = execFileSync('opencc', ['-c', configFile], { input, encoding: 'utf8' });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('opencc not found: apt-get install opencc');
    throw new Error(`opencc failed: ${(e.stderr || e.message || '').toString().trim()}`);
  }
  const lines = output.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  if (lines.length !== keys.length) {
    throw new Error(`opencc returned ${lines.length} lines for ${keys.length} texts`);
  }
  const zhTW = {};
  keys.forEach((key, i) => {
    try {
      zhTW[key] = JSON.parse(lines[i]);
    } catch (e) {
      throw new Error(`opencc output for ${key} is not a string literal: ${lines[i]}`);
    }
  });
  return zhTW;
}

function renderBlock(zhTW) {
  const body = Object.keys(zhTW)
    .map((k) => `    ${JSON.stringify(k)}: ${JSON.stringify(zhTW[k])},`)
    .join('\n');
  return `${BEGIN}  const zhTW = {\n${body}\n  };\n${END}`;
}

function replaceBlock(source, zhTW) {
  const start = source.indexOf(BEGIN);
  const end = source.indexOf(END);
  if (start < 0 || end < start) {
    throw new Error('launcher-i18n.js lacks the GENERATED zh-TW markers');
  }
  return source.slice(0, start) + renderBlock(zhTW) + source.slice(end + END.length);
}

// The file as the generator would write it from its current zh-CN texts.
function regenerate(source, configFile) {
  const dicts = loadDicts(source);
  return replaceBlock(source, convertDict(dicts['zh-CN'], configFile));
}

function main(argv) {
  const check = argv.includes('--check');
  const ci = argv.indexOf('--config');
  const configFile = ci >= 0 ? argv[ci + 1] : undefined;
  if (ci >= 0 && !configFile) throw new Error('--config needs a file');
  const source = fs.readFileSync(I18N_FILE, 'utf8');
  const fresh = regenerate(source, configFile);
  if (check) {
    if (fresh !== source) {
      console.error('ui/launcher-i18n.js: zh-TW is stale; run node tools/gen-zh-tw/gen-zh-tw.js');
      return 1;
    }
    console.log('ui/launcher-i18n.js: zh-TW is up to date');
    return 0;
  }
  if (fresh !== source) fs.writeFileSync(I18N_FILE, fresh);
  console.log(`ui/launcher-i18n.js: zh-TW ${fresh !== source ? 'written' : 'unchanged'}`);
  return 0;
}

module.exports = { I18N_FILE, loadDicts, convertDict, replaceBlock, regenerate };

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    console.error(`gen-zh-tw: ${e.message}`);
    process.exitCode = 1;
  }
}
