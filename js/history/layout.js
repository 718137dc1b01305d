'use strict';
// The history's dimensions and the names its modules share.
const { packageError } = require('../errors');

// Rows: the raw tier 57 blocks of 64 walks, the minute tier 24 blocks of 60.
const rawBlockRows = 64;
const rawBlocks = 57;
const minuteBlockRows = 60;
const minuteBlocks = 24;
const minuteMs = 60000;
const hourMs = 3600000;
const fields = ['min', 'mean', 'max'];
// Walks that wait while a save holds the store; past this, the oldest go.
const longestHeldWalks = 3600;
const defaultMaxReadings = 4096;
// The most numbers one query may give: about 12 MB of compact JSON.
const defaultMaxValues = 2 ** 22;
// What is known of each reading, a row of a Float64Array (one cache line):
// the open minute's sum, count, min and max, and the last walk that had it.
const laneFields = 8;
// Minute blocks coded per walk: 64 readings' worth (3840 readings) in 16 walks.
const minuteSealsPerWalk = 4;
const [SUM, COUNT, MIN, MAX, LAST_ROW, LAST_TIME, LAST_MINUTE, YES_NO] = Array.from({ length: laneFields }, (_, i) => i);

const invalid = (message) => packageError('ERR_INVALID_ARG_VALUE', message);

// The mean of a lane's open minute. A minute of one value has that value as
// its mean, not the sum's rounding of it.
function meanOf(perLane, at) {
  const min = perLane[at + MIN];
  return min === perLane[at + MAX] ? min : perLane[at + SUM] / perLane[at + COUNT];
}

module.exports = {
  rawBlockRows, rawBlocks, minuteBlockRows, minuteBlocks, minuteMs, hourMs, fields,
  longestHeldWalks, defaultMaxReadings, defaultMaxValues, laneFields, minuteSealsPerWalk,
  SUM, COUNT, MIN, MAX, LAST_ROW, LAST_TIME, LAST_MINUTE, YES_NO, invalid, meanOf,
};
