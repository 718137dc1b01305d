'use strict';
// The documents: every relative link leads to a file (and a heading) that
// exists, and every sample marked `<!-- sample: NAME -->` is what the code
// prints for it, byte for byte.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { Worker } = require('node:worker_threads');
const { makePackage } = require('./support/package');
const { execFile } = require('./support/spawn');
const { root } = require('./support/sandbox');

const documents = ['README.md', 'bridge/linux/README.md', 'standin/README.md', 'bench/RESULTS.md', ...fs.readdirSync(path.join(root, 'docs')).filter((name) => name.endsWith('.md')).map((name) => `docs/${name}`)];

const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');

// What a heading's link target is on GitHub: lower case, punctuation gone,
// spaces as hyphens.
function anchorOf(heading) {
  return heading.trim().toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
}

function headingsOf(text) {
  const outsideFences = text.replace(/^```[^\n]*\n[\s\S]*?^```$/gm, '');
  return new Set([...outsideFences.matchAll(/^#+ (.+)$/gm)].map((match) => anchorOf(match[1])));
}

function linksOf(text) {
  const outsideCode = text.replace(/^```[^\n]*\n[\s\S]*?^```$/gm, '').replace(/`[^`\n]*`/g, '');
  return [...outsideCode.matchAll(/\]\(([^)\s]+)\)/g)].map((match) => match[1]).filter((target) => !/^[a-z]+:/.test(target));
}

test('every relative link of the documents leads to a file, and an anchor to a heading of it', () => {
  const broken = [];
  for (const document of documents) {
    for (const target of linksOf(read(document))) {
      const [file, anchor] = target.split('#');
      const resolved = file === '' ? document : path.posix.normalize(path.posix.join(path.posix.dirname(document), file));
      if (!fs.existsSync(path.join(root, resolved))) broken.push(`${document}: ${target}`);
      else if (anchor !== undefined && resolved.endsWith('.md') && !headingsOf(read(resolved)).has(anchor)) broken.push(`${document}: ${target} (no such heading)`);
    }
  }
  assert.deepEqual(broken, []);
});

/** The fenced block after each `<!-- sample: NAME -->` of the documents, by name. */
function samples() {
  const found = new Map();
  for (const document of documents) {
    for (const match of read(document).matchAll(/^<!-- sample: ([\w-]+) -->\n```[^\n]*\n([\s\S]*?)^```$/gm)) {
      found.set(match[1], { document, text: match[2] });
    }
  }
  return found;
}

/**
 * A machine for the Linux bridge under SENSORBRIDGE_ROOT: two CPUs whose
 * /proc/stat, a FIFO, gains the same ticks at every read (so the loads are
 * the same whichever two reads the bridge compares), 16 GB of memory and a
 * temperature chip on the platform bus. Answers { root, close() }.
 */
function fakeMachine() {
  const machine = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-docs-'));
  const write = (file, content) => {
    fs.mkdirSync(path.dirname(path.join(machine, file)), { recursive: true });
    fs.writeFileSync(path.join(machine, file), content);
  };
  write('proc/meminfo', 'MemTotal:       16384000 kB\nMemAvailable:   12288000 kB\n');
  const chip = 'sys/devices/platform/coretemp.0/hwmon/hwmon0';
  for (const [file, content] of Object.entries({ name: 'coretemp', temp1_input: '42300', temp1_label: 'Package id 0', temp1_max: '80000', temp1_crit: '100000' })) {
    write(`${chip}/${file}`, `${content}\n`);
  }
  fs.mkdirSync(path.join(machine, 'sys/bus/platform'), { recursive: true });
  fs.symlinkSync('../../../bus/platform', path.join(machine, 'sys/devices/platform/coretemp.0/subsystem'));
  fs.mkdirSync(path.join(machine, 'sys/class/hwmon'), { recursive: true });
  fs.symlinkSync(`../../${chip.slice('sys/'.length)}`, path.join(machine, 'sys/class/hwmon/hwmon0'));
  fs.symlinkSync('../..', path.join(machine, chip, 'device'));

  const stat = path.join(machine, 'proc/stat');
  require('node:child_process').execFileSync('mkfifo', [stat]);
  // A thread of its own writes each turn and closes at once, so that a
  // reader never finds the writer holding a turn already read.
  const stop = new Int32Array(new SharedArrayBuffer(4));
  const writer = new Worker(`
    const fs = require('node:fs');
    const { fifo, stop } = require('node:worker_threads').workerData;
    const line = (name, ticks) => name + ' ' + ticks.join(' ') + ' 0 0 0 0 0 0\\n';
    for (let turn = 0; Atomics.load(stop, 0) === 0; turn += 1) {
      const cpu0 = [100 + 50 * turn, 0, 0, 1000 + 150 * turn];
      const cpu1 = [100 + 150 * turn, 0, 0, 1000 + 50 * turn];
      const fd = fs.openSync(fifo, 'w');
      try {
        fs.writeSync(fd, line('cpu ', cpu0.map((ticks, at) => ticks + cpu1[at])) + line('cpu0', cpu0) + line('cpu1', cpu1));
      } catch (error) {
        // A reader that closed before it took everything is no fault here.
        if (error.code !== 'EPIPE') throw error;
      }
      fs.closeSync(fd);
    }`, { eval: true, workerData: { fifo: stat, stop } });
  const ended = once(writer, 'exit');
  return {
    root: machine,
    async close() {
      Atomics.store(stop, 0, 1);
      // The writer may wait for a reader: be one, so that it sees the stop.
      const reader = fs.openSync(stat, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
      await ended;
      fs.closeSync(reader);
      fs.rmSync(machine, { recursive: true, force: true });
    },
  };
}

async function machineTable() {
  const machine = fakeMachine();
  const sandbox = makePackage({ appLibrary: null, packageLibrary: 'bridge' });
  try {
    const { stdout } = await promisify(execFile)(process.execPath, [sandbox.command], {
      cwd: sandbox.app,
      env: { ...sandbox.env, SENSORBRIDGE_ROOT: machine.root },
    });
    return stdout;
  } finally {
    sandbox.remove();
    await machine.close();
  }
}

// A chip over its high limit and a fan under its minimum, with the limits
// from a file, as the limits sample shows them.
async function limitsTable() {
  const scenario = { devices: [{ name: 'nct6798-isa-0290', readings: [
    { kind: 1, slot: 0, label: 'CPU', value: 85, unit: '°C' },
    { kind: 3, slot: 1, label: 'CPU Fan', value: 0, unit: 'RPM' },
  ] }] };
  const sandbox = makePackage({ scenario });
  try {
    const limits = { 'nct6798-isa-0290': { CPU: { max: 80, crit: 100 }, 'Fan CPU Fan': { min: 300 } } };
    fs.writeFileSync(path.join(sandbox.app, 'limits.json'), JSON.stringify(limits));
    const { stdout } = await promisify(execFile)(process.execPath, [sandbox.command, '--limits', 'limits.json'], { cwd: sandbox.app, env: sandbox.env });
    return stdout;
  } finally {
    sandbox.remove();
  }
}

// How each sample is made: the command on the platform it describes.
const makers = {
  table: { make: machineTable, skip: process.platform !== 'linux' && 'the Linux bridge' },
  'limits-table': { make: limitsTable },
};

test('every marked sample is what the code prints', async (t) => {
  const found = samples();
  assert.deepEqual([...found.keys()].sort(), Object.keys(makers).sort(), 'each sample has a maker, each maker a sample');
  for (const [name, { document, text }] of found) {
    const { make, skip } = makers[name];
    await t.test(`${name} (${document})`, { skip }, async () => {
      assert.equal(await make(), text);
    });
  }
});
