// A row's small chart: the reading over the range, at most two points per
// pixel, with its scale (the highest and lowest value drawn) beside it.
import { uPlot } from './shared.js';
import { setText } from './dom.js';
import { chartScales, drawLimits, lineSeries } from './scale.js';
import { formatValue, yesNoText } from './units.js';
import { pointsOf } from './window.js';

const sparklineWidth = 120;
const chartPoints = 2 * sparklineWidth;

// One stretch of points as its lowest and highest, in the order they came.
function pushStretch(points, from, to, xs, ys) {
  let low = -1;
  let high = -1;
  let lowest = Infinity;
  let highest = -Infinity;
  for (let i = from; i < to; i++) {
    const y = points.low(i);
    const z = points.high(i);
    if (y < lowest) {
      lowest = y;
      low = i;
    }
    if (z > highest) {
      highest = z;
      high = i;
    }
  }
  if (low < 0) {
    xs.push(points.time(from));
    ys.push(null);
  } else if (low === high) {
    xs.push(points.time(low));
    ys.push(lowest);
  } else if (low < high) {
    xs.push(points.time(low), points.time(high));
    ys.push(lowest, highest);
  } else {
    xs.push(points.time(high), points.time(low));
    ys.push(highest, lowest);
  }
}

/**
 * The chart's columns. More points than the chart has pixels are drawn as
 * the lowest and the highest of each stretch, so that no peak is lost.
 */
function chartSeries(points) {
  const xs = [];
  const ys = [];
  const n = points.length;
  if (n <= chartPoints) {
    for (let i = 0; i < n; i++) {
      const low = points.low(i);
      const high = points.high(i);
      const y = low === high ? low : (low + high) / 2;
      xs.push(points.time(i));
      ys.push(Number.isNaN(y) ? null : y);
    }
    return [xs, ys];
  }
  const stretches = chartPoints / 2;
  for (let stretch = 0, i = 0; stretch < stretches; stretch++) {
    const to = Math.floor(((stretch + 1) * n) / stretches);
    pushStretch(points, i, to, xs, ys);
    i = to;
  }
  return [xs, ys];
}

function options(row, context) {
  return {
    width: sparklineWidth,
    height: 32,
    pxAlign: false,
    cursor: { x: true, y: false, points: { show: false }, drag: { x: false, y: false } },
    select: { show: false },
    legend: { show: false },
    scales: chartScales(row, context, false),
    axes: [{ show: false }, { show: false }],
    series: [{}, { ...lineSeries(row), points: { show: false } }],
    hooks: {
      draw: [drawLimits(row, false)],
      setCursor: [(u) => row.showReadout(u.cursor.idx ?? null)],
    },
  };
}

// The scale beside the chart: what its line reaches, top and bottom.
function showScale(row, ys) {
  let low = Infinity;
  let high = -Infinity;
  for (const y of ys) {
    if (y === null) continue;
    if (y < low) low = y;
    if (y > high) high = y;
  }
  const [top, bottom] = row.scaleNodes;
  const text = (value) => (row.yesNo ? yesNoText(value) : formatValue(value, row.unit));
  const any = low <= high;
  setText(top, any ? text(high) : '');
  setText(bottom, any ? text(low) : '');
}

/** A new chart of the row in its chart element. */
export function createSparkline(row, context) {
  const data = chartSeries(pointsOf(row, context.ring, context.range()));
  const chart = new uPlot(options(row, context), data, row.chartNode);
  showScale(row, data[1]);
  return chart;
}

/** Draws the row's chart anew from its points. */
export function refreshSparkline(row, context) {
  const data = chartSeries(pointsOf(row, context.ring, context.range()));
  row.chart.setData(data);
  showScale(row, data[1]);
}
