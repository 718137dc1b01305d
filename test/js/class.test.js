'use strict';
// The exported class and the methods that answer at once. Nothing here loads
// the monitoring library, so it runs in the test process itself.
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const url = require('node:url');
const { promisify } = require('node:util');
const { loadAddon, addonPath, root } = require('./support/sandbox');
const { execFile } = require('./support/spawn');

const addon = loadAddon();
const { rigtap } = addon;
const methodNames = ['init', 'isInited', 'status', 'spec', 'details', 'deInit', 'setLogHandler'];

test('the module exports the class rigtap and nothing else', () => {
  assert.deepEqual(Object.keys(addon), ['rigtap']);
  assert.equal(typeof rigtap, 'function');
  assert.equal(rigtap.name, 'rigtap');
});

test('the package entry exports the binary\'s class, the sampler, its history, diagnose and the isolated library, to require and to import', async (t) => {
  if (path.dirname(addonPath) !== path.join(root, 'build', 'Release')) return t.skip('the package entry loads build/Release');
  assert.deepEqual(Object.keys(require(root)), ['rigtap', 'Sampler', 'diagnose', 'History', 'IsolatedLibrary']);
  assert.equal(require(root).IsolatedLibrary, require(path.join(root, 'js', 'isolated.js')).IsolatedLibrary);
  assert.equal(require(root).diagnose, require(path.join(root, 'js', 'libinfo.js')).diagnose);
  assert.equal(require(root).History, require(path.join(root, 'js', 'history')).History);
  assert.equal(require(root).rigtap, rigtap);
  assert.equal(require(root).Sampler, require(path.join(root, 'js', 'sampler.js')).Sampler);
  const { stdout } = await promisify(execFile)(process.execPath, [
    '--input-type=module',
    '-e',
    `import { rigtap, Sampler, diagnose, History } from ${JSON.stringify(url.pathToFileURL(path.join(root, 'index.js')).href)};
     import entry from ${JSON.stringify(url.pathToFileURL(path.join(root, 'index.js')).href)};
     console.log(typeof rigtap, rigtap === entry.rigtap, new rigtap().spec(), Sampler === entry.Sampler, typeof Sampler, diagnose === entry.diagnose && History === entry.History);`,
  ]);
  assert.equal(stdout, 'function true true true function true\n');
});

test('the prototype carries the seven methods in order, none enumerable, writable or configurable', () => {
  const names = Object.getOwnPropertyNames(rigtap.prototype).filter((name) => name !== 'constructor');
  assert.deepEqual(names, methodNames);
  for (const name of methodNames) {
    const descriptor = Object.getOwnPropertyDescriptor(rigtap.prototype, name);
    assert.equal(typeof descriptor.value, 'function', name);
    assert.deepEqual([descriptor.enumerable, descriptor.writable, descriptor.configurable], [false, false, false], name);
  }
});

test('assigning to or deleting a method leaves it in place', () => {
  const original = rigtap.prototype.spec;
  assert.throws(() => { rigtap.prototype.spec = () => false; }, TypeError);
  assert.throws(() => { delete rigtap.prototype.spec; }, TypeError);
  assert.equal(rigtap.prototype.spec, original);
  assert.equal(new rigtap().spec(), true);
});

test('calling the class without new throws a TypeError', () => {
  assert.throws(() => rigtap(), { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" });
});

test('constructor arguments change nothing', () => {
  for (const args of [[], [5], ['x', {}, null, () => {}, 1n]]) {
    const object = new rigtap(...args);
    assert.deepEqual(Object.keys(object), []);
    assert.equal(object.isInited(), false);
    assert.equal(object.spec(), true);
  }
});

test('direct methods on a new object', () => {
  const cases = [
    ['isInited', [], false],
    ['isInited', [true, 1], false],
    ['spec', [], true],
    ['spec', ['ignored'], true],
    ['deInit', [], true],
    ['deInit', [1, 2], true],
    ['setLogHandler', [() => {}], undefined],
    ['setLogHandler', [5], undefined],
    ['setLogHandler', [], undefined],
    ['setLogHandler', [null, 'extra'], undefined],
    ['setLogHandler', [Symbol('handler')], undefined],
  ];
  for (const [name, args, expected] of cases) {
    const object = new rigtap();
    assert.equal(object[name](...args), expected, `${name}(${args.map(String)})`);
    assert.equal(object.isInited(), false);
  }
});

test('a stored log handler is never called and survives garbage collection', async () => {
  const object = new rigtap();
  let called = false;
  object.setLogHandler(() => { called = true; });
  object.setLogHandler(() => { called = true; });
  if (global.gc) global.gc();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(object.spec(), true);
  assert.equal(called, false);
});

test('methods called on a foreign receiver throw and change nothing', () => {
  for (const name of methodNames) {
    for (const receiver of [{}, Object.create(rigtap.prototype), undefined]) {
      assert.throws(() => rigtap.prototype[name].call(receiver, 1), Error, name);
    }
  }
});

test('init throws a TypeError for anything that is not a number', () => {
  const object = new rigtap();
  for (const args of [[], ['7'], [undefined], [null], [{}], [7n]]) {
    assert.throws(() => object.init(...args), { name: 'TypeError', message: 'A number was expected' }, String(args));
  }
  assert.equal(object.isInited(), false);
});
