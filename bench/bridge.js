#!/usr/bin/env node
// What a walk of the Linux bridge costs: status_floor's walk (no Node) over
// the bridge library, on a fake machine and a fake rig of 10 devices each
// (the rig with RAPL, an amdgpu card, disks and network) and on this machine,
// alone and with 4 walks at once (as the libuv pool's 4 threads may walk).
// Builds what it needs into build-bench/ and prints a Markdown table.
//
//   node bench/bridge.js [--quick] [--no-build] [--baseline OTHER.so]
//
// --baseline times another build of SensorBridge64.so (say, a copy from
// before a change) in turns with this one, round after round.
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { benchmarkOptions } = require('./options');

const root = path.resolve(__dirname, '..');
const options = benchmarkOptions();
const outputDir = path.join(root, 'build-bench', 'Release');
const counts = options.quick ? { rounds: 2, walks: 5 } : { rounds: 40, walks: 50 };

function build() {
  execFileSync(process.execPath, [
    path.join(root, 'scripts', 'build.js'), '--build-dir', path.join(root, 'build-bench'),
    '-D', 'RIGTAP_BENCHMARKS=ON', '-D', 'BUILD_TESTING=OFF',
    '--target', 'status_floor', '--target', 'linux_bridge',
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
}

function writer(directory) {
  return (file, content) => {
    fs.mkdirSync(path.dirname(path.join(directory, file)), { recursive: true });
    fs.writeFileSync(path.join(directory, file), content);
  };
}

// 16 CPUs with clocks, memory and `chips` hwmon chips of 30 readings.
function writeCpuMemoryAndChips(write, chips) {
  const cpus = Array.from({ length: 16 }, (_, cpu) => cpu);
  write('proc/stat', ['cpu 1600 0 1600 16000 0 0 0 0',
    ...cpus.map((cpu) => `cpu${cpu} 100 0 100 1000 0 0 0 0`), ''].join('\n'));
  write('proc/meminfo', 'MemTotal: 16384000 kB\nMemAvailable: 8192000 kB\n');
  for (const cpu of cpus) write(`sys/devices/system/cpu/cpu${cpu}/cpufreq/scaling_cur_freq`, '2400000\n');
  for (let chip = 0; chip < chips; chip++) {
    const hwmon = `sys/class/hwmon/hwmon${chip}`;
    write(`${hwmon}/name`, `chip${chip}\n`);
    for (let channel = 1; channel <= 20; channel++) write(`${hwmon}/temp${channel}_input`, '45000\n');
    for (let channel = 1; channel <= 6; channel++) write(`${hwmon}/fan${channel}_input`, '1200\n');
    for (let channel = 0; channel < 4; channel++) write(`${hwmon}/in${channel}_input`, '1100\n');
  }
}

// CPU, memory and 8 hwmon chips: 10 devices.
function writeFakeMachine(directory) {
  writeCpuMemoryAndChips(writer(directory), 8);
}

// A rig of 10 devices: CPU, memory, 5 RAPL zones, an amdgpu card (its chip
// and its own files), 4 hwmon chips, 4 disks and 4 network interfaces. A
// build from before rates and cards reads only the CPU, memory and chips.
function writeFakeRig(directory) {
  const write = writer(directory);
  writeCpuMemoryAndChips(write, 4);
  for (const zone of ['intel-rapl:0', 'intel-rapl:0:0', 'intel-rapl:0:1', 'intel-rapl:0:2', 'intel-rapl:1']) {
    write(`sys/class/powercap/${zone}/name`, `${zone}\n`);
    write(`sys/class/powercap/${zone}/energy_uj`, '123456789\n');
    write(`sys/class/powercap/${zone}/max_energy_range_uj`, '262143328850\n');
  }
  const card = 'sys/devices/pci0000:00/0000:0a:00.0';
  const files = {
    'hwmon/hwmon9/name': 'amdgpu', 'hwmon/hwmon9/temp1_input': '45000', 'hwmon/hwmon9/temp2_input': '52000',
    'hwmon/hwmon9/power1_average': '120000000', 'hwmon/hwmon9/fan1_input': '1500', gpu_busy_percent: '97',
    mem_busy_percent: '40', mem_info_vram_used: '1288490189', mem_info_vram_total: '17163091968',
    pp_dpm_sclk: '0: 500Mhz\n1: 2321Mhz *\n', pp_dpm_mclk: '0: 96Mhz\n1: 1000Mhz *\n',
  };
  for (const [file, content] of Object.entries(files)) write(`${card}/${file}`, `${content}\n`);
  fs.mkdirSync(path.join(directory, 'sys/bus/pci'), { recursive: true });
  fs.symlinkSync(path.join(directory, 'sys/bus/pci'), path.join(directory, card, 'subsystem'));
  fs.symlinkSync(path.join(directory, card), path.join(directory, card, 'hwmon/hwmon9/device'));
  fs.symlinkSync(path.join(directory, card, 'hwmon/hwmon9'), path.join(directory, 'sys/class/hwmon/hwmon9'));
  const disks = ['nvme0n1', 'nvme1n1', 'sda', 'sdb'];
  for (const disk of disks) fs.mkdirSync(path.join(directory, `sys/block/${disk}/device`), { recursive: true });
  write('proc/diskstats', disks.map((disk, minor) => `259 ${minor} ${disk} 1 0 2000 3 4 0 5000 6 0 7 8 0 0 0 0\n`).join(''));
  write('proc/net/dev', 'Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n' +
    ['lo', 'enp3s0', 'wlp4s0', 'docker0', 'tailscale0'].map((name) => `${name}: 1000 1 0 0 0 0 0 0 2000 2 0 0 0 0 0 0\n`).join(''));
}

// status_floor over one build of the library, started on one root.
async function startFloor(library, sandbox, machineRoot) {
  fs.mkdirSync(path.join(sandbox, 'lib'), { recursive: true });
  fs.copyFileSync(library, path.join(sandbox, 'lib', 'SensorBridge64.so'));
  const child = spawn(path.join(outputDir, 'status_floor'), [], {
    cwd: sandbox, env: { ...process.env, SENSORBRIDGE_ROOT: machineRoot }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ask = async (command) => {
    child.stdin.write(`${command}\n`);
    const { value, done } = await lines.next();
    if (done) throw new Error(`status_floor ended at: ${command}`);
    return value;
  };
  if ((await ask('start 0')) !== 'true') throw new Error(`the bridge in ${sandbox} did not start on ${machineRoot}`);
  return {
    devices: Object.keys(JSON.parse(await ask('text'))).length,
    walkNanoseconds: async (count) => (await ask(`time ${count}`)).split(' ').map(Number),
    parallelWalkNanoseconds: async (threads) => Number(await ask(`parallel ${threads}`)),
    stop: () => child.stdin.end(),
  };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function main() {
  if (!options['no-build']) build();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'bridge-bench-'));
  const fakeRoot = path.join(work, 'machine');
  writeFakeMachine(fakeRoot);
  const rigRoot = path.join(work, 'rig');
  writeFakeRig(rigRoot);
  const libraries = [['now', path.join(outputDir, 'bridge', 'SensorBridge64.so')]];
  if (options.baseline) libraries.unshift(['before', path.resolve(options.baseline)]);

  const rows = [];
  for (const [machineName, machineRoot] of [['fake machine', fakeRoot], ['fake rig', rigRoot], ['this machine', '/']]) {
    const floors = [];
    for (const [name, library] of libraries) {
      floors.push({ name, ...(await startFloor(library, path.join(work, `${name}-${rows.length}`), machineRoot)) });
    }
    const times = new Map(floors.map((floor) => [floor.name, { alone: [], parallel: [] }]));
    for (let round = 0; round < counts.rounds; round++) {
      // Rotating order, so neither build always runs right after the other.
      for (let turn = 0; turn < floors.length; turn++) {
        const floor = floors[(round + turn) % floors.length];
        const { alone, parallel } = times.get(floor.name);
        alone.push(...(await floor.walkNanoseconds(counts.walks)));
        parallel.push(await floor.parallelWalkNanoseconds(4));
      }
    }
    for (const floor of floors) {
      floor.stop();
      const { alone, parallel } = times.get(floor.name);
      const walkUs = median(alone) / 1e3;
      rows.push(`| ${machineName} | ${floor.devices} | ${floor.name} | ${walkUs.toFixed(1)} | ` +
        `${((walkUs * 1e3) / (floor.devices * 4096)).toFixed(1)} | ${(median(parallel) / 1e3).toFixed(1)} |`);
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
  console.log(`# Linux bridge walk${options.quick ? ' (quick: figures not judged)' : ''}\n`);
  console.log(`${os.cpus()[0].model}, ${os.availableParallelism()} cores; medians of ` +
    `${counts.rounds * counts.walks} walks alone and of ${counts.rounds} runs of 4 threads × 50 walks per build\n`);
  console.log('| machine | devices | build | walk (µs) | per reading call, all included (ns) | walk, 4 at once (µs) |');
  console.log('|---|---|---|---|---|---|');
  console.log(rows.join('\n'));
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
