// The CSV file of what the large chart shows.
import { element } from './dom.js';
import { yesNoText } from './units.js';

function csvField(value) {
  const text = value === null || value === undefined ? '' : String(value);
  return /[",\r\n]/.test(text) ? `"${text.split('"').join('""')}"` : text;
}

/** Saves the chart's columns `data` of `row` over `range` as a file. */
export function downloadCsv(row, data, range) {
  const { yesNo } = row;
  const shown = (value) => (value === null ? '' : yesNo ? yesNoText(value) : value);
  const header = data.minute ? ['time', 'device', 'reading', 'min', 'mean', 'max', 'unit'] : ['time', 'device', 'reading', 'value', 'unit'];
  const lines = [header];
  data.times.forEach((time, i) => {
    const at = new Date(Math.round(time * 1000)).toISOString();
    const values = data.minute ? [data.lows[i], data.means[i], data.highs[i]] : [data.values[i]];
    lines.push([at, row.card.name, row.name, ...values.map(shown), yesNo ? '' : row.unit]);
  });
  const text = lines.map((fields) => `${fields.map(csvField).join(',')}\r\n`).join('');
  const link = element('a');
  link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  link.download = `${row.card.name} ${row.name} ${range.name}.csv`.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_');
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
