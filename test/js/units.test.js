'use strict';
// Units (js/units.js), in-process: the name rules, the catalogue a details
// text carries, malformed ones too, which of the two wins, and the base units
// of /metrics.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const {
  baseUnit, parseUnitCatalogue, readDetails, unitFromName, unitOf, withUnitsOfGone,
} = require('../../js/units');

test('the unit that a reading\'s name suggests', () => {
  const cases = [
    ['CPU', 'CPU Total Load', '%'], ['BAT0', 'Capacity', '%'], ['BAT0', 'Design Capacity', '%'],
    ['CPU', 'CPU 2 Clock', 'MHz'], ['Memory', 'Memory Used', 'MiB'], ['Memory', 'Memory Load', '%'],
    ['Board', 'CPU Temperature', '°C'], ['chip', 'temp1', '°C'], ['chip', 'temp12 max', '°C'],
    ['Board', 'Vcore Voltage', 'V'], ['chip', 'in0', 'V'], ['chip', 'curr1', 'A'], ['BAT0', 'Current', 'A'],
    ['chip', 'power1', 'W'], ['GPU', 'GPU Power', 'W'], ['Board', 'Fan CPU', 'RPM'], ['chip', 'fan2', 'RPM'],
    // Chips that report only temperatures, whatever their channels are called.
    ['coretemp-isa-0000', 'Core 0', '°C'], ['nvme-pci-0100', 'Composite', '°C'], ['Thermal Zones', 'x86_pkg_temp', '°C'],
    // Names that tell nothing, and near misses.
    ['chip', 'mystery', ''], ['chip', 'Loadout', ''], ['chip', 'intrusion0', ''], ['Memory', 'Memory Free', ''],
    ['chip', 'Fan', ''], ['coretemps', 'Core 0', ''],
  ];
  for (const [device, reading, unit] of cases) assert.equal(unitFromName(device, reading), unit, `${device} / ${reading}`);
});

test('units in the base units Prometheus prefers, with their factors; others as they are', () => {
  const cases = [
    ['°C', 'celsius', 1], ['mV', 'volts', 1e-3], ['V', 'volts', 1], ['mA', 'amperes', 1e-3], ['W', 'watts', 1],
    ['kHz', 'hertz', 1e3], ['MHz', 'hertz', 1e6], ['GHz', 'hertz', 1e9], ['KiB', 'bytes', 1024], ['MiB', 'bytes', 1048576],
    ['GB', 'bytes', 1e9], ['MB/s', 'bytes_per_second', 1e6], ['RPM', 'rpm', 1], ['%', 'percent', 1],
    // Micro in each spelling a library writes: the micro sign, the Greek mu, a u.
    ['\u00B5A', 'amperes', 1e-6], ['\u03BCV', 'volts', 1e-6], ['uW', 'watts', 1e-6], ['\u00B5J', 'joules', 1e-6],
    // Energy and charge of batteries in joules and coulombs.
    ['mWh', 'joules', 3.6], ['Wh', 'joules', 3600], ['kWh', 'joules', 3.6e6], ['mAh', 'coulombs', 3.6],
    ['ms', 'seconds', 1e-3],
    // Unknown units, and a unit of another case, stay as the library wrote them.
    ['°F', '°F', 1], ['L/h', 'L/h', 1], ['mhz', 'mhz', 1], ['', '', 1], ['mA ', 'mA ', 1],
  ];
  for (const [unit, base, factor] of cases) assert.deepEqual(baseUnit(unit), { unit: base, factor }, unit);
});

test('the catalogue in a details text: its last units line, the readings with a text unit', () => {
  const units = (catalogue) => (catalogue === null ? null : Object.fromEntries([...catalogue].map(([device, byKey]) => [device, Object.fromEntries(byKey)])));
  const cases = [
    ['units: {"Board":{"edge":"°C"}}', { Board: { edge: '°C' } }],
    ['a library\nunits: {"Board":{"edge":"°C","fan1":"RPM"}}\n', { Board: { edge: '°C', fan1: 'RPM' } }],
    ['units: {"A":{"x":"V"}}\nunits: {"B":{"y":"W"}}', { B: { y: 'W' } }],
    ['units: {}', {}],
    ['units: {"Idle":{}}', { Idle: {} }],
    // Padding around a unit is no part of it.
    ['units: {"Board":{"edge":"°C ","in0":" mV\\t"}}', { Board: { edge: '°C', in0: 'mV' } }],
    // Entries that are not device objects or unit texts are left out.
    ['units: {"Board":{"a":"V","b":5,"c":null,"d":["V"]},"Odd":"V","List":[1]}', { Board: { a: 'V' } }],
    // Malformed: no catalogue at all.
    ['', null],
    ['a library without one', null],
    ['unit: {"Board":{"edge":"°C"}}', null],
    ['  units: {"Board":{"edge":"°C"}}', null],
    ['units: {"Board":', null],
    ['units: not json', null],
    ['units: ', null],
    ['units: ["Board"]', null],
    ['units: "°C"', null],
    ['units: null', null],
    ['units: 7', null],
    // The last line wins even when it is the malformed one.
    ['units: {"A":{"x":"V"}}\nunits: {broken', null],
  ];
  for (const [details, expected] of cases) assert.deepEqual(units(parseUnitCatalogue(details)), expected, JSON.stringify(details));
  for (const notText of [null, undefined, 42, {}]) assert.equal(parseUnitCatalogue(notText), null, String(notText));
});

test('a reading\'s unit: the catalogue where it lists the reading, else the name rules', () => {
  const catalogue = parseUnitCatalogue('units: {"Board":{"CPU Temperature":"°F","edge":"°C","Blank":""}}');
  const cases = [
    ['Board', 'CPU Temperature', '°F'], ['Board', 'edge', '°C'], ['Board', 'Blank', ''],
    ['Board', 'Fan CPU', 'RPM'], ['Other', 'edge', ''], ['Other', 'CPU Temperature', '°C'],
  ];
  for (const [device, reading, unit] of cases) assert.equal(unitOf(device, reading, catalogue), unit, `${device} / ${reading}`);
  assert.equal(unitOf('Board', 'CPU Temperature'), '°C');
});

test('units read again after a reading went: the gone ones keep theirs, the present ones take the new walk\'s', () => {
  const previous = new Map([['GPU', new Map([['GPU Clock', 'kHz'], ['GPU Power', 'mW'], ['Fan', 'RPM']])], ['Gone', new Map([['edge', '°F']])]]);
  const fresh = new Map([['GPU', new Map([['GPU Power', 'W']])]]);
  // GPU Clock and the whole device Gone went; Fan is there with no unit in its record now.
  const snapshot = { GPU: { 'GPU Power': 20, Fan: 900 } };
  const kept = withUnitsOfGone(fresh, previous, snapshot);
  const cases = [
    ['GPU', 'GPU Clock', 'kHz'], ['Gone', 'edge', '°F'], ['GPU', 'GPU Power', 'W'], ['GPU', 'Fan', ''],
  ];
  for (const [device, reading, unit] of cases) assert.equal(unitOf(device, reading, kept), unit, `${device} / ${reading}`);
  assert.equal(kept.get('GPU').has('Fan'), false, 'a present reading is not given its old unit');
  assert.equal(fresh.get('GPU').size, 1, 'the walk\'s catalogue is not changed');
  assert.equal(withUnitsOfGone(fresh, null, snapshot), fresh);
  assert.equal(unitOf('Gone', 'edge', withUnitsOfGone(null, previous, {})), '°F');
});

test('a library\'s catalogue: a details text that cannot be read leaves the name rules', async () => {
  const read = await readDetails({ details: async () => 'units: {"B":{"x":"V"}}' });
  assert.equal(read.details, 'units: {"B":{"x":"V"}}');
  assert.equal(read.catalogue.get('B').get('x'), 'V');
  assert.deepEqual(await readDetails({ details: async () => { throw new Error('too long'); } }), { details: null, catalogue: null });
});
