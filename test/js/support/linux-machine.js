'use strict';
// Machines for the Linux bridge under SENSORBRIDGE_ROOT: a folder holding
// the /proc and /sys files a test names, for the bridge as a user loads it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

// Writes each turn of /proc/stat and closes at once, so that a reader never
// finds the writer holding a turn already read: the same ticks are gained
// at every read, so the loads are the same whichever two reads the bridge
// compares.
const statWriter = `
  const fs = require('node:fs');
  const { fifo, stop, gains } = require('node:worker_threads').workerData;
  const line = (name, ticks) => name + ' ' + ticks.join(' ') + ' 0 0 0 0 0 0\\n';
  for (let turn = 0; Atomics.load(stop, 0) === 0; turn += 1) {
    const cpus = gains.map(([busy, idle]) => [100 + busy * turn, 0, 0, 1000 + idle * turn]);
    const total = cpus[0].map((_, at) => cpus.reduce((sum, ticks) => sum + ticks[at], 0));
    const fd = fs.openSync(fifo, 'w');
    try {
      fs.writeSync(fd, [line('cpu ', total), ...cpus.map((ticks, cpu) => line('cpu' + cpu, ticks))].join(''));
    } catch (error) {
      // A reader that closed before it took everything is no fault here.
      if (error.code !== 'EPIPE') throw error;
    }
    fs.closeSync(fd);
  }`;

/**
 * A machine whose root holds `files` (path under the root → content),
 * `links` (path → target of a symbolic link) and empty `folders`, the
 * folders above them made as needed. With
 * `cpuLoads`, a list of [busy, idle] ticks each CPU gains between two reads,
 * /proc/stat is a FIFO that a thread of its own keeps writing. Answers
 * { root, close() }; close() stops the writer and removes the folder.
 */
function fakeLinuxMachine({ files = {}, links = {}, folders = [], cpuLoads = null } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-machine-'));
  const placed = (file) => {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    return path.join(root, file);
  };
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(placed(file), content);
  for (const [file, target] of Object.entries(links)) fs.symlinkSync(target, placed(file));
  for (const folder of folders) fs.mkdirSync(path.join(root, folder), { recursive: true });
  if (cpuLoads === null) return { root, close: async () => fs.rmSync(root, { recursive: true, force: true }) };

  const stat = placed('proc/stat');
  execFileSync('mkfifo', [stat]);
  const stop = new Int32Array(new SharedArrayBuffer(4));
  const writer = new Worker(statWriter, { eval: true, workerData: { fifo: stat, stop, gains: cpuLoads } });
  const ended = once(writer, 'exit');
  return {
    root,
    async close() {
      Atomics.store(stop, 0, 1);
      // The writer may wait for a reader: be one, so that it sees the stop.
      const reader = fs.openSync(stat, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
      await ended;
      fs.closeSync(reader);
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * An hwmon chip `name` as /sys/class/hwmon/hwmon<index>, under the platform
 * device `device`, with its channel files (`temp1_input`: '42300'): the
 * files, links and folders for fakeLinuxMachine.
 */
function hwmonChip(index, name, device, channels) {
  const chip = `sys/devices/platform/${device}/hwmon/hwmon${index}`;
  const files = { [`${chip}/name`]: `${name}\n` };
  for (const [file, content] of Object.entries(channels)) files[`${chip}/${file}`] = `${content}\n`;
  const links = {
    [`sys/devices/platform/${device}/subsystem`]: '../../../bus/platform',
    [`sys/class/hwmon/hwmon${index}`]: `../../${chip.slice('sys/'.length)}`,
    [`${chip}/device`]: '../..',
  };
  return { files, links, folders: ['sys/bus/platform'] };
}

module.exports = { fakeLinuxMachine, hwmonChip };
