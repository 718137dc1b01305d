'use strict';
// The unit of a reading. The snapshot carries no units: the library writes
// each reading's unit into its record (read by the units walk of
// js/libinfo.js), a library may list them in a catalogue line of its details
// text, and for the rest the unit comes from how a reading is named, or
// nothing when its name says nothing.
const { readUnits } = require('./libinfo');

// The catalogue is the last line of the details text that begins with this,
// followed by one compact JSON object: { device: { reading key: unit } }, the
// keys exactly as the snapshot has them.
const cataloguePrefix = 'units: ';

const unitsByName = [
  [/ Load$|^Capacity$| Capacity$/, '%'],
  [/ Clock$/, 'MHz'],
  [/^Memory (Used|Available|Total)$/, 'MiB'],
  [/Temperature$|^temp\d+\b/, '°C'],
  [/Voltage$|^in\d+\b/, 'V'],
  [/Current$|^curr\d+\b/, 'A'],
  [/Power$|^power\d+\b/, 'W'],
  [/^Fan |^fan\d+\b/, 'RPM'],
];
// Chips that report only temperatures, whatever their channels are called.
const temperatureDevices = /^(coretemp|k10temp|zenpower|acpitz|nvme|drivetemp|cpu_thermal|Thermal Zones)\b/;

/** The unit that a reading's name suggests, '' when it suggests none. */
function unitFromName(device, reading) {
  for (const [pattern, unit] of unitsByName) {
    if (pattern.test(reading)) return unit;
  }
  return temperatureDevices.test(device) ? '°C' : '';
}

// A reading's unit as the table shows it, and the base unit Prometheus
// prefers with the factor from the one to the other. Micro is spelled with
// the micro sign (what Windows-1252's 0xB5 reads as), the Greek mu or a u.
const microSpellings = ['µ', 'μ', 'u'];
const withMicro = (symbol, base) => microSpellings.map((micro) => [`${micro}${symbol}`, [base, 1e-6]]);
const baseUnits = new Map([
  ['°C', ['celsius', 1]],
  ['K', ['kelvin', 1]],
  ['V', ['volts', 1]],
  ['mV', ['volts', 1e-3]],
  ...withMicro('V', 'volts'),
  ['A', ['amperes', 1]],
  ['mA', ['amperes', 1e-3]],
  ...withMicro('A', 'amperes'),
  ['W', ['watts', 1]],
  ['kW', ['watts', 1e3]],
  ['mW', ['watts', 1e-3]],
  ...withMicro('W', 'watts'),
  ['J', ['joules', 1]],
  ['kJ', ['joules', 1e3]],
  ['mJ', ['joules', 1e-3]],
  ...withMicro('J', 'joules'),
  ['Wh', ['joules', 3600]],
  ['kWh', ['joules', 3.6e6]],
  ['mWh', ['joules', 3.6]],
  ['Ah', ['coulombs', 3600]],
  ['mAh', ['coulombs', 3.6]],
  ['s', ['seconds', 1]],
  ['ms', ['seconds', 1e-3]],
  ...withMicro('s', 'seconds'),
  ['Hz', ['hertz', 1]],
  ['kHz', ['hertz', 1e3]],
  ['MHz', ['hertz', 1e6]],
  ['GHz', ['hertz', 1e9]],
  ['B', ['bytes', 1]],
  ['KiB', ['bytes', 1024]],
  ['MiB', ['bytes', 1048576]],
  ['GiB', ['bytes', 1073741824]],
  ['TiB', ['bytes', 1099511627776]],
  ['KB', ['bytes', 1e3]],
  ['kB', ['bytes', 1e3]],
  ['MB', ['bytes', 1e6]],
  ['GB', ['bytes', 1e9]],
  ['TB', ['bytes', 1e12]],
  ['B/s', ['bytes_per_second', 1]],
  ['KiB/s', ['bytes_per_second', 1024]],
  ['MiB/s', ['bytes_per_second', 1048576]],
  ['GiB/s', ['bytes_per_second', 1073741824]],
  ['KB/s', ['bytes_per_second', 1e3]],
  ['kB/s', ['bytes_per_second', 1e3]],
  ['MB/s', ['bytes_per_second', 1e6]],
  ['GB/s', ['bytes_per_second', 1e9]],
  ['RPM', ['rpm', 1]],
  ['%', ['percent', 1]],
]);

/**
 * The unit label and the factor for a unit text; a unit without a base form
 * is kept as it is (an empty one too).
 */
function baseUnit(unit) {
  const known = baseUnits.get(unit);
  return known === undefined ? { unit, factor: 1 } : { unit: known[0], factor: known[1] };
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The catalogue in a details text, as a Map of device name to a Map of
 * reading key to unit; null when the text has none or it is malformed.
 */
function parseUnitCatalogue(details) {
  if (typeof details !== 'string') return null;
  const start = details.lastIndexOf(`\n${cataloguePrefix}`);
  const from = start >= 0 ? start + 1 : details.startsWith(cataloguePrefix) ? 0 : -1;
  if (from < 0) return null;
  const end = details.indexOf('\n', from);
  let parsed;
  try {
    parsed = JSON.parse(details.slice(from + cataloguePrefix.length, end < 0 ? undefined : end));
  } catch {
    return null;
  }
  if (!isPlainObject(parsed)) return null;
  const catalogue = new Map();
  for (const [device, readings] of Object.entries(parsed)) {
    if (!isPlainObject(readings)) continue;
    const units = new Map();
    for (const [reading, unit] of Object.entries(readings)) {
      // Without the padding a library may give it ("°C ").
      if (typeof unit === 'string') units.set(reading, unit.trim());
    }
    catalogue.set(device, units);
  }
  return catalogue;
}

/**
 * The units that the records of a started rigtap object carry now, over the
 * `listed` catalogue of its details text: a record's unit first, the listed
 * one where the record has none. Units are a help: a units walk that fails
 * leaves `listed` as it is.
 */
async function withRecordUnits(monitor, listed) {
  // A library in a process of its own (js/isolated.js) walks its units there.
  const fromRecords = await (typeof monitor.readUnits === 'function' ? monitor.readUnits() : readUnits(monitor)).catch(() => null);
  if (fromRecords === null) return listed;
  const catalogue = new Map();
  for (const [device, units] of listed ?? []) catalogue.set(device, new Map(units));
  for (const [device, units] of fromRecords) {
    for (const [reading, unit] of units) {
      if (unit === '') continue;
      if (!catalogue.has(device)) catalogue.set(device, new Map());
      catalogue.get(device).set(reading, unit);
    }
  }
  return catalogue;
}

/**
 * `catalogue` with the units of `previous` for the readings that are not in
 * `snapshot`: a reading that went (a vendor's library writes no record for
 * it, and lists no catalogue) keeps the unit its past was read in.
 */
function withUnitsOfGone(catalogue, previous, snapshot) {
  if (previous === null || previous === undefined) return catalogue;
  const kept = new Map();
  for (const [device, units] of catalogue ?? []) kept.set(device, new Map(units));
  for (const [device, units] of previous) {
    const present = snapshot?.[device];
    for (const [reading, unit] of units) {
      if (present !== null && typeof present === 'object' && Object.hasOwn(present, reading)) continue;
      if (!kept.has(device)) kept.set(device, new Map());
      if (!kept.get(device).has(reading)) kept.get(device).set(reading, unit);
    }
  }
  return kept;
}

/**
 * A started rigtap object's details text and the unit catalogue listed in it.
 * Units and limits are a help: a details text that cannot be read is null,
 * and leaves no listed units (a catalogue of null) and no limits of the
 * library.
 */
async function readDetails(monitor) {
  const details = await monitor.details().catch(() => null);
  return { details, catalogue: parseUnitCatalogue(details) };
}

/**
 * The unit of one reading: the catalogue's (withRecordUnits) where it has the reading,
 * otherwise what the name suggests.
 */
function unitOf(device, reading, catalogue = null) {
  const listed = catalogue?.get(device)?.get(reading);
  return listed === undefined ? unitFromName(device, reading) : listed;
}

module.exports = {
  baseUnit, cataloguePrefix, parseUnitCatalogue, readDetails, unitFromName, unitOf, withRecordUnits, withUnitsOfGone,
};
