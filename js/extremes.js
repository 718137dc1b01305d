'use strict';
// The session's minimum and maximum of every numeric reading: from each walk,
// from a history read back, and begun again for a reading whose unit changed
// (the old ones are on another scale).
const { unitOf } = require('./units');

class Extremes {
  #byDevice = new Map(); // device -> Map(reading -> { min, max })

  /** The { min, max } of a reading, or undefined. */
  of(device, reading) {
    const found = this.#byDevice.get(device)?.get(reading);
    return found === undefined ? undefined : { min: found.min, max: found.max };
  }

  /** Takes the numbers of a snapshot. */
  record(snapshot) {
    for (const [device, readings] of Object.entries(snapshot ?? {})) {
      let byReading = this.#byDevice.get(device);
      for (const [reading, value] of Object.entries(readings ?? {})) {
        if (typeof value !== 'number') continue;
        if (byReading === undefined) this.#byDevice.set(device, (byReading = new Map()));
        const known = byReading.get(reading);
        if (known === undefined) byReading.set(reading, { min: value, max: value });
        else if (value < known.min) known.min = value;
        else if (value > known.max) known.max = value;
      }
    }
  }

  /** Takes the minima and maxima of a device's history series ({ reading, yesNo, min, max }). */
  take(device, series) {
    for (const { reading, yesNo, min, max } of series) {
      if (yesNo) continue;
      const values = [...min, ...max].filter((value) => value !== null);
      if (values.length === 0) continue;
      if (!this.#byDevice.has(device)) this.#byDevice.set(device, new Map());
      const known = this.#byDevice.get(device).get(reading);
      const low = Math.min(...values, known?.min ?? Infinity);
      const high = Math.max(...values, known?.max ?? -Infinity);
      this.#byDevice.get(device).set(reading, { min: low, max: high });
    }
  }

  /** Forgets the readings whose unit differs between two unit catalogues. */
  forgetChangedUnits(before, after) {
    for (const [device, byReading] of this.#byDevice) {
      for (const reading of byReading.keys()) {
        if (unitOf(device, reading, after) !== unitOf(device, reading, before)) byReading.delete(reading);
      }
    }
  }
}

module.exports = { Extremes };
