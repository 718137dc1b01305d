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

// A board whose one label has a byte that is not UTF-8 (0xB0, a degree sign
// in Windows-1252): the addon's status() rejects it; the command, serve and
// record show it with U+FFFD and keep every reading.
const badLabel = {
  details: 'board with a bad label',
  devices: [
    { name: 'Board', readings: [
      { kind: 1, slot: 0, label: 'CPU Temperature', value: 45 },
      { kind: 1, slot: 1, labelHex: '54 65 6d 70 b0', value: 50 },
      { kind: 3, slot: 2, label: 'CPU', value: 900 },
    ] },
    { name: 'GPU', readings: [{ kind: 1, slot: 0, label: 'GPU Temperature', value: 60 }] },
  ],
};
const badLabelSnapshot = { Board: { 'CPU Temperature': 45, 'Temp\uFFFD': 50, 'Fan CPU': 900 }, GPU: { 'GPU Temperature': 60 } };
const badLabelLine = 'rigtap: names that are not UTF-8, each bad byte shown as U+FFFD: device "Board", reading "Temp\uFFFD" (bytes 54 65 6d 70 b0)';

module.exports = { kinds, board, boardText, badLabel, badLabelSnapshot, badLabelLine };
