'use strict';
// A short run for valgrind's memcheck (scripts/test-valgrind.sh): a few
// inits, snapshots, details and deInits against the stand-in reporting a
// realistic machine, an item that waits for the first init, and a snapshot
// rejected for a label that is not UTF-8.
const assert = require('node:assert/strict');
const { enterSandbox, loadAddon } = require('../js/support/sandbox');
const { setScenario } = require('../js/support/child');
const { realisticMachine } = require('../js/support/machines');

async function main() {
  enterSandbox(realisticMachine());
  const object = new (loadAddon().rigtap)();
  const waiting = object.status();
  const texts = [];
  for (let round = 0; round < 3; round++) {
    assert.equal(await object.init(1), true);
    texts.push(...(await Promise.all([object.status(), object.details(), object.status()])));
    object.deInit();
  }
  texts.push(await waiting);
  assert.equal(new Set(texts).size, 2);
  setScenario({ devices: [{ name: 'D', readings: [{ kind: 1, slot: 0, labelHex: 'b0', value: 1 }] }] });
  await object.init(1);
  await assert.rejects(object.status(), { code: 'ERR_RIGTAP_NOT_UTF8' });
  object.deInit();
  console.log(`valgrind run: ${texts.length} texts, one rejection`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
