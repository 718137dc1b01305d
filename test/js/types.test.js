'use strict';
// The TypeScript declarations: a usage file must compile, with the test's
// tsconfig and with none (tsc's own defaults, whose lib has no Map), and the
// misuses it marks must be rejected; the codes and defaults they name are the
// JavaScript layer's.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { root } = require('./support/sandbox');
const { execFileSync } = require('./support/spawn');
const { defaultIntervalMs, defaultStartArgument, longestIntervalMs } = require('../../js/defaults');
const { errorCodes } = require('../../js/errors');

const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
const declarationsOf = (file) => fs.readFileSync(path.join(root, 'js', file), 'utf8');

test('tsc accepts the usage file against index.d.ts, with the tsconfig and with none', () => {
  const runs = [
    ['-p', path.join(root, 'test', 'types')],
    // From a folder with no tsconfig.json, as a user who runs tsc on a file does.
    ['--noEmit', path.join(root, 'index.d.ts')],
    ['--noEmit', '--strict', path.join(root, 'test', 'types', 'usage.ts')],
  ];
  for (const args of runs) {
    const output = execFileSync(process.execPath, [tsc, ...args], { cwd: os.tmpdir(), encoding: 'utf8' });
    assert.equal(output, '', args.join(' '));
  }
});

test('the short import names carry their types under node16 and bundler resolution', () => {
  const usage = path.join(root, 'test', 'types', 'subpaths-usage.ts');
  for (const [module, resolution] of [['node16', 'node16'], ['esnext', 'bundler']]) {
    const args = ['--noEmit', '--strict', '--target', 'es2020', '--module', module, '--moduleResolution', resolution, usage];
    const output = execFileSync(process.execPath, [tsc, ...args], { cwd: os.tmpdir(), encoding: 'utf8' });
    assert.equal(output, '', resolution);
  }
});

test('the declarations name the JavaScript layer\'s error codes and defaults', () => {
  const union = /export type PackageErrorCode =([^;]+);/.exec(declarationsOf('errors.d.ts'))[1];
  assert.deepEqual(union.split('|').map((code) => code.trim().replace(/'/g, '')).filter(Boolean).sort(), [...errorCodes].sort());
  const sampler = declarationsOf('sampler.d.ts');
  const options = sampler.slice(sampler.indexOf('export interface SamplerOptions'));
  assert.ok(options.includes(`default ${defaultIntervalMs};`) && options.includes(`at most ${longestIntervalMs}`), 'intervalMs');
  assert.ok(options.includes(`default 0x${defaultStartArgument.toString(16)};`), 'startArgument');
});
