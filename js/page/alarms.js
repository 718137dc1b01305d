// The readings in alarm: counted and listed in the header, counted in the
// tab's title and icon, so that a page left open in another tab still tells.
import { display, messages } from './shared.js';
import { element, setText } from './dom.js';
import { palette } from './palette.js';

const { alarmLevels } = messages;
const baseTitle = document.title;

// The tab's icon: the count on the colour of the worst state; none when calm.
function iconOf(count, worst) {
  if (count === 0) return 'data:,';
  const size = 32;
  const canvas = element('canvas');
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = palette[worst] || '#d97706';
  ctx.beginPath();
  ctx.arc(size / 2, size / 2, size / 2, 0, 2 * Math.PI);
  ctx.fill();
  ctx.fillStyle = worst === 'warning' ? '#111' : '#fff';
  ctx.font = `bold ${count > 99 ? 13 : 19}px sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(count > 999 ? '999+' : String(count), size / 2, size / 2 + 1);
  return canvas.toDataURL('image/png');
}

const byPlace = (a, b) => display.compareNames(a.card.name, b.card.name) || display.compareReadings(a, b);

export function alarmSummary(context) {
  const box = document.getElementById('alarms');
  const count = document.getElementById('alarm-count');
  const list = document.getElementById('alarm-list');
  const icon = document.querySelector('link[rel="icon"]');
  let shownIcon = '';

  count.addEventListener('click', () => {
    const open = list.classList.toggle('hidden') === false;
    count.setAttribute('aria-expanded', String(open));
  });
  list.addEventListener('click', (event) => {
    if (event.target.closest('a')) {
      list.classList.add('hidden');
      count.setAttribute('aria-expanded', 'false');
    }
  });

  function showTab(rows, worst) {
    document.title = rows.length === 0 ? baseTitle : `(${rows.length}) ${baseTitle}`;
    const key = `${rows.length} ${worst}`;
    if (key === shownIcon) return;
    shownIcon = key;
    icon.href = iconOf(rows.length, worst);
  }

  /** Shows the readings in alarm anew, from every row's state. */
  function show() {
    for (const found of context.cards.values()) if (found.alarmsChanged) found.showAlarms();
    const rows = context.board.rows().filter((row) => alarmLevels[row.alarm] && !row.gone).sort(byPlace);
    box.classList.toggle('hidden', rows.length === 0);
    const worst = rows.some((row) => alarmLevels[row.alarm] === 'error') ? 'error' : 'warning';
    count.className = worst;
    setText(count, `${rows.length} in alarm`);
    list.replaceChildren(...rows.map((row) => {
      const item = element('li');
      const link = element('a', alarmLevels[row.alarm], `${row.card.name} · ${row.name}: ${row.alarm}`);
      link.href = `#${row.element.id}`;
      item.append(link);
      return item;
    }));
    if (rows.length === 0) list.classList.add('hidden');
    showTab(rows, worst);
  }

  return { show };
}
