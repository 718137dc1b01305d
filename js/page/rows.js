// One reading of a card: its name, value and unit, its session's extremes,
// its alarm state, and its sparkline while it is on screen (or nearly).
// Every row shows its value and extremes: rows on screen at each update,
// the others a share at a time (context.stale, oldest first: see
// Board.catchUp) and at once when they come into view, since writing
// thousands of rows' text at every update would cost more than the rest of it.
import { messages } from './shared.js';
import { button, element, setText } from './dom.js';
import { clock } from './clock.js';
import { createSparkline, refreshSparkline } from './sparkline.js';
import { formatValue, readingText, shownUnit, yesNoText } from './units.js';

const { alarmLevels } = messages;

export class Row {
  constructor(card, name, context) {
    this.card = card;
    this.name = name;
    this.key = name.toLowerCase();
    this.context = context;
    this.unit = '';
    this.limits = null;
    this.alarm = 'ok';
    this.value = null;
    this.min = null;
    this.max = null;
    this.gone = false;
    this.readout = false;
    this.past = null;
    this.chart = null;
    this.onScreen = false;
    context.ring.track(this);
    this.build();
    context.visibility.observe(this.element);
  }

  build() {
    this.element = element('div', 'row');
    const label = element('div', 'reading-name', this.name);
    this.badge = element('span', 'badge', 'gone');
    this.alarmBadge = element('span', 'alarm-badge');
    const hide = button('row-hide', '×', `Hide ${this.name}`);
    hide.addEventListener('click', () => this.context.settings.hideReading(this.card.name, this.name));
    label.append(this.badge, this.alarmBadge, hide);
    const reading = element('div', 'reading');
    this.valueNode = element('span', 'value', '–');
    this.unitNode = element('span', 'unit');
    reading.append(this.valueNode, this.unitNode);
    this.scaleNodes = [element('span'), element('span')];
    const scale = element('div', 'scale');
    scale.append(...this.scaleNodes);
    this.range = element('div', 'range');
    this.chartNode = element('div', 'chart');
    this.chartNode.title = 'Open the chart';
    this.chartNode.addEventListener('click', () => this.context.largeChart.open(this));
    this.element.append(label, reading, scale, this.chartNode, this.range);
    this.element.row = this;
  }

  /** Yes/No readings come as true and false. */
  get yesNo() {
    return typeof this.value === 'boolean' || this.past?.yesNo === true;
  }

  setUnit(unit) {
    this.unit = unit;
    this.changed();
  }

  setLimits(limits) {
    this.limits = limits;
    this.chart?.redraw();
  }

  setGone(gone) {
    if (gone === this.gone) return;
    this.gone = gone;
    this.element.classList.toggle('gone', gone);
  }

  setValue(value) {
    this.value = value;
    this.changed();
  }

  setExtremes(min, max) {
    this.min = min;
    this.max = max;
    this.changed();
  }

  changed() {
    if (this.onScreen) this.render();
    else this.context.stale.add(this);
  }

  /** Takes the reading's alarm state; true where it changed. */
  setAlarm(state) {
    if (state === this.alarm) return false;
    this.alarm = state;
    const level = alarmLevels[state];
    this.element.classList.toggle('warning', level === 'warning');
    this.element.classList.toggle('error', level === 'error');
    setText(this.alarmBadge, level ? state : '');
    this.card.alarmsChanged = true;
    return true;
  }

  render() {
    this.context.stale.delete(this);
    this.renderValue();
    if (!this.readout) this.showExtremes();
  }

  renderValue() {
    const { value } = this;
    if (typeof value === 'boolean') {
      const mark = value ? 'mark yes' : 'mark no';
      if (this.valueNode.className !== mark) this.valueNode.className = mark;
      setText(this.valueNode, yesNoText(value));
      setText(this.unitNode, '');
      return;
    }
    if (this.valueNode.className !== 'value') this.valueNode.className = 'value';
    setText(this.valueNode, formatValue(value, this.unit));
    setText(this.unitNode, shownUnit(this.unit));
  }

  showExtremes() {
    const { min, max, unit } = this;
    setText(this.range, min === null && max === null ? '' : `min ${formatValue(min, unit)} · max ${formatValue(max, unit)}`);
  }

  // What the cursor is on, in place of the extremes while it is there.
  showReadout(index) {
    this.readout = index !== null && this.chart !== null;
    if (!this.readout) {
      this.showExtremes();
      return;
    }
    const [xs, ys] = this.chart.data;
    setText(this.range, `${readingText(ys[index], this)} at ${clock(xs[index])}`);
  }

  /** The value the page keeps of this snapshot: NaN for none, 1 and 0 for Yes and No. */
  sample() {
    const { value } = this;
    if (this.gone || value === null) return NaN;
    return typeof value === 'boolean' ? Number(value) : value;
  }

  setOnScreen(onScreen) {
    if (onScreen === this.onScreen) return;
    this.onScreen = onScreen;
    if (onScreen && this.context.stale.has(this)) this.render();
    this.showChart(onScreen);
    this.card.rowOnScreen(onScreen);
  }

  setPast(past) {
    this.past = past;
    if (this.chart) refreshSparkline(this, this.context);
  }

  refreshChart() {
    if (this.chart) refreshSparkline(this, this.context);
  }

  showChart(shown) {
    const { charted } = this.context;
    if (shown && !this.chart) {
      this.chart = createSparkline(this, this.context);
      charted.add(this);
    } else if (!shown && this.chart) {
      this.chart.destroy();
      this.chart = null;
      this.readout = false;
      charted.delete(this);
    }
  }

  chartState() {
    if (!this.chart) return null;
    const { min, max } = this.chart.scales.x;
    const [, ys] = this.chart.data;
    return {
      data: this.chart.data.map((list) => [...list]),
      from: min,
      to: max,
      // The height of each point, in CSS pixels from the chart's top.
      heights: ys.map((y) => (y === null ? null : this.chart.valToPos(y, 'y'))),
      scale: this.scaleNodes.map((node) => node.textContent),
      limits: this.chartNode.dataset.limits ?? '',
      stroke: this.chart.series[1].stroke(),
    };
  }
}
