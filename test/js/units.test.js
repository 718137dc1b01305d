'use strict';
// Units (js/units.js), in-process: the name rules, the catalogue a details
// text carries, malformed ones too, and which of the two wins.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { parseUnitCatalogue, readUnitCatalogue, unitFromName, unitOf } = require('../../js/units');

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

test('the catalogue in a details text: its last units line, the readings with a text unit', () => {
  const units = (catalogue) => (catalogue === null ? null : Object.fromEntries([...catalogue].map(([device, byKey]) => [device, Object.fromEntries(byKey)])));
  const cases = [
    ['units: {"Board":{"edge":"°C"}}', { Board: { edge: '°C' } }],
    ['a library\nunits: {"Board":{"edge":"°C","fan1":"RPM"}}\n', { Board: { edge: '°C', fan1: 'RPM' } }],
    ['units: {"A":{"x":"V"}}\nunits: {"B":{"y":"W"}}', { B: { y: 'W' } }],
    ['units: {}', {}],
    ['units: {"Idle":{}}', { Idle: {} }],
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

test('a library\'s catalogue: a details text that cannot be read leaves the name rules', async () => {
  assert.equal((await readUnitCatalogue({ details: async () => 'units: {"B":{"x":"V"}}' })).get('B').get('x'), 'V');
  assert.equal(await readUnitCatalogue({ details: async () => { throw new Error('too long'); } }), null);
});
