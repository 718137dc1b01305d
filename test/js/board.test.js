'use strict';
// The dashboard's board and its messages (js/dashboard/board.js and
// messages.js), in-process: a reader that decodes them with the keys of
// messages.js, as the page does, stays equal to the sampler's latest
// snapshot, whether it takes every update or skips some; the page reads the
// charts' history as js/history.js decodes it.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Board } = require('../../js/dashboard/board');
const { events, readHistory, updateKeys: keys } = require('../../js/dashboard/messages');
const { decodeHistory, encodeHistory } = require('../../js/history');
const { MovingSampler } = require('./support/moving-sampler');

function parse(text) {
  return text.split('\n\n').filter(Boolean).map((message) => {
    const [eventLine, dataLine] = message.split('\n');
    return { event: eventLine.slice('event: '.length), data: JSON.parse(dataLine.slice('data: '.length)) };
  });
}

// What a page holds: the layout by place, values, extremes and alarm states by place.
class Reader {
  layoutId = -1;
  sequence = null;
  places = [];
  values = [];
  extremes = [];
  alarms = [];

  read(board) {
    for (const { event, data } of parse(board.messagesFor(this.layoutId, this.sequence))) {
      if (event === events.layout) {
        this.places = [];
        for (const device of data.devices) {
          for (const [place, name, unit, gone, limits = null] of device.readings) this.places[place] = { device: device.name, name, unit, gone: gone === 1, limits };
        }
      } else {
        assert.equal(event, events.update);
        const values = data[keys.values];
        const changed = data[keys.changedValues];
        if (values) this.values = [...values];
        else for (let i = 0; i < changed.length; i += 2) this.values[changed[i]] = changed[i + 1];
        const extremes = data[keys.extremes];
        const changedExtremes = data[keys.changedExtremes];
        if (extremes) this.extremes = [...extremes];
        else for (let i = 0; i < changedExtremes.length; i += 3) this.extremes.splice(2 * changedExtremes[i], 2, changedExtremes[i + 1], changedExtremes[i + 2]);
        const alarms = extremes ? data[keys.alarms] ?? [] : data[keys.changedAlarms] ?? [];
        if (extremes) this.alarms = [];
        for (let i = 0; i < alarms.length; i += 2) this.alarms[alarms[i]] = alarms[i + 1];
        this.sequence = data[keys.sequence];
      }
    }
    this.layoutId = board.layoutId;
  }

  // device -> reading -> [value, min, max, unit, limits, alarm], readings still reported only.
  shown() {
    const shown = {};
    this.places.forEach(({ device, name, unit, gone, limits }, place) => {
      if (gone) return;
      shown[device] ??= {};
      shown[device][name] = [this.values[place], this.extremes[2 * place], this.extremes[2 * place + 1], unit, limits, this.alarms[place] ?? 'ok'];
    });
    return shown;
  }
}

function expected(sampler) {
  const shown = {};
  for (const [device, readings] of Object.entries(sampler.latest.snapshot)) {
    for (const [name, value] of Object.entries(readings)) {
      const state = typeof value === 'string';
      const range = state ? undefined : sampler.extremes(device, name);
      shown[device] ??= {};
      shown[device][name] = [
        state ? value === 'Yes' : value, range?.min ?? null, range?.max ?? null, state ? '' : sampler.unitOf(device, name),
        state ? null : sampler.limitsOf(device, name), sampler.alarmOf(device, name),
      ];
    }
  }
  return shown;
}

test('a reader of every update, and one that skips some, both show the latest snapshot; readings come and go, limits change, alarms start and end', () => {
  const fan = { label: 'Fan CPU', value: 900 };
  const temperature = { label: 'CPU Temperature', value: 45 };
  const devices = [
    { name: 'Board', readings: [temperature, { label: 'AC connected', unit: 'Yes/No' }, fan] },
    { name: 'GPU', readings: [{ label: 'GPU Power', value: 80 }] },
  ];
  // The fan under its minimum throughout; the GPU over its maximum, then critical.
  const limits = { Board: { 'Fan CPU': { min: 1000 }, 'CPU Temperature': { max: 80, crit: 100 } }, GPU: { 'GPU Power': { max: 60 } } };
  const sampler = new MovingSampler(devices, { limits });
  const board = new Board(sampler);
  const everyOne = new Reader();
  const skipping = new Reader();
  for (let walk = 0; walk < 12; walk++) {
    // The fan goes at the fourth walk and comes back at the eighth; a device appears at the sixth.
    if (walk === 4) devices[0].readings.pop();
    if (walk === 6) devices.push({ name: 'Memory', readings: [{ label: 'Memory Used', value: 1024 }] });
    if (walk === 8) devices[0].readings.push(fan);
    // Hotter from the fifth walk; new limits at the seventh, which the layout carries.
    if (walk === 5) temperature.value = 95;
    if (walk === 7) limits.GPU['GPU Power'] = { max: 60, crit: 70 };
    sampler.walk();
    board.take(sampler.latest);
    everyOne.read(board);
    if (walk % 3 === 0) skipping.read(board);
    assert.deepEqual(everyOne.shown(), expected(sampler), `walk ${walk}`);
    if (walk % 3 === 0) assert.deepEqual(skipping.shown(), expected(sampler), `walk ${walk}, skipping`);
  }
});

test('an update carries only what changed to a reader that has the previous snapshot', () => {
  const sampler = new MovingSampler([{ name: 'Board', readings: [{ label: 'CPU Temperature', value: 45 }] }]);
  const board = new Board(sampler);
  sampler.walk();
  board.take(sampler.latest);
  const first = parse(board.messagesFor(-1, null));
  assert.deepEqual(first.map(({ event }) => event), [events.layout, events.update]);
  assert.ok(keys.values in first[1].data && keys.extremes in first[1].data);
  const { sequence } = sampler.latest;
  // The same snapshot again: nothing moved.
  board.take(sampler.latest);
  const same = parse(board.messagesFor(board.layoutId, sequence));
  assert.deepEqual(same, [{ event: events.update, data: { [keys.sequence]: sequence, [keys.time]: sampler.latest.time, [keys.changedValues]: [], [keys.changedExtremes]: [] } }]);
});

test('the page reads the compact history of the charts as the history store decodes it', () => {
  const sampler = new MovingSampler([
    { name: 'Board', readings: [{ label: 'CPU Temperature', value: 45 }, { label: 'Vcore', value: 1.2 }, { label: 'AC connected', unit: 'Yes/No' }] },
  ], { intervalMs: 1000 });
  // Walks a second apart, a silence of a minute and a walk that has no Vcore.
  for (let i = 0; i < 130; i++) sampler.walk();
  sampler.walk(60000);
  const vcore = sampler.devices[0].readings.splice(1, 1)[0];
  sampler.walk();
  sampler.devices[0].readings.splice(1, 0, vcore);
  sampler.walk();
  const to = sampler.latest.time;
  for (const [resolution, from] of [['raw', to - 600000], ['minute', to - 86400000], ['raw', to + 1]]) {
    const encoded = encodeHistory(sampler.history.query({ device: 'Board', from, to: Math.max(from, to), resolution }));
    const decoded = decodeHistory(encoded);
    const read = readHistory(JSON.parse(JSON.stringify(encoded)));
    const plain = (list) => Array.from(list, (value) => (Number.isNaN(value) ? null : value));
    assert.deepEqual(plain(read.times), decoded.times, resolution);
    assert.deepEqual(read.series.map((series) => {
      const out = { device: series.device, reading: series.reading, yesNo: series.yesNo };
      for (const name of ['values', 'min', 'mean', 'max']) if (series[name]) out[name] = plain(series[name]);
      return out;
    }), decoded.series, resolution);
  }
});
