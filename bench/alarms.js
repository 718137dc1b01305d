#!/usr/bin/env node
// What working out the alarm states costs the JavaScript thread per walk at
// 64 devices of 60 readings (test/js/support/machines.js), every numeric
// reading with limits and the board's temperatures with chip flags, values
// moving across their limits from walk to walk. Judged against a floor
// measured in the same run: a plain loop over the same snapshots' numbers.
//
//   node bench/alarms.js [--quick]
//
// --quick runs briefly, to keep this script working; its figures are not
// judged.
'use strict';
const { performance } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { Alarms } = require('../js/alarms');
const { ReadingLimits } = require('../js/limits');
const { typicalScenario } = require('../test/js/support/machines');

const { values: options } = parseArgs({ options: { quick: { type: 'boolean', default: false } } });
const counts = options.quick ? { snapshots: 8, rounds: 3, walks: 20 } : { snapshots: 64, rounds: 41, walks: 200 };
// The 1 ms budget over the floor's 35 to 40 µs on the machine of
// bench/RESULTS.md: at most this many times the floor.
const ratioTarget = 25;
const budgetUs = 1000;
const limitedUnits = new Set(['°C', 'V', 'RPM', 'A', 'W']);

// Seeded, so every run moves the same values.
function makeRandom(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// The library's details text (limits over each numeric reading's usual
// range, flags on the board's temperatures) and two runs of walks: values
// drifting by 1 % of their range a walk (a few cross a limit now and then),
// and a storm where every value jumps anywhere up to 10 % past both ends.
function makeMachine() {
  const { devices } = typicalScenario(64);
  const limits = {};
  const flags = {};
  const ranges = [];
  for (const device of devices) {
    for (const reading of device.readings) {
      if (!limitedUnits.has(reading.unit)) continue;
      const spread = Math.max(Math.abs(reading.value), 1);
      const low = reading.value - spread / 2;
      const high = reading.value + spread / 2;
      (limits[device.name] ??= {})[reading.label] = { min: low, max: high - spread / 10, crit: high };
      ranges.push({ device: device.name, label: reading.label, low: low - spread / 10, high: high + spread / 10, value: reading.value });
      if (device.name.startsWith('Motherboard') && reading.unit === '°C') {
        (flags[device.name] ??= {})[reading.label] = { max_alarm: `${reading.label} Max Alarm`, fault: `${reading.label} Fault` };
      }
    }
  }
  const random = makeRandom(64);
  const walksOf = (move) => {
    const texts = [];
    for (let i = 0; i < counts.snapshots; i++) {
      const snapshot = {};
      for (const device of devices) {
        const readings = (snapshot[device.name] = {});
        for (const { label, unit, value } of device.readings) readings[label] = unit === 'Yes/No' ? (value ? 'Yes' : 'No') : value;
      }
      for (const range of ranges) snapshot[range.device][range.label] = range.value = move(range);
      for (const [device, byLabel] of Object.entries(flags)) {
        for (const { max_alarm: maxAlarm, fault } of Object.values(byLabel)) {
          snapshot[device][maxAlarm] = random() < 0.02 ? 'Yes' : 'No';
          snapshot[device][fault] = 'No';
        }
      }
      texts.push(JSON.stringify(snapshot));
    }
    return texts;
  };
  const drift = ({ low, high, value }) => Math.min(high, Math.max(low, value + (random() - 0.5) * 0.02 * (high - low)));
  const jump = ({ low, high }) => low + random() * (high - low);
  const details = `bench machine\nlimits: ${JSON.stringify(limits)}\nflags: ${JSON.stringify(flags)}`;
  const readings = devices.reduce((sum, device) => sum + device.readings.length, 0);
  return { details, runs: { drifting: walksOf(drift), storm: walksOf(jump) }, readings, limited: ranges.length };
}

// The least a pass over a snapshot's numbers costs.
function floorWalk(snapshot) {
  let sum = 0;
  for (const device in snapshot) {
    const readings = snapshot[device];
    for (const reading in readings) {
      const value = readings[reading];
      if (typeof value === 'number') sum += value;
    }
  }
  return sum;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// µs per walk over `walks` snapshots in turn.
function timeWalks(snapshots, walks, step) {
  const started = performance.now();
  for (let i = 0; i < walks; i++) step(snapshots[i % snapshots.length]);
  return ((performance.now() - started) * 1000) / walks;
}

// Floor and update in alternating order, round after round; medians.
function measure(details, texts) {
  // Parsed as the sampler parses each walk's text.
  const snapshots = texts.map((text) => JSON.parse(text));
  const alarms = new Alarms(new ReadingLimits({ details, unitOf: () => '°C' }));
  let sink = 0;
  let events = 0;
  const floorStep = (snapshot) => { sink += floorWalk(snapshot); };
  const updateStep = (snapshot) => { events += alarms.update(snapshot).length; };
  const firstStarted = performance.now();
  updateStep(snapshots[0]);
  const firstUs = (performance.now() - firstStarted) * 1000;
  timeWalks(snapshots, counts.walks, floorStep);
  timeWalks(snapshots, counts.walks, updateStep);
  const floor = [];
  const update = [];
  for (let round = 0; round < counts.rounds; round++) {
    const order = round % 2 ? [[floor, floorStep], [update, updateStep]] : [[update, updateStep], [floor, floorStep]];
    for (const [times, step] of order) times.push(timeWalks(snapshots, counts.walks, step));
  }
  const walks = 1 + (counts.rounds + 1) * counts.walks;
  return { floorUs: median(floor), updateUs: median(update), firstUs, transitions: events / walks, sink };
}

function main() {
  const machine = makeMachine();
  const rows = [];
  const verdicts = [];
  let met = true;
  for (const [name, texts] of Object.entries(machine.runs)) {
    const { floorUs, updateUs, firstUs, transitions, sink } = measure(machine.details, texts);
    const ratio = updateUs / floorUs;
    met &&= ratio <= ratioTarget;
    rows.push(`| ${name} | ${transitions.toFixed(1)} | ${floorUs.toFixed(1)} | ${updateUs.toFixed(1)} | ${ratio.toFixed(1)}× | ${(firstUs / 1000).toFixed(1)} ms |`);
    verdicts.push(`${name}: at most ${ratioTarget}× the floor ${ratio <= ratioTarget ? 'met' : 'NOT met'}, `
      + `within ${budgetUs} µs ${updateUs <= budgetUs ? 'met' : 'NOT met'}${sink > 0 ? '' : ' (no checksum)'}`);
  }
  console.log([
    `### Alarm states, 64 devices (${machine.readings} readings, ${machine.limited} with limits), median of ${counts.rounds} rounds of ${counts.walks} walks`,
    '',
    '| walks | transitions per walk | floor µs per walk | `Alarms.update` µs per walk | ratio | first walk of a start |',
    '|---|---|---|---|---|---|',
    ...rows,
    '',
    options.quick ? 'Quick run: figures not judged.' : `${verdicts.join('; ')}.`,
  ].join('\n'));
  if (!options.quick && !met) process.exitCode = 1;
}

main();
