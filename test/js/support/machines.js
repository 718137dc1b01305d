'use strict';
// Stand-in scenarios shaped like a real PC: devices with about 60 readings
// spread over their 512 slots, in the mix of kinds a monitoring library
// reports, plus a dense one with readings in every slot. Deterministic, so
// every run walks the same readings.
//
//   node test/js/support/machines.js DIR   writes DIR/<name>.json for every scenario
const fs = require('node:fs');
const path = require('node:path');
const { kinds } = require('./fixtures');
const { replaceFile } = require('./replace-file');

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
      [kinds.temperature, 'CPU (Tctl/Tdie)', '°C', 35, 90], [kinds.temperature, 'CPU Die (average)', '°C', 35, 90], [kinds.temperature, 'CPU CCD#', '°C', 35, 90],
      [kinds.voltage, 'Core# VID', 'V', 0.8, 1.4], [kinds.voltage, 'CPU Core Voltage (SVI3 TFN)', 'V', 0.8, 1.4],
      [kinds.current, 'CPU Core Current (SVI3 TFN)', 'A', 2, 120],
      [kinds.power, 'CPU Package Power', 'W', 20, 230], [kinds.power, 'Core# Power', 'W', 0.5, 15],
      [kinds.clock, 'Core# Clock (perf #1/1)', 'MHz', 400, 5700], [kinds.clock, 'Bus Clock', 'MHz', 99, 101],
      [kinds.load, 'Core# T0 Usage', '%', 0, 100], [kinds.load, 'Total CPU Usage', '%', 0, 100],
      [kinds.other, 'Thermal Throttling (HTC)', 'Yes/No', 0, 1], [kinds.other, 'CPU PPT Limit', '%', 0, 100],
    ],
  },
  {
    name: 'GPU [#0]: NVIDIA GeForce RTX 4080',
    readings: [
      [kinds.temperature, 'GPU Temperature', '°C', 30, 85], [kinds.temperature, 'GPU Hot Spot Temperature', '°C', 30, 95],
      [kinds.temperature, 'GPU Memory Junction Temperature', '°C', 30, 100],
      [kinds.voltage, 'GPU Core Voltage', 'V', 0.7, 1.1], [kinds.voltage, 'GPU Rail Voltage #', 'V', 11.8, 12.2],
      [kinds.fan, 'GPU Fan#', 'RPM', 0, 3000], [kinds.current, 'GPU Rail Current #', 'A', 0, 30],
      [kinds.power, 'GPU Power', 'W', 10, 320], [kinds.power, 'GPU Rail Power #', 'W', 0, 200],
      [kinds.clock, 'GPU Clock', 'MHz', 210, 2800], [kinds.clock, 'GPU Memory Clock', 'MHz', 405, 1400],
      [kinds.load, 'GPU Core Load', '%', 0, 100], [kinds.load, 'GPU Memory Usage', '%', 0, 100],
      [kinds.other, 'GPU Fan# Speed', '%', 0, 100], [kinds.other, 'Performance Limit - Power', 'Yes/No', 0, 1],
    ],
  },
  {
    name: 'Motherboard: ASUS ROG STRIX X670E-E (Nuvoton NCT6799D)',
    readings: [
      [kinds.temperature, 'Motherboard', '°C', 25, 60], [kinds.temperature, 'Chipset', '°C', 30, 70], [kinds.temperature, 'T_Sensor#', '°C', 20, 60],
      [kinds.voltage, 'Vcore', 'V', 0.8, 1.4], [kinds.voltage, '+3.3V', 'V', 3.2, 3.4], [kinds.voltage, '+5V', 'V', 4.9, 5.1], [kinds.voltage, '+12V', 'V', 11.8, 12.2],
      [kinds.fan, 'CPU', 'RPM', 500, 2000], [kinds.fan, 'Chassis#', 'RPM', 400, 1600], [kinds.fan, 'AIO Pump', 'RPM', 1500, 3000],
      [kinds.fan, 'System Fan#', 'RPM', 400, 1600], [kinds.fan, 'W_PUMP+', 'RPM', 0, 3000],
      [kinds.other, 'Chassis Intrusion', 'Yes/No', 0, 1],
    ],
  },
  {
    name: 'S.M.A.R.T.: Samsung SSD 990 PRO 2TB',
    readings: [
      [kinds.temperature, 'Drive Temperature', '°C', 25, 70], [kinds.temperature, 'Drive Temperature #', '°C', 25, 70],
      [kinds.load, 'Drive Remaining Life', '%', 80, 100], [kinds.load, 'Drive Activity', '%', 0, 100],
      [kinds.other, 'Drive Failure', 'Yes/No', 0, 1], [kinds.other, 'Drive Warning', 'Yes/No', 0, 1],
      [kinds.other, 'Total Host Writes', 'GB', 1000, 90000], [kinds.other, 'Read Rate', 'MB/s', 0, 7000],
    ],
  },
  {
    name: 'Memory Timings',
    readings: [
      [kinds.clock, 'Memory Clock', 'MHz', 2400, 3200], [kinds.clock, 'Memory Clock Ratio', 'x', 24, 32],
      [kinds.other, 'Tcas', 'T', 30, 40], [kinds.other, 'Trcd', 'T', 30, 40], [kinds.other, 'Trp', 'T', 30, 40], [kinds.other, 'Tras', 'T', 60, 80],
      [kinds.other, 'Command Rate', 'T', 1, 2], [kinds.other, 'Gear Mode', 'Yes/No', 0, 1],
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
    if ((readingKind === kinds.temperature || readingKind === kinds.voltage) && random() < 0.2 && readings.length < count) {
      readings.push({ kind: kinds.power, slot, label: uniqueLabel(`${template} Power`, channel, used), unit: 'W', value: value(random, 0, 50, 'W') });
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

// Every slot of every device has readings: one of a kind with no rule of its
// own, and every fourth slot ends with a fan or an other-kind reading as well.
function denseScenario(deviceCount) {
  const random = makeRandom(deviceCount * 104729);
  const plainKinds = [kinds.temperature, kinds.voltage, kinds.current, kinds.power, kinds.load, kinds.clock];
  const devices = [];
  for (let index = 0; index < deviceCount; index++) {
    const readings = [];
    for (let slot = 0; slot < kSlots; slot++) {
      readings.push({ kind: plainKinds[slot % plainKinds.length], slot, label: `Sensor ${slot}`, unit: '°C', value: value(random, 20, 90) });
      if (slot % 4 === 0) {
        const fan = slot % 8 === 0;
        readings.push({
          kind: fan ? kinds.fan : kinds.other, slot, label: fan ? `System Fan ${slot}` : `State ${slot}`,
          unit: fan ? 'RPM' : 'Yes/No', value: value(random, 0, fan ? 2000 : 1, fan ? 'RPM' : 'Yes/No'),
        });
      }
    }
    devices.push({ name: `Dense device ${index}`, readings });
  }
  return { devices };
}

// The machine of the long runs (soak, memcheck): ten typical devices and a
// details text.
function realisticMachine() {
  return { details: 'SensorBridge stand-in, 10 devices', ...typicalScenario(10) };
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
    replaceFile(file, JSON.stringify(scenario.make()));
    return { name: scenario.name, devices: scenario.devices, dense: Boolean(scenario.dense), file };
  });
}

module.exports = { scenarios, typicalScenario, denseScenario, realisticMachine, writeScenarios };

if (require.main === module) {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node test/js/support/machines.js DIR');
    process.exit(2);
  }
  for (const { file } of writeScenarios(dir)) console.log(file);
}
