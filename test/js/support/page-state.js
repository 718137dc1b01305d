'use strict';
// What a dashboard page holds, read from the stream's messages with the keys
// of js/dashboard/messages.js as the page reads them: the layout by place,
// values, extremes and alarm states by place; and what a sampler's latest
// snapshot says the page should show.
const assert = require('node:assert/strict');
const { events, updateKeys: keys } = require('../../../js/dashboard/messages');

/** The messages of a stream's text as [{ event, data }]. */
function parseEvents(text) {
  return text.split('\n\n').filter(Boolean).map((message) => {
    const [eventLine, dataLine] = message.split('\n');
    return { event: eventLine.slice('event: '.length), data: JSON.parse(dataLine.slice('data: '.length)) };
  });
}

class PageState {
  layoutId = -1;
  sequence = null;
  places = [];
  values = [];
  extremes = [];
  alarms = [];

  /** Takes a layout or an update message. */
  apply({ event, data }) {
    if (event === events.layout) {
      this.places = [];
      for (const device of data.devices) {
        for (const [place, name, unit, gone, limits = null] of device.readings) this.places[place] = { device: device.name, name, unit, gone: gone === 1, limits };
      }
      this.layoutId = data.id;
      return;
    }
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

  /** Takes every message of a stream's text. */
  read(text) {
    for (const message of parseEvents(text)) this.apply(message);
  }

  /** device -> reading -> value, readings still reported only. */
  valuesByReading() {
    return this.#byReading((place) => this.values[place]);
  }

  /** device -> reading -> [value, min, max, unit, limits, alarm], readings still reported only. */
  shown() {
    return this.#byReading((place, { unit, limits }) => [this.values[place], this.extremes[2 * place], this.extremes[2 * place + 1], unit, limits, this.alarms[place] ?? 'ok']);
  }

  #byReading(of) {
    const shown = {};
    this.places.forEach((entry, place) => {
      if (entry.gone) return;
      shown[entry.device] ??= {};
      shown[entry.device][entry.name] = of(place, entry);
    });
    return shown;
  }
}

/** What a page should show of `sampler`'s latest snapshot, as PageState.shown() gives it. */
function shownBy(sampler) {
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

/** The values of a snapshot as PageState's valuesByReading() gives them. */
function valuesOf(snapshot) {
  const shown = {};
  for (const [device, readings] of Object.entries(snapshot)) {
    for (const [name, value] of Object.entries(readings)) (shown[device] ??= {})[name] = typeof value === 'string' ? value === 'Yes' : value;
  }
  return shown;
}

module.exports = { PageState, parseEvents, shownBy, valuesOf };
