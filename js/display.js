'use strict';
// How a reading's number and the order of names are shown, alike in the
// command's table (bin/format.js) and on the dashboard page, which loads this
// file as it is (as the global rigtapDisplay).
((exports) => {
  // "CPU 2 Load" before "CPU 10 Load", "coretemp" before "Memory".
  const byNumbersInName = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

  /** Orders two names case-insensitively, the numbers in them by value; names equal but for case by code point. */
  exports.compareNames = (a, b) => byNumbersInName.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);

  // Decimals per unit, so that a column of one unit lines up: what the
  // sensors of that kind resolve, no more.
  const decimalsByUnit = new Map([['°C', 1], ['%', 1], ['MHz', 0], ['MiB', 0], ['RPM', 0], ['W', 1], ['V', 3], ['A', 2], ['B/s', 0]]);

  /** Decimals shown for a unit; undefined where the unit is not known (then at most two). */
  exports.decimalsOf = (unit) => decimalsByUnit.get(unit);

  /** A number as shown: to its unit's decimals, else whole ones as they are and others to at most two; null as n/a. */
  exports.formatNumber = (value, unit = '') => {
    if (value === null) return 'n/a';
    const decimals = decimalsByUnit.get(unit);
    if (decimals !== undefined && Math.abs(value) < 1e21) return value.toFixed(decimals);
    return Number.isInteger(value) ? String(value) : value.toFixed(2).replace(/\.?0+$/, '');
  };

  // The kinds of reading in the order a device's card and the table show them.
  const kinds = [['°C', 'Temperatures'], ['%', 'Loads'], ['MHz', 'Clocks'], ['W', 'Power'], ['V', 'Voltages'], ['A', 'Currents'], ['RPM', 'Fans'], ['MiB', 'Memory'], ['B/s', 'Throughput']];
  const kindRank = new Map(kinds.map(([unit], rank) => [unit, rank]));
  const kindName = new Map(kinds);

  /** What a group of readings of a unit is called: "Temperatures" for °C; other units as they are, "Other" for none. */
  exports.kindOf = (unit) => kindName.get(unit) ?? (unit === '' ? 'Other' : unit);

  // "CPU Total Load" before "CPU 1 Load", "CPU Package" before "Core 0".
  const total = /\b(total|package)\b/i;

  /**
   * Orders readings { name, unit } by kind (the units above first, in that
   * order, then other units by name, then readings without one), a total
   * before its parts, then by name.
   */
  exports.compareReadings = (a, b) => {
    const rankA = kindRank.get(a.unit) ?? (a.unit === '' ? kinds.length + 1 : kinds.length);
    const rankB = kindRank.get(b.unit) ?? (b.unit === '' ? kinds.length + 1 : kinds.length);
    if (rankA !== rankB) return rankA - rankB;
    if (rankA === kinds.length && a.unit !== b.unit) return exports.compareNames(a.unit, b.unit);
    const totalA = total.test(a.name);
    if (totalA !== total.test(b.name)) return totalA ? -1 : 1;
    return exports.compareNames(a.name, b.name);
  };
})(typeof module === 'object' ? module.exports : (globalThis.rigtapDisplay = {}));
