'use strict';
// How a reading's number and the order of names are shown, alike in the
// command's table (bin/format.js) and on the dashboard page, which loads this
// file as it is (as the global rigtapDisplay).
((exports) => {
  // "CPU 2 Load" before "CPU 10 Load".
  const byNumbersInName = new Intl.Collator('en', { numeric: true });

  /** Orders two names, the numbers in them by value. */
  exports.compareNames = (a, b) => byNumbersInName.compare(a, b);

  /** A number as shown: whole ones as they are, others to at most two decimals; null as n/a. */
  exports.formatNumber = (value) => {
    if (value === null) return 'n/a';
    return Number.isInteger(value) ? String(value) : value.toFixed(2).replace(/\.?0+$/, '');
  };
})(typeof module === 'object' ? module.exports : (globalThis.rigtapDisplay = {}));
