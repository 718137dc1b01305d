// The y scale of a chart and its limit lines, alike on the sparklines and on
// the large chart.
import { display, uPlot } from './shared.js';
import { palette } from './palette.js';
import { formatValue } from './units.js';
import { timeWindow } from './window.js';

// A limit's line: upper limits past max and lower past min are errors.
const limitLevel = { lcrit: 'error', min: 'warning', max: 'warning', crit: 'error', emergency: 'error' };
const upperLimits = new Set(['max', 'crit', 'emergency']);

/**
 * The least span of a chart's y scale: ten steps of the unit's last shown
 * decimal. Values that read the same draw at about one height, and no
 * rounding of the last bit of a float (a minute's mean) can fill the chart.
 */
const leastSpan = (unit) => 10 * 10 ** -(display.decimalsOf(unit) ?? 2);

/** Yes/No readings: No at the bottom, Yes at the top. */
export const yesNoRange = [-0.15, 1.15];

/**
 * The y range of a chart: its values, and the limits they passed (all of
 * them on the large chart), so that a line shows what was crossed.
 */
export function yRange(row, allLimits) {
  return (u, dataMin, dataMax) => {
    if (dataMin === null || dataMax === null || !Number.isFinite(dataMin)) return [0, 1];
    let low = dataMin;
    let high = dataMax;
    for (const [name, limit] of Object.entries(row.limits ?? {})) {
      const passed = upperLimits.has(name) ? dataMax >= limit : dataMin <= limit;
      if (allLimits || passed) {
        low = Math.min(low, limit);
        high = Math.max(high, limit);
      }
    }
    const least = leastSpan(row.unit);
    if (high - low < least) {
      const middle = (low + high) / 2;
      low = middle - least / 2;
      high = middle + least / 2;
    }
    const pad = (high - low) * 0.08;
    return [low - pad, high + pad];
  };
}

/** A chart's scales: x the time window of the range shown, y as yRange (or Yes/No's). */
export function chartScales(row, context, allLimits) {
  return {
    x: { time: false, range: () => { const { from, to } = timeWindow(context.ring, context.range()); return [from, to]; } },
    y: row.yesNo ? { auto: false, range: yesNoRange } : { range: yRange(row, allLimits) },
  };
}

/** The reading's line, stepped for a Yes/No reading. */
export function lineSeries(row) {
  return { stroke: palette.line, width: 1.5, spanGaps: false, ...(row.yesNo ? { paths: uPlot.paths.stepped({ align: 1 }) } : {}) };
}

/** A uPlot draw hook for the limit lines; the chart's element says which it drew (data-limits). */
export function drawLimits(row, labelled) {
  return (u) => {
    const holder = u.root.parentNode;
    const drawn = [];
    const { ctx } = u;
    const { left, width } = u.bbox;
    const ratio = devicePixelRatio;
    ctx.save();
    ctx.lineWidth = Math.max(1, ratio);
    ctx.setLineDash([4 * ratio, 3 * ratio]);
    ctx.font = `${10 * ratio}px sans-serif`;
    ctx.textAlign = 'right';
    for (const [name, limit] of Object.entries(row.limits ?? {})) {
      if (limit < u.scales.y.min || limit > u.scales.y.max) continue;
      const y = Math.round(u.valToPos(limit, 'y', true)) + 0.5;
      ctx.strokeStyle = palette[limitLevel[name]];
      ctx.beginPath();
      ctx.moveTo(left, y);
      ctx.lineTo(left + width, y);
      ctx.stroke();
      if (labelled) {
        ctx.fillStyle = palette[limitLevel[name]];
        ctx.fillText(`${name} ${formatValue(limit, row.unit)}`, left + width - 4 * ratio, y - 3 * ratio);
      }
      drawn.push(name);
    }
    ctx.restore();
    const text = drawn.join(' ');
    if ((holder.dataset.limits ?? '') !== text) holder.dataset.limits = text;
  };
}
