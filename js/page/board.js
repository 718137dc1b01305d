// The cards of the board and what the stream says of them: the layout
// (devices and readings at their places) and each update's values,
// extremes and alarm states.
import { display, messages } from './shared.js';
import { setText } from './dom.js';
import { Card } from './cards.js';
import { cardOrder } from './order.js';

const { updateKeys: keys } = messages;

export function board(context, { onAlarms }) {
  const boardNode = document.getElementById('board');
  const emptyNote = document.getElementById('empty');
  const order = cardOrder(context, boardNode, emptyNote);
  const allRows = [];
  let rowsByIndex = [];

  function card(name) {
    let found = context.cards.get(name);
    if (!found) {
      found = new Card(name, context);
      context.cards.set(name, found);
      order.attach(found);
      boardNode.append(found.element);
      found.applyFilter();
    }
    return found;
  }

  function showEmptyNote() {
    let text = '';
    if (context.cards.size === 0) text = 'No devices reported.';
    else if (!context.filter.empty() && [...context.cards.values()].every((shown) => shown.element.classList.contains('hidden'))) {
      text = `No device or reading matches “${context.filter.text()}”.`;
    }
    setText(emptyNote, text);
    emptyNote.classList.toggle('hidden', text === '');
  }

  function placeReadings(deviceCard, device, rearrange) {
    for (const [index, name, unit, gone, limits = null] of device.readings) {
      const known = deviceCard.rows.has(name);
      const row = deviceCard.row(name);
      if (!known) allRows.push(row);
      if (!known || row.unit !== unit) rearrange.add(deviceCard);
      row.setUnit(unit);
      row.setLimits(limits);
      row.setGone(gone === 1);
      row.element.id = `reading-${index}`;
      rowsByIndex[index] = row;
    }
  }

  function applyLayout(layout) {
    const listed = new Set();
    const rearrange = new Set();
    rowsByIndex = [];
    for (const device of layout.devices) {
      const deviceCard = card(device.name);
      deviceCard.setGone(device.gone);
      listed.add(deviceCard);
      placeReadings(deviceCard, device, rearrange);
    }
    // What an earlier run of the server reported and this one does not.
    const inLayout = new Set(rowsByIndex);
    const left = [];
    for (const row of allRows) {
      if (inLayout.has(row)) continue;
      row.setGone(true);
      if (row.setAlarm('ok')) left.push(row);
    }
    for (const found of context.cards.values()) if (!listed.has(found)) found.setGone(true);
    for (const found of rearrange) found.arrange();
    order.arrange();
    showEmptyNote();
    if (left.length > 0) onAlarms([], true);
  }

  function applyValues(update) {
    const values = update[keys.values];
    const changed = update[keys.changedValues];
    if (values) values.forEach((value, place) => rowsByIndex[place]?.setValue(value));
    else for (let i = 0; i < changed.length; i += 2) rowsByIndex[changed[i]]?.setValue(changed[i + 1]);
    const extremes = update[keys.extremes];
    const changedExtremes = update[keys.changedExtremes];
    if (extremes) {
      for (let place = 0; place < extremes.length / 2; place++) rowsByIndex[place]?.setExtremes(extremes[2 * place], extremes[2 * place + 1]);
    } else {
      for (let i = 0; i < changedExtremes.length; i += 3) rowsByIndex[changedExtremes[i]]?.setExtremes(changedExtremes[i + 1], changedExtremes[i + 2]);
    }
  }

  // The rows whose state changed, with the state they left. A whole
  // snapshot lists the rows in alarm: every other row is 'ok'.
  function applyAlarms(update) {
    const whole = Boolean(update[keys.extremes]);
    const list = (whole ? update[keys.alarms] : update[keys.changedAlarms]) ?? [];
    const states = new Map();
    if (whole) for (const row of allRows) if (row.alarm !== 'ok') states.set(row, 'ok');
    for (let i = 0; i < list.length; i += 2) {
      const row = rowsByIndex[list[i]];
      if (row) states.set(row, list[i + 1]);
    }
    const entered = [];
    for (const [row, state] of states) {
      const was = row.alarm;
      if (row.setAlarm(state)) entered.push({ row, was });
    }
    if (entered.length > 0 || whole) onAlarms(entered, whole);
  }

  function refreshShown() {
    for (const row of context.charted) row.refreshChart();
    for (const shown of context.cardsOnScreen) {
      shown.wantHistory();
      shown.drawAxis();
    }
  }

  function applyUpdate(update) {
    applyValues(update);
    applyAlarms(update);
    context.ring.push(update[keys.time] / 1000);
    refreshShown();
  }

  return {
    applyLayout,
    applyUpdate,
    refreshShown,
    showEmptyNote,
    arrange: order.arrange,
    rows: () => allRows,
    /** After a change of what is hidden or filtered. */
    applyFilter() {
      for (const found of context.cards.values()) found.applyFilter();
      showEmptyNote();
    },
    compareRows: (a, b) => display.compareNames(a.card.name, b.card.name) || display.compareReadings(a, b),
  };
}
