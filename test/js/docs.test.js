'use strict';
// The documents: every relative link leads to a file (and a heading) that
// exists, and every sample marked `<!-- sample: NAME -->` is what the code
// prints for it, byte for byte (`<!-- excerpt: NAME -->`: lines of it).
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { promisify } = require('node:util');
const { exited, request, startServe, until } = require('../serve/support');
const { fakeLinuxMachine, hwmonChip } = require('./support/linux-machine');
const { makePackage } = require('./support/package');
const { execFile, execFileSync, spawn } = require('./support/spawn');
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

/**
 * The fenced block after each marker of the documents, by name: after
 * `<!-- sample: NAME -->` the whole of what the code prints, after
 * `<!-- excerpt: NAME -->` some of its lines, whole and in their order.
 */
function samples() {
  const found = new Map();
  for (const document of documents) {
    for (const match of read(document).matchAll(/^<!-- (sample|excerpt): ([\w-]+) -->\n```[^\n]*\n([\s\S]*?)^```$/gm)) {
      found.set(match[2], { document, whole: match[1] === 'sample', text: match[3] });
    }
  }
  return found;
}

/** Whether each line of `excerpt` is a whole line of `text`, each after the one before. */
function excerptOf(text, excerpt) {
  const lines = text.split('\n');
  let at = 0;
  for (const line of excerpt.split('\n').slice(0, -1)) {
    at = lines.indexOf(line, at) + 1;
    if (at === 0) return false;
  }
  return true;
}

/** Runs node with `args` in the package's application folder; resolves with its stdout and stderr. */
function runIn(sandbox, args) {
  return promisify(execFile)(process.execPath, args, { cwd: sandbox.app, env: sandbox.env });
}

/** A program that starts the package's library, prints what `call` answers and stops it. */
function printing(sandbox, call) {
  return ['-e', `const { rigtap } = require(${JSON.stringify(sandbox.packageDir)});
    (async () => {
      const monitor = new rigtap();
      if (!(await monitor.init(0x80040))) throw new Error('the library did not start');
      process.stdout.write(await monitor.${call}() + '\\n');
      monitor.deInit();
    })();`];
}

/** Resolves with what `make(sandbox)` makes of a package with the stand-in reporting `scenario`. */
async function withStandIn(scenario, make) {
  const sandbox = makePackage({ scenario });
  try {
    return await make(sandbox);
  } finally {
    sandbox.remove();
  }
}

/** Resolves with what `make(sandbox)` makes of a package with the Linux bridge on `machine`. */
async function onMachine(machine, make) {
  const sandbox = makePackage({ appLibrary: null, packageLibrary: 'bridge' });
  sandbox.env.SENSORBRIDGE_ROOT = machine.root;
  try {
    return await make(sandbox);
  } finally {
    sandbox.remove();
    await machine.close();
  }
}

// Two CPUs at 25 % and 75 %, 16 GB of memory and a temperature chip on the
// platform bus: the README's table.
const desktop = () => {
  const chip = hwmonChip(0, 'coretemp', 'coretemp.0', { temp1_input: 42300, temp1_label: 'Package id 0', temp1_max: 80000, temp1_crit: 100000 });
  return fakeLinuxMachine({
    files: { 'proc/meminfo': 'MemTotal:       16384000 kB\nMemAvailable:   12288000 kB\n', ...chip.files },
    links: chip.links,
    folders: chip.folders,
    cpuLoads: [[50, 150], [150, 50]],
  });
};

// A virtual machine: two CPUs, memory, one disk beside loop and zram
// devices, one network interface beside lo, and nothing else.
const virtualMachine = () => {
  const files = {
    'proc/stat': 'cpu  200 0 0 2000 0 0 0 0 0 0\ncpu0 100 0 0 1000 0 0 0 0 0 0\ncpu1 100 0 0 1000 0 0 0 0 0 0\n',
    'proc/meminfo': 'MemTotal:       4096000 kB\nMemAvailable:   3072000 kB\n',
    'proc/diskstats': ' 253       0 vda 100 0 2000 50 40 0 800 20 0 60 70 0 0 0 0\n',
    'proc/net/dev': 'Inter-|   Receive |  Transmit\n face |bytes    packets|bytes    packets\n'
      + '    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n  eth0: 5000 10 0 0 0 0 0 0 3000 8 0 0 0 0 0 0\n',
  };
  const folders = ['sys/devices/virtio0/block/vda/device', ...[...Array(8).keys()].map((n) => `sys/block/loop${n}`), 'sys/block/zram0'];
  return fakeLinuxMachine({ files, folders, links: { 'sys/block/vda': '../devices/virtio0/block/vda' } });
};

// A board's chip with limits and alarms, a thermal zone with trip points
// and a mains adapter: the details' unit catalogue, limits and flags.
const chipsMachine = () => {
  const chip = hwmonChip(0, 'nct6798', 'nct6775.656', {
    temp1_input: 40000, temp1_label: 'SYSTIN', temp1_max: 80000, temp1_max_hyst: 75000, temp1_crit: 100000, temp1_crit_hyst: 95000, temp1_alarm: 0,
    in0_input: 1040,
    fan1_input: 900, fan1_label: 'CPU Fan', fan1_min: 300, fan1_alarm: 0, fan1_fault: 0,
  });
  const zone = 'sys/class/thermal/thermal_zone0';
  return fakeLinuxMachine({
    files: {
      ...chip.files,
      [`${zone}/type`]: 'x86_pkg_temp\n', [`${zone}/temp`]: '50000\n',
      [`${zone}/trip_point_0_type`]: 'passive\n', [`${zone}/trip_point_0_temp`]: '90000\n', [`${zone}/trip_point_0_hyst`]: '2000\n',
      [`${zone}/trip_point_1_type`]: 'critical\n', [`${zone}/trip_point_1_temp`]: '105000\n',
      'sys/class/power_supply/AC/type': 'Mains\n', 'sys/class/power_supply/AC/online': '1\n',
    },
    links: chip.links,
    folders: chip.folders,
  });
};

// The details text names the machine's root: on a machine of its own that is /.
const detailsOf = (machine) => onMachine(machine, async (sandbox) => (await runIn(sandbox, printing(sandbox, 'details'))).stdout.replace(machine.root, '/'));
const chipsDetails = (() => {
  let details;
  return () => (details ??= detailsOf(chipsMachine()));
})();

// A chip over its high limit and a fan under its minimum, with the limits
// from a file, as the limits sample shows them.
const limitsTable = () => withStandIn({ devices: [{ name: 'nct6798-isa-0290', readings: [
  { kind: 1, slot: 0, label: 'CPU', value: 85, unit: '°C' },
  { kind: 3, slot: 1, label: 'CPU Fan', value: 0, unit: 'RPM' },
] }] }, async (sandbox) => {
  const limits = { 'nct6798-isa-0290': { CPU: { max: 80, crit: 100 }, 'Fan CPU Fan': { min: 300 } } };
  fs.writeFileSync(path.join(sandbox.app, 'limits.json'), JSON.stringify(limits));
  return (await runIn(sandbox, [sandbox.command, '--limits', 'limits.json'])).stdout;
});

// Entries of a limits file that match nothing: a device a typo away, and
// readings of a device that has none such.
const unmatchedLimits = () => withStandIn({ devices: [
  { name: 'testchip-virtual-0', readings: [{ kind: 1, slot: 0, label: 'temp1', value: 40 }] },
  { name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU', value: 45 }] },
] }, async (sandbox) => {
  const limits = { 'testchip-virtal-0': { temp1: { max: 80 } }, Board: { 'Fan *': { min: 300 } } };
  fs.writeFileSync(path.join(sandbox.app, 'limits.json'), JSON.stringify(limits));
  const { stderr } = await runIn(sandbox, [sandbox.command, '--limits', 'limits.json']);
  return stderr.split('\n').filter((line) => line.startsWith('rigtap: ')).map((line) => `${line}\n`).join('');
});

// The devices of the README's snapshot and serve's scrape.
const rig = { devices: [
  { name: 'CPU', readings: [
    { kind: 1, slot: 0, label: 'CPU Package Temperature', value: 45, unit: '°C' },
    { kind: 6, slot: 1, label: 'CPU Total Load', value: 17.5, unit: '%' },
    { kind: 7, slot: 2, label: 'CPU 0 Clock', value: 4200, unit: 'MHz' },
  ] },
  { name: 'Motherboard', readings: [{ kind: 3, slot: 0, label: 'CPU', value: 900, unit: 'RPM' }] },
  { name: 'Battery', readings: [{ kind: 8, slot: 0, label: 'AC connected', value: 1, unit: 'Yes/No' }] },
] };
const snapshotRig = { devices: [{ ...rig.devices[0], readings: rig.devices[0].readings.slice(0, 2) }, rig.devices[2]] };

async function scrape(t) {
  const served = await startServe(t, rig);
  return (await request(new URL('/metrics', served.url))).body;
}

// The line serve prints when it listens, at its default port.
async function servingLine(t) {
  const served = await startServe(t, rig, [], { ready: false });
  return `${served.line.replaceAll(`:${served.url.port}/`, ':9101/')}\n`;
}

// The eighth walk crashes once: the line that tells it.
async function isolatedCrash(t) {
  const once = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'rigtap-docs-')), 'crashed');
  t.after(() => fs.rmSync(path.dirname(once), { recursive: true, force: true }));
  const served = await startServe(t, { ...rig, crash: { how: 'segfault', in: 'walk', walk: 8, once } }, ['--interval', '0.1']);
  const told = await until(() => served.stderr.split('\n').find((line) => line.endsWith('(rigtap_up is 0 until it answers)')), 'the crash told');
  return `${told}\n`;
}

// The same crash without isolation: the process's last line.
async function inProcessCrash() {
  return withStandIn({ ...rig, crash: { how: 'segfault', in: 'walk', walk: 8 } }, async (sandbox) => {
    const child = spawn(process.execPath, [sandbox.command, 'serve', '--port', '0', '--interval', '0.1', '--no-isolate'], {
      cwd: sandbox.app, env: sandbox.env, stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    await exited(child);
    return `${stderr.split('\n').find((line) => line.endsWith('; the process ends'))}\n`;
  });
}

// A sanitizer's runtime catches a crash first and tells it itself; on
// Windows a crash is an exception's exit code, not a signal.
const crashSkip = (/libasan|libtsan/.test(process.env.LD_PRELOAD ?? '') && 'a sanitizer tells the crash itself')
  || (process.platform !== 'linux' && 'the sample is Linux\'s');
// The fake machines have no GPU: on a machine with NVIDIA's driver the
// bridge finds its GPUs too.
const withNvml = () => {
  try {
    return /libnvidia-ml\.so\.1 /.test(execFileSync('/sbin/ldconfig', ['-p'], { encoding: 'utf8' }));
  } catch {
    return false;
  }
};
const bridgeSkip = (process.platform !== 'linux' && 'the Linux bridge') || (withNvml() && 'this machine has NVIDIA\'s NVML');

// How each sample is made: the command on the platform it describes.
const makers = {
  'status': { make: () => withStandIn(snapshotRig, async (sandbox) => (await runIn(sandbox, printing(sandbox, 'status'))).stdout) },
  'table': { make: () => onMachine(desktop(), async (sandbox) => (await runIn(sandbox, [sandbox.command])).stdout), skip: bridgeSkip },
  'limits-table': { make: limitsTable },
  'limits-unmatched': { make: unmatchedLimits },
  'serving': { make: servingLine },
  'metrics': { make: scrape },
  'isolated-crash': { make: isolatedCrash, skip: crashSkip },
  'in-process-crash': { make: inProcessCrash, skip: crashSkip },
  'bridge-details': { make: () => detailsOf(virtualMachine()), skip: bridgeSkip },
  'bridge-units': { make: chipsDetails, skip: bridgeSkip },
  'bridge-limits': { make: chipsDetails, skip: bridgeSkip },
};

test('every marked sample is what the code prints', async (t) => {
  const found = samples();
  assert.deepEqual([...found.keys()].sort(), Object.keys(makers).sort(), 'each sample has a maker, each maker a sample');
  for (const [name, { document, whole, text }] of found) {
    const { make, skip } = makers[name];
    await t.test(`${name} (${document})`, { skip }, async (t) => {
      const printed = await make(t);
      if (whole) assert.equal(printed, text);
      else assert.ok(excerptOf(printed, text), `not an excerpt of what the code prints:\n${printed}`);
    });
  }
});
