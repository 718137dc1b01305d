'use strict';
// The metric families of /metrics: which family a reading's unit goes to,
// from the base unit js/units.js converts it to, in the unit the family's
// name ends with, and each family's header lines in the two formats served,
// the Prometheus text (0.0.4) and OpenMetrics 1.0.0.
const { baseUnit } = require('./units');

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

// Readings whose unit has no family here, and their limits: the unit stays
// in a label, as the base unit js/units.js converts it to (coulombs,
// seconds) or as the library wrote it.
const other = {
  value: { name: 'rigtap_sensor_value', type: 'gauge', unit: '', help: 'A numeric reading whose unit has no family of its own, in the unit its unit label names (NaN where the library reported none).' },
  limit: { name: 'rigtap_sensor_limit', type: 'gauge', unit: '', help: 'A limit of a reading of rigtap_sensor_value, in the unit its unit label names; the limit label names which.' },
};

const stateFamily = { name: 'rigtap_sensor_state', type: 'gauge', unit: '', help: 'A Yes/No reading of a device: 1 for Yes, 0 for No.' };
const alarmFamily = {
  name: 'rigtap_sensor_alarm', type: 'gauge', unit: '',
  help: 'The alarm state of a reading that has limits or alarm flags: 1 for the state it is in, 0 for the others (all 0 while it is ok).',
};

// The quantity of each base unit that js/units.js converts a unit to, and
// the step from that base unit to the family's (value * factor + offset).
const ofBaseUnit = new Map([
  ['celsius', { family: quantities.temperature, factor: 1, offset: 0 }],
  ['kelvin', { family: quantities.temperature, factor: 1, offset: -273.15 }],
  ['volts', { family: quantities.voltage }],
  ['amperes', { family: quantities.current }],
  ['watts', { family: quantities.power }],
  ['joules', { family: quantities.energy }],
  ['hertz', { family: quantities.clock }],
  ['rpm', { family: quantities.fan }],
  ['percent', { family: quantities.load, factor: 0.01 }],
  ['bytes', { family: quantities.memory }],
  ['bytes_per_second', { family: quantities.throughput }],
]);

// A factor under 1 is kept as a divisor where it is a whole one: 1200 mV /
// 1000 is 1.2 where 1200 * 1e-3 is 1.2000000000000002.
function stepOf(family, factor, offset, unitLabel) {
  const divisor = factor < 1 ? Math.round(1 / factor) : 1;
  const exact = divisor > 1 && Math.abs(1 / factor - divisor) < 1e-9 * divisor;
  return { family, factor: exact ? 1 : factor, divisor: exact ? divisor : 1, offset, unitLabel };
}

const steps = new Map();
/**
 * The families of a reading in `unit` (as js/units.js gives it): { family:
 * { value, limit }, factor, divisor, offset, unitLabel }, where unitLabel is
 * the unit label's value for the fallback families (the base unit that
 * js/units.js names, or the unit as it is) and null for the others.
 */
function familyOf(unit) {
  let step = steps.get(unit);
  if (step === undefined) {
    const base = baseUnit(unit);
    const known = ofBaseUnit.get(base.unit);
    step = known === undefined
      ? stepOf(other, base.factor, 0, base.unit)
      : stepOf(known.family, base.factor * (known.factor ?? 1), known.offset ?? 0, null);
    // Units come from a library: a few dozen at most, but not a fixed set.
    if (steps.size > 1024) steps.clear();
    steps.set(unit, step);
  }
  return step;
}

/**
 * A reading's value (or limit) in its family's unit; one moved by an offset
 * (K, °F) is rounded to 12 digits, past which the step only adds noise.
 */
function inBaseUnit(value, { factor, divisor, offset }) {
  const scaled = divisor === 1 ? value * factor : value / divisor;
  return offset === 0 ? scaled : Number((scaled + offset).toPrecision(12));
}

/** A sample's value as both formats write it. */
function formatValue(value) {
  if (Number.isNaN(value)) return 'NaN';
  if (value === Infinity) return '+Inf';
  if (value === -Infinity) return '-Inf';
  return String(value);
}

/** The one sample line of a family without labels; '' for no value (undefined). */
function sampleLine(family, value) {
  return value === undefined ? '' : `${family.name} ${formatValue(value)}\n`;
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
  alarmFamily, escapeLabelValue, familyOf, formatValue, headerOf, inBaseUnit, limitFamilies, readingFamilies, sampleLine, stateFamily,
};
