// One device's card: its name and state, its readings grouped by kind, the
// buttons that pin, hide and move it, and the past of its readings, asked
// for while it is on screen.
import { display, messages } from './shared.js';
import { button, element, setText } from './dom.js';
import { clock } from './clock.js';
import { Row } from './rows.js';
import { timeWindow } from './window.js';

const { compareReadings, kindOf } = display;
const { alarmLevels, readHistory } = messages;

export class Card {
  constructor(name, context) {
    this.name = name;
    this.key = name.toLowerCase();
    this.context = context;
    this.rows = new Map();
    this.sorted = [];
    this.gone = false;
    this.rowsOnScreen = 0;
    this.alarmsChanged = false;
    this.history = null; // { range, to } of the last answer, or { range, loading }
    this.groupHeads = [];
    this.axisKey = '';
    this.build();
  }

  build() {
    const { settings } = this.context;
    this.element = element('section', 'card');
    this.element.card = this;
    const head = element('div', 'card-head');
    // A focusable span, not a <button>: some browsers start no drag from a button.
    this.handle = element('span', 'move', '⠿');
    Object.assign(this.handle, { draggable: true, tabIndex: 0, title: `Move ${this.name}: drag, or arrow keys` });
    this.handle.setAttribute('role', 'button');
    this.handle.setAttribute('aria-label', this.handle.title);
    this.pin = button('pin', '☆', `Pin ${this.name} to the top`);
    this.pin.setAttribute('aria-pressed', 'false');
    this.pin.addEventListener('click', () => settings.setPinned(this.name, !settings.isPinned(this.name)));
    const hide = button('hide', '×', `Hide ${this.name}`);
    hide.addEventListener('click', () => settings.hideCard(this.name));
    this.alarmNote = element('span', 'alarm-note');
    this.axis = element('div', 'time-axis');
    this.axisLabels = [element('span'), element('span')];
    this.axis.append(...this.axisLabels);
    // The time axis last, at the right: above the charts.
    head.append(this.handle, element('span', 'card-name', this.name), element('span', 'badge', 'gone'), this.alarmNote, this.pin, hide, this.axis);
    this.body = element('div', 'rows');
    this.noReadings = element('p', 'no-readings', 'no readings');
    this.element.append(head, this.body, this.noReadings);
    this.drawAxis();
  }

  row(name) {
    let row = this.rows.get(name);
    if (row) return row;
    row = new Row(this, name, this.context);
    this.rows.set(name, row);
    this.sorted.push(row);
    this.body.append(row.element);
    this.noReadings.classList.add('hidden');
    return row;
  }

  /** Shows whether the card is pinned. */
  showPinned(pinned) {
    this.element.classList.toggle('pinned', pinned);
    this.pin.setAttribute('aria-pressed', String(pinned));
    setText(this.pin, pinned ? '★' : '☆');
    const label = pinned ? `Unpin ${this.name}` : `Pin ${this.name} to the top`;
    this.pin.setAttribute('aria-label', label);
    this.pin.title = label;
  }

  // Rows by kind, each kind under its name; after the layout changed.
  arrange() {
    this.sorted.sort(compareReadings);
    for (const groupHead of this.groupHeads) groupHead.element.remove();
    this.groupHeads = [];
    let kind = null;
    for (const row of this.sorted) {
      const rowKind = kindOf(row.unit);
      if (rowKind !== kind) {
        kind = rowKind;
        this.groupHeads.push({ element: element('div', 'group-head', kind), rows: [] });
        this.body.append(this.groupHeads[this.groupHeads.length - 1].element);
      }
      this.groupHeads[this.groupHeads.length - 1].rows.push(row);
      this.body.append(row.element);
    }
    this.applyFilter();
  }

  setGone(gone) {
    if (gone === this.gone) return;
    this.gone = gone;
    this.element.classList.toggle('gone', gone);
  }

  /** Shows what the filter matches and the user did not hide; true where the card shows. */
  applyFilter() {
    const { filter, settings } = this.context;
    const cardMatches = filter.matches(this.key);
    let shown = cardMatches;
    for (const groupHead of this.groupHeads) {
      let any = false;
      for (const row of groupHead.rows) {
        const show = (cardMatches || filter.matches(row.key)) && !settings.isReadingHidden(this.name, row.name);
        row.element.classList.toggle('hidden', !show);
        any ||= show;
      }
      groupHead.element.classList.toggle('hidden', !any);
      shown ||= any;
    }
    shown &&= !settings.isCardHidden(this.name);
    this.element.classList.toggle('hidden', !shown);
    return shown;
  }

  rowOnScreen(onScreen) {
    this.rowsOnScreen += onScreen ? 1 : -1;
    if (this.rowsOnScreen > 0) {
      this.context.cardsOnScreen.add(this);
      this.wantHistory();
      this.drawAxis();
    } else this.context.cardsOnScreen.delete(this);
  }

  // The past of the card's readings for the range shown: asked for once,
  // and again once the page's own values no longer reach back to it (while
  // they span the whole range, the past has nothing more to give).
  wantHistory() {
    const { context } = this;
    if (!context.serverHistory || this.rows.size === 0) return;
    const { history } = this;
    const range = context.range();
    const step = context.intervalMs / 1000;
    const oldest = context.ring.oldest();
    const reaches = history && (history.loading || history.to >= oldest - step || oldest <= timeWindow(context.ring, range).from + step);
    if (history && history.range === range.name && reaches) return;
    this.history = { range: range.name, loading: true };
    context.pastQueue.ask(this);
  }

  takeHistory(answer) {
    const range = this.context.range();
    // Nothing to be had (a device the server has no past of): not asked again for this range.
    if (answer === null) {
      this.history = { range: range.name, to: Infinity };
      return;
    }
    const past = readHistory(answer);
    const times = past.times.map((time) => time / 1000);
    this.history = { range: past.range, to: past.to / 1000 };
    for (const series of past.series) {
      const row = this.rows.get(series.reading);
      if (!row) continue;
      row.setPast({ range: past.range, times, yesNo: series.yesNo, values: series.values, min: series.min, max: series.max });
    }
  }

  // The span of the range, then the time of its end, to the minute: redrawn when that moves on.
  drawAxis() {
    const range = this.context.range();
    const { to } = timeWindow(this.context.ring, range);
    const key = `${range.name} ${Math.floor(to / 60)}`;
    if (key === this.axisKey) return;
    this.axisKey = key;
    setText(this.axisLabels[0], `${range.label} ago`);
    setText(this.axisLabels[1], clock(to, false));
  }

  showAlarms() {
    this.alarmsChanged = false;
    let inAlarm = 0;
    let worst = null;
    for (const row of this.rows.values()) {
      const level = alarmLevels[row.alarm];
      if (!level) continue;
      inAlarm++;
      if (worst !== 'error') worst = level;
    }
    setText(this.alarmNote, inAlarm === 0 ? '' : `${inAlarm} ${inAlarm === 1 ? 'alarm' : 'alarms'}`);
    this.alarmNote.className = `alarm-note${worst ? ` ${worst}` : ''}`;
  }
}
