// The chart of one reading, opened large: its own copy of the reading's past
// at the resolution the server gives, the page's values added as they come;
// the unit on its axis, times in the page's clock.
import { messages, uPlot } from './shared.js';
import { clock, datedClock } from './clock.js';
import { palette } from './palette.js';
import { chartScales, drawLimits, lineSeries } from './scale.js';
import { formatValue, readingText, shownUnit, yesNoText } from './units.js';
import { fetchPast } from './past.js';
import { pointsOf } from './window.js';
import { downloadCsv } from './csv.js';

const { readHistory } = messages;
const day = 86400;

// Axis labels of times: with the day once the chart spans more than one.
function timeLabels(u, splits, axis, space, step) {
  const span = u.scales.x.max - u.scales.x.min;
  return splits.map((at) => (span > day / 2 ? datedClock(at, false) : clock(at, step < 60)));
}

function yAxisOf(row, axis) {
  const unit = row.yesNo ? '' : shownUnit(row.unit);
  const values = row.yesNo
    ? (u, splits) => splits.map((value) => (value === 0 || value === 1 ? yesNoText(value) : ''))
    : (u, splits) => splits.map((value) => formatValue(value, row.unit));
  return {
    ...axis, size: 60, values, label: unit, labelSize: unit ? 18 : 0, ...(row.yesNo ? { splits: () => [0, 1] } : {}),
  };
}

// The columns of a server's answer, null for no value.
function dataOfAnswer(answer) {
  const past = readHistory(answer);
  const [series] = past.series;
  const list = (column) => Array.from(column ?? [], (value) => (Number.isNaN(value) ? null : value));
  const data = { minute: past.resolution === 'minute', times: Array.from(past.times, (time) => time / 1000) };
  if (data.minute) Object.assign(data, { means: list(series?.mean), lows: list(series?.min), highs: list(series?.max) });
  else data.values = list(series?.values);
  return data;
}

// The columns of the page's own values, where the server keeps no past.
function dataOfPoints(points) {
  const data = { minute: false, times: [], values: [] };
  for (let i = 0; i < points.length; i++) {
    data.times.push(points.time(i));
    data.values.push(Number.isNaN(points.low(i)) ? null : points.low(i));
  }
  return data;
}

const width = () => Math.max(200, Math.min(960, window.innerWidth - 48));
const height = () => Math.max(160, Math.min(320, window.innerHeight - 220));

export class LargeChart {
  constructor(context) {
    this.context = context;
    this.dialog = document.getElementById('large');
    this.title = document.getElementById('large-title');
    this.readout = document.getElementById('readout');
    this.place = document.getElementById('large-chart');
    this.row = null;
    this.chart = null;
    this.data = null; // { minute, times, values } or minute: means, lows, highs
    this.asked = 0;
    document.getElementById('large-csv').addEventListener('click', async () => {
      if (!this.row) return;
      // What the chart shows, fetched afresh so that chart and file agree;
      // nothing when the chart closed or its range changed meanwhile.
      const range = context.range();
      if (await this.load()) downloadCsv(this.row, this.data, range);
    });
    document.getElementById('large-close').addEventListener('click', () => this.dialog.close());
    this.dialog.addEventListener('close', () => {
      this.chart?.destroy();
      this.chart = null;
      this.row = null;
      this.data = null;
    });
    window.addEventListener('resize', () => this.chart?.setSize({ width: width(), height: height() }));
  }

  columns() {
    const { data } = this;
    return data.minute ? [data.times, data.means, data.lows, data.highs] : [data.times, data.values];
  }

  showReadout(u) {
    const index = u.cursor.idx;
    const { data, row, readout } = this;
    if (index === null || index === undefined || !data) {
      readout.textContent = '\u00a0';
      return;
    }
    const at = datedClock(data.times[index]);
    readout.textContent = data.minute
      ? `minute from ${at}: mean ${readingText(data.means[index], row)}, min ${readingText(data.lows[index], row)}, max ${readingText(data.highs[index], row)}`
      : `${at}: ${readingText(data.values[index], row)}`;
  }

  options() {
    const { row, data, context } = this;
    const series = [{}, { label: row.name, ...lineSeries(row) }];
    if (data.minute) series.push({ label: 'min', stroke: palette.band, width: 1, spanGaps: false }, { label: 'max', stroke: palette.band, width: 1, spanGaps: false });
    const axis = { stroke: palette.text, grid: { stroke: palette.grid, width: 1 }, ticks: { stroke: palette.grid } };
    return {
      width: width(),
      height: height(),
      cursor: { drag: { x: false, y: false } },
      select: { show: false },
      legend: { show: false },
      scales: chartScales(row, context, true),
      axes: [{ ...axis, values: timeLabels, space: 70 }, yAxisOf(row, axis)],
      series,
      bands: data.minute ? [{ series: [3, 2], fill: palette.band }] : [],
      hooks: { draw: [drawLimits(row, true)], setCursor: [(u) => this.showReadout(u)] },
    };
  }

  build() {
    this.chart?.destroy();
    this.chart = new uPlot(this.options(), this.columns(), this.place);
  }

  // The reading's past from the server; from the page's own values where there is none.
  async load() {
    const mine = ++this.asked;
    const { context } = this;
    const range = context.range();
    const answer = context.serverHistory ? await fetchPast(range, this.row.card.name, this.row.name) : null;
    if (mine !== this.asked || this.row === null) return false;
    this.data = answer ? dataOfAnswer(answer) : dataOfPoints(pointsOf(this.row, context.ring, range));
    this.build();
    return true;
  }

  open(row) {
    this.row = row;
    this.title.textContent = `${row.card.name} · ${row.name}`;
    this.readout.textContent = '\u00a0';
    if (!this.dialog.open) this.dialog.showModal();
    return this.load();
  }

  reload() {
    return this.row ? this.load() : null;
  }

  rebuild() {
    if (this.row && this.data) this.build();
  }

  /** A new value of the reading, at the end of what the chart shows. */
  take(time) {
    const { chart, data, row } = this;
    if (!chart || !data || (data.times.length > 0 && time <= data.times[data.times.length - 1])) return;
    const value = row.gone || row.value === null ? null : Number(row.value);
    data.times.push(time);
    if (data.minute) [data.means, data.lows, data.highs].forEach((list) => list.push(value));
    else data.values.push(value);
    chart.setData(this.columns());
  }

  /** What the chart shows, for the tests. */
  state() {
    const { chart } = this;
    if (!chart) return null;
    const columns = this.columns();
    return {
      data: columns.map((list) => [...list]),
      heights: columns.slice(1).map((list) => list.map((y) => (y === null ? null : chart.valToPos(y, 'y')))),
      minute: this.data.minute,
      limits: this.place.dataset.limits ?? '',
      readout: this.readout.textContent,
      cursor: chart.cursor.idx,
      // What the axes read, as drawn: the times, then the values and the unit.
      axes: chart.axes.map((axis) => ({ label: axis.label ?? '', values: [...(axis._values ?? [])] })),
    };
  }
}
