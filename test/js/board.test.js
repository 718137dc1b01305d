'use strict';
// The dashboard's board and its messages (js/dashboard/board.js and
// messages.js), in-process: a reader that decodes them with the keys of
// messages.js, as the page does, stays equal to the sampler's latest
// snapshot, whether it takes every update or skips some; the page reads the
// charts' history as js/history/ decodes it.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Board } = require('../../js/dashboard/board');
const { events, readHistory, updateKeys: keys } = require('../../js/dashboard/messages');
const { decodeHistory, encodeHistory } = require('../../js/history');
const { typicalScenario } = require('./support/machines');
const { MovingSampler } = require('./support/moving-sampler');
const { PageState, parseEvents: parse, shownBy: expected } = require('./support/page-state');

// A page's state from the board's messages for it.
const readFrom = (page, board) => page.read(board.messagesFor(page.layoutId, page.sequence));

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
  const everyOne = new PageState();
  const skipping = new PageState();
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
    readFrom(everyOne, board);
    if (walk % 3 === 0) readFrom(skipping, board);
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

// 200 devices make arrays and a layout long enough to be written in pieces.
test('the messages of a large board are the JSON text JSON.stringify writes', () => {
  const sampler = new MovingSampler(typicalScenario(200).devices);
  const board = new Board(sampler);
  const texts = [];
  for (let walk = 0; walk < 2; walk++) {
    sampler.walk();
    board.take(sampler.latest);
    texts.push(board.messagesFor(-1, null), board.messagesFor(board.layoutId, sampler.latest.sequence - 1));
  }
  const messages = texts.flatMap((text) => text.split('\n\n').filter(Boolean));
  assert.deepEqual(messages.map((message) => message.split('\n')[0]), Array(2).fill(['event: layout', 'event: update', 'event: update']).flat());
  for (const message of messages) {
    const data = message.slice(message.indexOf('\ndata: ') + '\ndata: '.length);
    assert.ok(data.length > 100000, `${data.length} characters`);
    assert.equal(data, JSON.stringify(JSON.parse(data)));
  }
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
