'use strict';
// Stand-in scenarios shaped like a real PC: devices with about 60 readings
// spread over their 512 slots, in the mix of kinds a monitoring library
// reports, plus a dense one with readings in every slot. Deterministic, so
// every run walks the same readings.
//
//   node test/js/support/machines.js DIR   writes DIR/<name>.json for every scenario
const fs = require('node:fs');
const path = require('node:path');

const kSlots = 512;

// Small seeded generator (mulberry32): the same scenario on every machine.
function makeRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// What each kind of device reports: [kind, label, unit, low, high] templates;
// "#" in a label becomes a channel number.
const deviceKinds = [
  {
    name: 'CPU [#0]: AMD Ryzen 9 7950X',
    readings: [
      [1, 'CPU (Tctl/Tdie)', '°C', 35, 90], [1, 'CPU Die (average)', '°C', 35, 90], [1, 'CPU CCD#', '°C', 35, 90],
      [2, 'Core# VID', 'V', 0.8, 1.4], [2, 'CPU Core Voltage (SVI3 TFN)', 'V', 0.8, 1.4],
      [4, 'CPU Core Current (SVI3 TFN)', 'A', 2, 120],
      [5, 'CPU Package Power', 'W', 20, 230], [5, 'Core# Power', 'W', 0.5, 15],
      [6, 'Core# Clock (perf #1/1)', 'MHz', 400, 5700], [6, 'Bus Clock', 'MHz', 99, 101],
      [7, 'Core# T0 Usage', '%', 0, 100], [7, 'Total CPU Usage', '%', 0, 100],
      [8, 'Thermal Throttling (HTC)', 'Yes/No', 0, 1], [8, 'CPU PPT Limit', '%', 0, 100],
    ],
  },
  {
    name: 'GPU [#0]: NVIDIA GeForce RTX 4080',
    readings: [
      [1, 'GPU Temperature', '°C', 30, 85], [1, 'GPU Hot Spot Temperature', '°C', 30, 95],
      [1, 'GPU Memory Junction Temperature', '°C', 30, 100],
      [2, 'GPU Core Voltage', 'V', 0.7, 1.1], [2, 'GPU Rail Voltage #', 'V', 11.8, 12.2],
      [3, 'GPU Fan#', 'RPM', 0, 3000], [4, 'GPU Rail Current #', 'A', 0, 30],
      [5, 'GPU Power', 'W', 10, 320], [5, 'GPU Rail Power #', 'W', 0, 200],
      [6, 'GPU Clock', 'MHz', 210, 2800], [6, 'GPU Memory Clock', 'MHz', 405, 1400],
      [7, 'GPU Core Load', '%', 0, 100], [7, 'GPU Memory Usage', '%', 0, 100],
      [8, 'GPU Fan# Speed', '%', 0, 100], [8, 'Performance Limit - Power', 'Yes/No', 0, 1],
    ],
  },
  {
    name: 'Motherboard: ASUS ROG STRIX X670E-E (Nuvoton NCT6799D)',
    readings: [
      [1, 'Motherboard', '°C', 25, 60], [1, 'Chipset', '°C', 30, 70], [1, 'T_Sensor#', '°C', 20, 60],
      [2, 'Vcore', 'V', 0.8, 1.4], [2, '+3.3V', 'V', 3.2, 3.4], [2, '+5V', 'V', 4.9, 5.1], [2, '+12V', 'V', 11.8, 12.2],
      [3, 'CPU', 'RPM', 500, 2000], [3, 'Chassis#', 'RPM', 400, 1600], [3, 'AIO Pump', 'RPM', 1500, 3000],
      [3, 'System Fan#', 'RPM', 400, 1600], [3, 'W_PUMP+', 'RPM', 0, 3000],
      [8, 'Chassis Intrusion', 'Yes/No', 0, 1],
    ],
  },
  {
    name: 'S.M.A.R.T.: Samsung SSD 990 PRO 2TB',
    readings: [
      [1, 'Drive Temperature', '°C', 25, 70], [1, 'Drive Temperature #', '°C', 25, 70],
      [7, 'Drive Remaining Life', '%', 80, 100], [7, 'Drive Activity', '%', 0, 100],
      [8, 'Drive Failure', 'Yes/No', 0, 1], [8, 'Drive Warning', 'Yes/No', 0, 1],
      [8, 'Total Host Writes', 'GB', 1000, 90000], [8, 'Read Rate', 'MB/s', 0, 7000],
    ],
  },
  {
    name: 'Memory Timings',
    readings: [
      [6, 'Memory Clock', 'MHz', 2400, 3200], [6, 'Memory Clock Ratio', 'x', 24, 32],
      [8, 'Tcas', 'T', 30, 40], [8, 'Trcd', 'T', 30, 40], [8, 'Trp', 'T', 30, 40], [8, 'Tras', 'T', 60, 80],
      [8, 'Command Rate', 'T', 1, 2], [8, 'Gear Mode', 'Yes/No', 0, 1],
    ],
  },
];

function uniqueLabel(template, channel, used) {
  let label = template.replace('#', String(channel));
  for (let copy = 2; used.has(label); copy++) label = `${template.replace('#', String(channel))} (${copy})`;
  used.add(label);
  return label;
}

function value(random, low, high, unit) {
  const raw = low + random() * (high - low);
  return unit === 'Yes/No' ? Math.round(raw) : Math.round(raw * 1000) / 1000;
}

// Names stay unique: a later device of the same name would replace the first.
function deviceName(name, index) {
  if (name.includes('#0')) return name.replace('#0', `#${index}`);
  return index === 0 ? name : `${name} (${index + 1})`;
}

// About `count` readings of one kind of device over distinct slots; a slot
// sometimes holds two kinds, as a library's does for a sensor with both a
// temperature and a voltage.
function typicalDevice(kind, index, count, random) {
  const slots = Array.from({ length: kSlots }, (_, slot) => slot);
  for (let i = slots.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [slots[i], slots[j]] = [slots[j], slots[i]];
  }
  const used = new Set();
  const readings = [];
  for (let i = 0; readings.length < count; i++) {
    const [readingKind, template, unit, low, high] = kind.readings[i % kind.readings.length];
    const slot = slots[i];
    const channel = Math.floor(i / kind.readings.length) + 1;
    readings.push({ kind: readingKind, slot, label: uniqueLabel(template, channel, used), unit, value: value(random, low, high, unit) });
    if (readingKind < 3 && random() < 0.2 && readings.length < count) {
      readings.push({ kind: 5, slot, label: uniqueLabel(`${template} Power`, channel, used), unit: 'W', value: value(random, 0, 50, 'W') });
    }
  }
  return { name: deviceName(kind.name, index), readings };
}

function typicalScenario(deviceCount, readingsPerDevice = 60) {
  const random = makeRandom(deviceCount * 7919 + readingsPerDevice);
  const devices = [];
  for (let index = 0; index < deviceCount; index++) {
    const kind = deviceKinds[index % deviceKinds.length];
    devices.push(typicalDevice(kind, Math.floor(index / deviceKinds.length), readingsPerDevice, random));
  }
  return { devices };
}

// Every slot of every device has readings: one of kind 1, 2, 4, 5, 6 or 7,
// and every fourth slot ends with a fan or a kind 8 reading as well.
function denseScenario(deviceCount) {
  const random = makeRandom(deviceCount * 104729);
  const plainKinds = [1, 2, 4, 5, 6, 7];
  const devices = [];
  for (let index = 0; index < deviceCount; index++) {
    const readings = [];
    for (let slot = 0; slot < kSlots; slot++) {
      readings.push({ kind: plainKinds[slot % plainKinds.length], slot, label: `Sensor ${slot}`, unit: '°C', value: value(random, 20, 90) });
      if (slot % 4 === 0) {
        const fan = slot % 8 === 0;
        readings.push({
          kind: fan ? 3 : 8, slot, label: fan ? `System Fan ${slot}` : `State ${slot}`,
          unit: fan ? 'RPM' : 'Yes/No', value: value(random, 0, fan ? 2000 : 1, fan ? 'RPM' : 'Yes/No'),
        });
      }
    }
    devices.push({ name: `Dense device ${index}`, readings });
  }
  return { devices };
}

// The rows of the benchmark table, in order.
const scenarios = [
  { name: '1 device', devices: 1, make: () => typicalScenario(1) },
  { name: '10 devices', devices: 10, make: () => typicalScenario(10) },
  { name: '64 devices', devices: 64, make: () => typicalScenario(64) },
  { name: 'dense (10 x 512 slots)', devices: 10, dense: true, make: () => denseScenario(10) },
];

function fileName(scenario) {
  return `${scenario.name.replace(/[^a-z0-9]+/gi, '-').replace(/-$/, '')}.json`;
}

// Writes every scenario into dir; returns the rows with their file paths.
function writeScenarios(dir) {
  fs.mkdirSync(dir, { recursive: true });
  return scenarios.map((scenario) => {
    const file = path.join(dir, fileName(scenario));
    fs.writeFileSync(file, JSON.stringify(scenario.make()));
    return { name: scenario.name, devices: scenario.devices, dense: Boolean(scenario.dense), file };
  });
}

module.exports = { scenarios, typicalScenario, denseScenario, writeScenarios };

if (require.main === module) {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node test/js/support/machines.js DIR');
    process.exit(2);
  }
  for (const { file } of writeScenarios(dir)) console.log(file);
}
