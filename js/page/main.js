// The dashboard page: one card per device, one row per reading, kept up to
// date from the server's event stream, each row's chart filled from the
// server's history of its device when the card comes into view. This module
// puts the others together.
import { messages } from './shared.js';
import { setText } from './dom.js';
import { clock, datedClock } from './clock.js';
import { readPalette } from './palette.js';
import { showFahrenheit } from './units.js';
import { LiveRing } from './window.js';
import { Board } from './board.js';
import { pastQueue } from './past.js';
import { LargeChart } from './large-chart.js';
import { rangeChoice } from './ranges.js';
import { filterBox } from './filter.js';
import { pageSettings } from './settings.js';
import { settingsPanel } from './settings-panel.js';
import { alarmSummary } from './alarms.js';
import { notices } from './notices.js';
import { StreamClient } from './stream.js';

// What the page keeps of the stream itself: every snapshot of the last 10 minutes.
const liveSeconds = 600;
const connection = document.getElementById('connection');
const updated = document.getElementById('updated');
const emptyNote = document.getElementById('empty');

// What the page's parts share.
const context = {
  ring: new LiveRing(),
  cards: new Map(),
  charted: new Set(),
  cardsOnScreen: new Set(),
  stale: new Set(),
  intervalMs: 1000,
  serverHistory: false,
};

// What the page costs per update, for the benchmark; what it shows, for the tests.
const stats = {
  updates: 0,
  sequence: -1,
  totalMs: 0,
  lastMs: 0,
  maxMs: 0,
  historyDrawnAt: null,
  chartOf: (device, reading) => context.cards.get(device)?.rows.get(reading)?.chartState() ?? null,
  largeChart: () => context.largeChart.state(),
  clock: { time: (seconds) => clock(seconds), dated: (seconds) => datedClock(seconds) },
};
window.rigtapDashboard = stats;
context.stats = stats;
readPalette();

// Only rows on screen (or nearly) have charts: a board of thousands of
// readings draws a few dozen.
context.visibility = new IntersectionObserver((entries) => {
  for (const entry of entries) entry.target.row.setOnScreen(entry.isIntersecting);
}, { rootMargin: '200px 0px' });

context.range = rangeChoice(() => {
  context.board.refreshShown();
  context.largeChart.reload();
});
context.filter = filterBox(() => context.board.applyFilter());

function redrawCharts() {
  for (const row of [...context.charted]) {
    row.showChart(false);
    row.showChart(true);
  }
  context.largeChart.rebuild();
}

const settingsChanged = {
  order: () => context.board.arrange(),
  hidden: () => context.board.applyFilter(),
  units: () => {
    showFahrenheit(context.settings.fahrenheit);
    for (const row of context.board.rows()) row.render();
    redrawCharts();
  },
  notify: () => {},
};
context.settings = pageSettings((what) => {
  settingsChanged[what]();
  panel.show();
});
const panel = settingsPanel(context.settings);
showFahrenheit(context.settings.fahrenheit);
panel.show();

context.pastQueue = pastQueue(context);
context.largeChart = new LargeChart(context);
const summary = alarmSummary(context);
const notifier = notices(context.settings);
context.board = new Board(context, {
  onAlarms: (changed) => {
    summary.show();
    notifier.take(changed);
  },
});

// Colours follow the system's scheme, also when it changes.
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  readPalette();
  redrawCharts();
});

function takeUpdate(update) {
  const started = performance.now();
  context.board.applyUpdate(update);
  context.largeChart.take(context.ring.latestTime);
  setText(updated, clock(context.ring.latestTime));
  const spent = performance.now() - started;
  stats.updates++;
  stats.sequence = update[messages.updateKeys.sequence];
  stats.totalMs += spent;
  stats.lastMs = spent;
  stats.maxMs = Math.max(stats.maxMs, spent);
}

new StreamClient({
  hello(hello) {
    context.intervalMs = hello.intervalMs;
    context.serverHistory = hello.history === true;
    const wanted = Math.ceil((liveSeconds * 1000) / hello.intervalMs) + 1;
    if (wanted !== context.ring.capacity) context.ring.resize(wanted);
    // Another server's past, or more of it since the page last asked.
    for (const found of context.cards.values()) found.history = null;
  },
  layout: (layout) => context.board.applyLayout(layout),
  update: takeUpdate,
  state(name, text) {
    connection.dataset.state = name;
    connection.textContent = text;
    document.body.classList.toggle('offline', name === 'disconnected' || name === 'full');
  },
  full(cap, retrySeconds) {
    if (context.cards.size > 0) return;
    setText(emptyNote, `This server shows its dashboard to at most ${cap} pages at once, and that many are open. `
      + `This page tries again every ${retrySeconds} s.`);
  },
});
