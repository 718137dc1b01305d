'use strict';
// Fixtures that tests, benchmarks and the soak share.

// Reading kinds as the Linux bridge numbers them (bridge/linux/device.h). The
// walk itself gives meaning only to fan (3) and other (8); the rest is the
// bridge's convention, which the machines here follow.
const kinds = Object.freeze({
  temperature: 1,
  voltage: 2,
  fan: 3,
  current: 4,
  power: 5,
  load: 6,
  clock: 7,
  other: 8,
});

// The smallest machine: one device with one reading, and a details text.
const board = { details: 'board', devices: [{ name: 'Board', readings: [{ kind: kinds.temperature, slot: 0, label: 'T', value: 40 }] }] };
const boardText = '{"Board":{"T":40.0}}';

module.exports = { kinds, board, boardText };
