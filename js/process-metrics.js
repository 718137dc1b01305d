'use strict';
// The exporter's own families, as every exporter has them: which version
// runs, and what its process costs. Read when a page is made (at most once
// per scrape), never by a walk.
const fs = require('node:fs');
const { version } = require('../package.json');
const { escapeLabelValue, sampleLine } = require('./families');

const onLinux = process.platform === 'linux';

const families = {
  build: { name: 'rigtap_build_info', type: 'info', unit: '', help: 'Always 1: the version of rigtap, of Node and the monitoring library\'s file, in labels.' },
  cpu: { name: 'process_cpu_seconds_total', type: 'counter', unit: 'seconds', help: 'User and system CPU time spent, in seconds.' },
  resident: { name: 'process_resident_memory_bytes', type: 'gauge', unit: 'bytes', help: 'Resident memory size in bytes.' },
  virtual: { name: 'process_virtual_memory_bytes', type: 'gauge', unit: 'bytes', help: 'Virtual memory size in bytes.' },
  start: { name: 'process_start_time_seconds', type: 'gauge', unit: 'seconds', help: 'Start time of the process since the epoch, in seconds.' },
  openFds: { name: 'process_open_fds', type: 'gauge', unit: '', help: 'Number of open file descriptors.' },
  maxFds: { name: 'process_max_fds', type: 'gauge', unit: '', help: 'Maximum number of open file descriptors.' },
  lag: { name: 'nodejs_eventloop_lag_seconds', type: 'gauge', unit: 'seconds', help: 'How long a callback queued when the page was made waited for the event loop, in seconds.' },
};

const startTimeSeconds = performance.timeOrigin / 1000;

// The size in bytes of the virtual memory, from /proc/self/stat (its 23rd
// field; the second, the command's name, may hold spaces and parentheses),
// read through a descriptor kept open: a read at offset 0 makes the text
// anew, for a third of what opening the file each time costs.
let statFd = null;
const statBytes = Buffer.alloc(1024);
function virtualMemoryBytes() {
  try {
    statFd ??= fs.openSync('/proc/self/stat', 'r');
    const stat = statBytes.latin1Slice(0, fs.readSync(statFd, statBytes, 0, statBytes.length, 0));
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[20]);
  } catch {
    return undefined;
  }
}

function openFds() {
  try {
    // The listing's own descriptor is in it.
    return fs.readdirSync('/proc/self/fd').length - 1;
  } catch {
    return undefined;
  }
}

// The soft limit, read once: a process rarely changes it while it runs.
let maxFdsRead = null;
function maxFds() {
  if (maxFdsRead === null) {
    try {
      const found = /^Max open files\s+(\d+|unlimited)/m.exec(fs.readFileSync('/proc/self/limits', 'latin1'));
      maxFdsRead = found === null || found[1] === 'unlimited' ? undefined : Number(found[1]);
    } catch {
      maxFdsRead = undefined;
    }
  }
  return maxFdsRead;
}

// How long a callback waits for the event loop now: the work queued ahead
// of it in this turn. Costs nothing between scrapes, where a timer that
// sampled it would wake the process.
function eventLoopLag() {
  const asked = performance.now();
  return new Promise((resolve) => setImmediate(() => resolve((performance.now() - asked) / 1000)));
}

/**
 * The families of the process, as [family, lines] pairs; `library` is the
 * monitoring library's file name ('' while it is not known).
 */
async function processFamilies(library) {
  const lag = await eventLoopLag();
  const { user, system } = process.cpuUsage();
  const sample = (family, value) => [family, sampleLine(family, value)];
  const build = `rigtap_build_info{version="${escapeLabelValue(version)}",node="${process.version}",library="${escapeLabelValue(library)}"} 1\n`;
  const found = [
    [families.build, build],
    sample(families.cpu, (user + system) / 1e6),
    sample(families.resident, process.memoryUsage.rss()),
    sample(families.start, startTimeSeconds),
    sample(families.lag, lag),
  ];
  if (onLinux) found.push(sample(families.virtual, virtualMemoryBytes()), sample(families.openFds, openFds()), sample(families.maxFds, maxFds()));
  return found;
}

module.exports = { processFamilies };
