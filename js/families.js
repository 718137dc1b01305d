'use strict';
// The metric families of /metrics: which family a reading's unit (as
// js/units.js gives it) goes to, in the base unit the family's name ends
// with, and each family's header lines in the two formats served, the
// Prometheus text (0.0.4) and OpenMetrics 1.0.0.

// A quantity's families: its readings' and their limits'.
function quantity(name, unit, what) {
  return {
    value: { name: `rigtap_${name}_${unit}`, type: 'gauge', unit, help: `${what} (NaN where the library reported none).` },
    limit: { name: `rigtap_${name}_limit_${unit}`, type: 'gauge', unit, help: `A limit of a reading of rigtap_${name}_${unit} (the library's or the limits file's), in the same unit; the limit label names which.` },
  };
}

const quantities = {
  temperature: quantity('temperature', 'celsius', 'A temperature reading, in degrees Celsius'),
  voltage: quantity('voltage', 'volts', 'A voltage reading, in volts'),
  current: quantity('current', 'amperes', 'A current reading, in amperes'),
  power: quantity('power', 'watts', 'A power reading, in watts'),
  energy: quantity('energy', 'joules', 'An energy reading (a battery\'s charge, a meter\'s count), in joules'),
  clock: quantity('clock', 'hertz', 'A clock or frequency reading, in hertz'),
  fan: quantity('fan_speed', 'rpm', 'A fan or pump speed reading, in revolutions per minute'),
  load: quantity('load', 'ratio', 'A percentage reading (a load, a battery\'s charge, a fan\'s duty) as a ratio of 0 to 1'),
  memory: quantity('memory', 'bytes', 'An amount of memory or data, in bytes'),
  throughput: quantity('throughput', 'bytes_per_second', 'A data rate reading, in bytes per second'),
};

// Readings whose unit has no base form here, and their limits: the unit as
// the library wrote it stays in a label.
const other = {
  value: { name: 'rigtap_sensor_value', type: 'gauge', unit: '', help: 'A numeric reading whose unit has no family of its own, in the unit its unit label names (NaN where the library reported none).' },
  limit: { name: 'rigtap_sensor_limit', type: 'gauge', unit: '', help: 'A limit of a reading of rigtap_sensor_value, in the unit its unit label names; the limit label names which.' },
};

const stateFamily = { name: 'rigtap_sensor_state', type: 'gauge', unit: '', help: 'A Yes/No reading of a device: 1 for Yes, 0 for No.' };
const alarmFamily = {
  name: 'rigtap_sensor_alarm', type: 'gauge', unit: '',
  help: 'The alarm state of a reading that has limits or alarm flags: 1 for the state it is in, 0 for the others (all 0 while it is ok).',
};

// A unit as the library or the name rules give it: its quantity, and the
// step to the base unit (value * factor + offset). A factor under 1 is kept
// as a divisor where it is a whole one: 1200 mV / 1000 is 1.2 where
// 1200 * 1e-3 is 1.2000000000000002.
const byUnit = new Map();
function units(quantityName, table) {
  for (const [unit, factor, offset = 0] of table) {
    const divisor = factor < 1 && Number.isInteger(1 / factor) ? 1 / factor : 1;
    const step = { family: quantities[quantityName], factor: divisor === 1 ? factor : 1, divisor, offset };
    byUnit.set(unit, step);
    // The micro sign and the Greek letter mu look alike, and libraries write either.
    if (unit.startsWith('µ')) byUnit.set(`\u03bc${unit.slice(1)}`, step);
  }
}
units('temperature', [['°C', 1], ['K', 1, -273.15], ['°F', 5 / 9, -160 / 9]]);
units('voltage', [['V', 1], ['mV', 1e-3], ['µV', 1e-6], ['kV', 1e3]]);
units('current', [['A', 1], ['mA', 1e-3], ['µA', 1e-6]]);
units('power', [['W', 1], ['mW', 1e-3], ['µW', 1e-6], ['kW', 1e3]]);
units('energy', [['J', 1], ['mJ', 1e-3], ['µJ', 1e-6], ['kJ', 1e3], ['Wh', 3600], ['mWh', 3.6], ['kWh', 3.6e6]]);
units('clock', [['Hz', 1], ['kHz', 1e3], ['MHz', 1e6], ['GHz', 1e9]]);
units('fan', [['RPM', 1]]);
units('load', [['%', 0.01]]);
units('memory', [
  ['B', 1], ['KiB', 1024], ['MiB', 1024 ** 2], ['GiB', 1024 ** 3], ['TiB', 1024 ** 4],
  ['KB', 1e3], ['kB', 1e3], ['MB', 1e6], ['GB', 1e9], ['TB', 1e12],
]);
units('throughput', [
  ['B/s', 1], ['KiB/s', 1024], ['MiB/s', 1024 ** 2], ['GiB/s', 1024 ** 3],
  ['KB/s', 1e3], ['kB/s', 1e3], ['MB/s', 1e6], ['GB/s', 1e9],
]);

/**
 * The families of a reading in `unit`: { family: { value, limit }, factor,
 * offset, unitLabel }, where unitLabel is the unit label's value for the
 * fallback families and null for the others.
 */
function familyOf(unit) {
  const known = byUnit.get(unit);
  if (known !== undefined) return { ...known, unitLabel: null };
  return { family: other, factor: 1, divisor: 1, offset: 0, unitLabel: unit };
}

/**
 * A reading's value (or limit) in its family's unit; one moved by an offset
 * (K, °F) is rounded to 12 digits, past which the step only adds noise.
 */
function inBaseUnit(value, { factor, divisor, offset }) {
  if (offset !== 0) return Number((value * factor + offset).toPrecision(12));
  return divisor === 1 ? value * factor : value / divisor;
}

/** A label's value as the exposition writes it: backslashes, quotes and newlines escaped, nothing else. */
function escapeLabelValue(text) {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n');
}

function escapeHelp(text) {
  return text.replace(/\\/g, '\\\\').replace(/\n/g, '\\n');
}

// OpenMetrics names a counter's and an info's family without the suffix
// its samples carry.
const suffixOfType = { counter: '_total', info: '_info' };

/**
 * A family's header lines as bytes in each format: { text, openMetrics }.
 * The text format has no info type: an info family is a gauge there.
 */
function headersOf({ name, type, unit, help }) {
  const suffix = suffixOfType[type];
  const base = suffix !== undefined && name.endsWith(suffix) ? name.slice(0, -suffix.length) : name;
  const helpLine = escapeHelp(help);
  const text = `# HELP ${name} ${helpLine}\n# TYPE ${name} ${type === 'info' ? 'gauge' : type}\n`;
  const openMetrics = `# TYPE ${base} ${type}\n${unit ? `# UNIT ${base} ${unit}\n` : ''}# HELP ${base} ${helpLine}\n`;
  return { text: Buffer.from(text), openMetrics: Buffer.from(openMetrics) };
}

const headers = new Map();
/** The header bytes of a family, made once for each. */
function headerOf(family, format) {
  let made = headers.get(family);
  if (made === undefined) headers.set(family, (made = headersOf(family)));
  return made[format];
}

// The order of the reading families on the page.
const readingFamilies = [...Object.values(quantities).map(({ value }) => value), other.value, stateFamily];
const limitFamilies = [...Object.values(quantities).map(({ limit }) => limit), other.limit];

module.exports = {
  alarmFamily, escapeLabelValue, familyOf, headerOf, inBaseUnit, limitFamilies, quantities, readingFamilies, stateFamily,
};
