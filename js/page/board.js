// The cards of the board and what the stream says of them: the layout
// (devices and readings at their places) and each update's values,
// extremes and alarm states.
import { messages } from './shared.js';
import { setText } from './dom.js';
import { Card } from './cards.js';
import { CardOrder } from './order.js';

const { updateKeys: keys } = messages;
// Off-screen rows written per update, the oldest first: a fixed share, so
// that an update costs about the same on a board of any size.
const staleRowsPerUpdate = 128;

export class Board {
  constructor(context, { onAlarms }) {
    this.context = context;
    this.onAlarms = onAlarms;
    this.boardNode = document.getElementById('board');
    this.emptyNote = document.getElementById('empty');
    this.order = new CardOrder(context, this.boardNode, this.emptyNote);
    this.rowsByIndex = [];
  }

  card(name) {
    const { cards } = this.context;
    let found = cards.get(name);
    if (!found) {
      found = new Card(name, this.context);
      cards.set(name, found);
      this.order.attach(found);
      this.boardNode.append(found.element);
      found.applyFilter();
    }
    return found;
  }

  showEmptyNote() {
    const { cards, filter } = this.context;
    let text = '';
    if (cards.size === 0) text = 'No devices reported.';
    else if (!filter.empty() && [...cards.values()].every((shown) => shown.element.classList.contains('hidden'))) {
      text = `No device or reading matches “${filter.text()}”.`;
    }
    setText(this.emptyNote, text);
    this.emptyNote.classList.toggle('hidden', text === '');
  }

  placeReadings(deviceCard, device, rearrange) {
    for (const [index, name, unit, gone, limits = null] of device.readings) {
      const known = deviceCard.rows.has(name);
      const row = deviceCard.row(name);
      if (!known || row.unit !== unit) rearrange.add(deviceCard);
      row.setUnit(unit);
      row.setLimits(limits);
      row.setGone(gone === 1);
      row.element.id = `reading-${index}`;
      this.rowsByIndex[index] = row;
    }
  }

  applyLayout(layout) {
    const listed = new Set();
    const rearrange = new Set();
    this.rowsByIndex = [];
    for (const device of layout.devices) {
      const deviceCard = this.card(device.name);
      deviceCard.setGone(device.gone);
      listed.add(deviceCard);
      this.placeReadings(deviceCard, device, rearrange);
    }
    // What an earlier run of the server reported and this one does not.
    const inLayout = new Set(this.rowsByIndex);
    let left = false;
    for (const row of this.context.ring.rows) {
      if (inLayout.has(row)) continue;
      row.setGone(true);
      left = row.setAlarm('ok') || left;
    }
    for (const found of this.context.cards.values()) if (!listed.has(found)) found.setGone(true);
    for (const found of rearrange) found.arrange();
    this.order.arrange();
    this.showEmptyNote();
    if (left) this.onAlarms([]);
  }

  applyValues(update) {
    const rows = this.rowsByIndex;
    const values = update[keys.values];
    const changed = update[keys.changedValues];
    if (values) values.forEach((value, place) => rows[place]?.setValue(value));
    else for (let i = 0; i < changed.length; i += 2) rows[changed[i]]?.setValue(changed[i + 1]);
    const extremes = update[keys.extremes];
    const changedExtremes = update[keys.changedExtremes];
    if (extremes) {
      for (let place = 0; place < extremes.length / 2; place++) rows[place]?.setExtremes(extremes[2 * place], extremes[2 * place + 1]);
    } else {
      for (let i = 0; i < changedExtremes.length; i += 3) rows[changedExtremes[i]]?.setExtremes(changedExtremes[i + 1], changedExtremes[i + 2]);
    }
  }

  // The rows whose state changed, with the state they left. A whole
  // snapshot lists the rows in alarm: every other row is 'ok'.
  applyAlarms(update) {
    const whole = Boolean(update[keys.extremes]);
    const list = (whole ? update[keys.alarms] : update[keys.changedAlarms]) ?? [];
    const states = new Map();
    if (whole) for (const row of this.context.ring.rows) if (row.alarm !== 'ok') states.set(row, 'ok');
    for (let i = 0; i < list.length; i += 2) {
      const row = this.rowsByIndex[list[i]];
      if (row) states.set(row, list[i + 1]);
    }
    const changed = [];
    for (const [row, state] of states) {
      const was = row.alarm;
      if (row.setAlarm(state)) changed.push({ row, was });
    }
    if (changed.length > 0 || whole) this.onAlarms(changed);
  }

  refreshShown() {
    for (const row of this.context.charted) row.refreshChart();
    for (const shown of this.context.cardsOnScreen) {
      shown.wantHistory();
      shown.drawAxis();
    }
  }

  // Rows off screen that changed: all of them after a whole snapshot (a
  // page that opened or fell behind), else a share, the oldest first.
  catchUp(whole) {
    const { stale } = this.context;
    let left = whole ? stale.size : staleRowsPerUpdate;
    for (const row of stale) {
      if (left-- === 0) break;
      row.render();
    }
  }

  applyUpdate(update) {
    this.applyValues(update);
    this.applyAlarms(update);
    this.context.ring.push(update[keys.time] / 1000);
    this.refreshShown();
    this.catchUp(Boolean(update[keys.extremes]));
  }

  arrange() {
    this.order.arrange();
  }

  /** Every row the page has made (each keeps a lane of the live ring). */
  rows() {
    return [...this.context.ring.rows];
  }

  /** After a change of what is hidden or filtered. */
  applyFilter() {
    for (const found of this.context.cards.values()) found.applyFilter();
    this.showEmptyNote();
  }
}
