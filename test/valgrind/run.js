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
    // The waiting item is taken before the deInit: one that ran after it
    // would wait for the next init, and at the last round for ever.
    const first = round === 0 ? [waiting] : [];
    texts.push(...(await Promise.all([...first, object.status(), object.details(), object.status()])));
    object.deInit();
  }
  assert.equal(new Set(texts).size, 2);
  setScenario({ devices: [{ name: 'D', readings: [{ kind: 1, slot: 0, labelHex: 'b0', value: 1 }] }] });
  await object.init(1);
  await assert.rejects(object.status(), { code: 'ERR_RIGTAP_NOT_UTF8' });
  object.deInit();
  console.log(`valgrind run: ${texts.length} texts, one rejection`);
}

// An item left waiting keeps nothing running: the process would end with
// main() unfinished and say nothing of it.
let finished = false;
process.on('exit', () => {
  if (finished) return;
  console.error('valgrind run: ended with a call still waiting');
  process.exitCode = 1;
});

main().then(() => {
  finished = true;
}, (error) => {
  finished = true;
  console.error(error);
  process.exitCode = 1;
});
