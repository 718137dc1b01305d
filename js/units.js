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
      if (typeof unit === 'string') units.set(reading, unit);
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
  cataloguePrefix, parseUnitCatalogue, readDetails, unitFromName, unitOf, withRecordUnits, withUnitsOfGone,
};
