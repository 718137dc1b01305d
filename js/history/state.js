'use strict';
// The history's file form: its arrays as they are and what tells them apart
// (history-file.js writes and reads the file).
const { BlockRing, lanesPerSlab } = require('./blocks');
const { rawBlockRows, rawBlocks, minuteBlockRows, minuteBlocks, laneFields } = require('./layout');

/** The state of `store` for a file, as History#state() (index.js) tells it. */
function stateOf(store) {
  return {
    meta: {
      offset: store.offset,
      lastTime: store.lastTime > -Infinity ? store.lastTime : null,
      rawLast: store.rawLast,
      minuteLast: store.minuteLast,
      openMinute: store.openMinute,
      firstMinute: store.firstMinute,
      lanes: store.lanes,
      rawSlabs: store.raw.slabs.length,
      minuteSlabs: store.minutes.slabs.length,
      laneCapacity: store.perLane.length / laneFields,
    },
    arrays: [store.rawTimes, store.perLane, ...store.raw.arrays(), ...store.minutes.arrays()],
  };
}

/** The layout of the arrays a state's meta calls for, as History.arrayLayout tells it. */
function arrayLayout(meta) {
  const rawRing = new BlockRing(rawBlockRows, rawBlocks, 1);
  const minuteRing = new BlockRing(minuteBlockRows, minuteBlocks, 3);
  const ring = (blocks, slabs) => Array.from({ length: slabs }, () => blocks.slabLayout()).flat();
  return [
    [Float64Array, rawRing.capacity],
    [Float64Array, meta.laneCapacity * laneFields],
    ...ring(rawRing, meta.rawSlabs),
    ...ring(minuteRing, meta.minuteSlabs),
  ];
}

/** Fills an empty `store` from a state; throws on a state that does not hold together. */
function adoptState(store, { meta, arrays }) {
  const whole = (value) => Number.isInteger(value) && value >= -1;
  if (!whole(meta.rawLast) || !whole(meta.minuteLast) || !whole(meta.openMinute) || !whole(meta.firstMinute) || !Number.isFinite(meta.offset)
    || !Array.isArray(meta.lanes) || !whole(meta.rawSlabs) || !whole(meta.minuteSlabs) || !whole(meta.laneCapacity)
    || meta.rawSlabs * lanesPerSlab < meta.lanes.length || meta.minuteSlabs * lanesPerSlab < meta.lanes.length
    || meta.laneCapacity < meta.lanes.length || (meta.lastTime !== null && !Number.isFinite(meta.lastTime))) {
    throw new Error('the state does not hold together');
  }
  const layout = arrayLayout(meta);
  if (arrays.length !== layout.length) throw new Error('the state has the wrong number of arrays');
  const [times, perLane] = arrays;
  if (times.length !== store.rawTimes.length || perLane.length !== meta.laneCapacity * laneFields) {
    throw new Error('the state has arrays of the wrong size');
  }
  const rawArrays = 2 + meta.rawSlabs * 3;
  store.raw.adopt(arrays.slice(2, rawArrays), meta.rawSlabs);
  store.minutes.adopt(arrays.slice(rawArrays), meta.minuteSlabs);
  store.rawTimes = times;
  store.perLane = perLane;
  store.offset = meta.offset;
  store.lastTime = meta.lastTime ?? -Infinity;
  store.rawLast = meta.rawLast;
  store.minuteLast = meta.minuteLast;
  store.openMinute = meta.openMinute;
  store.firstMinute = meta.firstMinute;
  store.row = new Float64Array(meta.laneCapacity).fill(NaN);
  store.minuteRow = new Float64Array(3 * meta.laneCapacity);
  for (const [lane, entry] of meta.lanes.entries()) {
    if (entry === null) {
      store.lanes.push(null);
      store.freeLanes.push(lane);
      continue;
    }
    const { device, reading } = entry;
    if (typeof device !== 'string' || typeof reading !== 'string') {
      throw new Error(`the state's reading ${lane} is malformed`);
    }
    if (!store.devices.has(device)) store.devices.set(device, new Map());
    if (store.devices.get(device).has(reading)) throw new Error(`the state lists "${reading}" of "${device}" twice`);
    store.devices.get(device).set(reading, lane);
    store.lanes.push({ device, reading });
  }
}

module.exports = { stateOf, arrayLayout, adoptState };
