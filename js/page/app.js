'use strict';
// The dashboard page: one card per device, one row per reading, kept up to
// date from the server's event stream. Names come from the monitoring library
// and are shown as text only (textContent), never parsed as markup.
(() => {
  const windowSeconds = 600;
  const board = document.getElementById('board');
  const emptyNote = document.getElementById('empty');
  const filterBox = document.getElementById('filter');
  const connection = document.getElementById('connection');
  const updated = document.getElementById('updated');
  // Shared with the server: js/display.js and js/dashboard/messages.js.
  const { compareNames, formatNumber } = window.rigtapDisplay;
  const { events, updateKeys: keys } = window.rigtapMessages;

  let intervalMs = 1000;
  let heartbeatMs = 10000;
  let query = '';
  // Sample times (seconds) in a ring shared by every row's history.
  let capacity = 0;
  let times = new Float64Array(0);
  let head = 0;
  let count = 0;
  let latestTime = 0;

  const cards = new Map();
  const sortedCards = [];
  const allRows = [];
  let rowsByIndex = [];
  const chartedRows = new Set();
  // What the page costs per update, for the benchmark.
  const stats = { updates: 0, sequence: -1, totalMs: 0, lastMs: 0, maxMs: 0 };
  window.rigtapDashboard = stats;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function resizeHistory(newCapacity) {
    capacity = newCapacity;
    times = new Float64Array(capacity);
    head = 0;
    count = 0;
    for (const row of allRows) row.history = new Float32Array(capacity).fill(NaN);
  }

  // The times of the last `count` samples, oldest first.
  function timeSeries() {
    const xs = new Array(count);
    const start = (head - count + capacity) % capacity;
    for (let i = 0; i < count; i++) xs[i] = times[(start + i) % capacity];
    return xs;
  }

  // A chart spans what the page has seen, up to the last 10 minutes.
  function oldestTime() {
    return count > 1 ? times[(head - count + capacity) % capacity] : latestTime - 1;
  }

  const chartWidth = 120;
  const chartPoints = 2 * chartWidth;
  const chartOptions = {
    width: chartWidth,
    height: 32,
    pxAlign: false,
    cursor: { show: false },
    select: { show: false },
    legend: { show: false },
    scales: {
      x: { time: false, range: () => [Math.max(oldestTime(), latestTime - windowSeconds), latestTime] },
      y: { auto: true },
    },
    axes: [{ show: false }, { show: false }],
    series: [{}, { stroke: '#2563eb', width: 1.5, spanGaps: false }],
  };

  // Yes/No as 1/0 on a fixed scale.
  const stateChartOptions = {
    ...chartOptions,
    scales: { ...chartOptions.scales, y: { auto: false, range: [-0.15, 1.15] } },
    series: [{}, { ...chartOptions.series[1], paths: window.uPlot?.paths.stepped({ align: 1 }) }],
  };

  // Cards and rows in name order, "Core 2" before "Core 10".
  function insertSorted(list, item, parent) {
    let at = list.length;
    while (at > 0 && compareNames(list[at - 1].name, item.name) > 0) at--;
    parent.insertBefore(item.element, list[at]?.element ?? null);
    list.splice(at, 0, item);
  }

  class Row {
    constructor(card, name) {
      this.card = card;
      this.name = name;
      this.key = name.toLowerCase();
      this.unit = '';
      this.value = null;
      this.min = null;
      this.max = null;
      this.gone = false;
      this.onScreen = false;
      this.stale = false;
      this.history = new Float32Array(capacity).fill(NaN);
      this.chart = null;
      this.element = element('div', 'row');
      const label = element('div', 'reading-name', name);
      this.badge = element('span', 'badge', 'gone');
      label.append(this.badge);
      this.reading = element('div', 'reading');
      this.valueNode = element('span', 'value', '–');
      this.unitNode = element('span', 'unit');
      this.reading.append(this.valueNode, this.unitNode);
      this.range = element('div', 'range');
      this.chartNode = element('div', 'chart');
      this.element.append(label, this.reading, this.chartNode, this.range);
      this.element.row = this;
      visibility.observe(this.element);
    }

    setUnit(unit) {
      this.unit = unit;
      this.changed();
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

    // Rows off screen only take note; they are drawn when they come into view.
    changed() {
      if (this.onScreen) this.render();
      else this.stale = true;
    }

    render() {
      this.stale = false;
      const { value } = this;
      const isState = typeof value === 'boolean';
      if (isState) {
        const mark = value ? 'mark on' : 'mark off';
        if (this.valueNode.className !== mark) this.valueNode.className = mark;
        setText(this.valueNode, value ? 'on' : 'off');
      } else {
        if (this.valueNode.className !== 'value') this.valueNode.className = 'value';
        setText(this.valueNode, formatNumber(value));
      }
      setText(this.unitNode, isState ? '' : this.unit);
      const { min, max } = this;
      setText(this.range, min === null && max === null ? '' : `min ${formatNumber(min)} · max ${formatNumber(max)}`);
    }

    setOnScreen(onScreen) {
      this.onScreen = onScreen;
      if (onScreen && this.stale) this.render();
      this.showChart(onScreen);
    }

    sample() {
      const { value } = this;
      if (this.gone || value === null) return NaN;
      return typeof value === 'boolean' ? Number(value) : value;
    }

    // More points than the chart has pixels are drawn as the lowest and the
    // highest of each stretch, so that no peak is lost.
    series(xs) {
      const { history } = this;
      const start = (head - count + capacity) % capacity;
      if (count <= chartPoints) {
        const values = new Array(count);
        for (let i = 0; i < count; i++) {
          const y = history[(start + i) % capacity];
          values[i] = Number.isNaN(y) ? null : y;
        }
        return [xs, values];
      }
      const times = [];
      const values = [];
      const stretches = chartPoints / 2;
      for (let stretch = 0, i = 0; stretch < stretches; stretch++) {
        const from = i;
        const to = Math.floor(((stretch + 1) * count) / stretches);
        let low = -1;
        let high = -1;
        let lowest = Infinity;
        let highest = -Infinity;
        for (; i < to; i++) {
          const y = history[(start + i) % capacity];
          if (y < lowest) {
            lowest = y;
            low = i;
          }
          if (y > highest) {
            highest = y;
            high = i;
          }
        }
        if (low < 0) {
          times.push(xs[from]);
          values.push(null);
        } else if (low === high) {
          times.push(xs[low]);
          values.push(lowest);
        } else if (low < high) {
          times.push(xs[low], xs[high]);
          values.push(lowest, highest);
        } else {
          times.push(xs[high], xs[low]);
          values.push(highest, lowest);
        }
      }
      return [times, values];
    }

    showChart(shown) {
      if (shown && !this.chart && window.uPlot) {
        const options = typeof this.value === 'boolean' ? stateChartOptions : chartOptions;
        this.chart = new window.uPlot(options, this.series(timeSeries()), this.chartNode);
        chartedRows.add(this);
      } else if (!shown && this.chart) {
        this.chart.destroy();
        this.chart = null;
        chartedRows.delete(this);
      }
    }

    matches() {
      return query === '' || this.card.key.includes(query) || this.key.includes(query);
    }
  }

  class Card {
    constructor(name) {
      this.name = name;
      this.key = name.toLowerCase();
      this.rows = new Map();
      this.sorted = [];
      this.gone = false;
      this.element = element('section', 'card');
      const head = element('div', 'card-head');
      head.append(element('span', 'card-name', name), element('span', 'badge', 'gone'));
      this.body = element('div', 'rows');
      this.noReadings = element('p', 'no-readings', 'no readings');
      this.element.append(head, this.body, this.noReadings);
    }

    row(name) {
      let row = this.rows.get(name);
      if (row) return row;
      row = new Row(this, name);
      this.rows.set(name, row);
      allRows.push(row);
      insertSorted(this.sorted, row, this.body);
      this.noReadings.classList.add('hidden');
      row.element.classList.toggle('hidden', !row.matches());
      return row;
    }

    setGone(gone) {
      if (gone === this.gone) return;
      this.gone = gone;
      this.element.classList.toggle('gone', gone);
    }

    applyFilter() {
      let shown = query === '' || this.key.includes(query);
      for (const row of this.sorted) {
        const match = row.matches();
        row.element.classList.toggle('hidden', !match);
        shown ||= match;
      }
      this.element.classList.toggle('hidden', !shown);
    }
  }

  function card(name) {
    let found = cards.get(name);
    if (!found) {
      found = new Card(name);
      cards.set(name, found);
      insertSorted(sortedCards, found, board);
      found.applyFilter();
    }
    return found;
  }

  // Only rows on screen (or nearly) are drawn and have charts: a board of
  // thousands of readings draws a few dozen.
  const visibility = new IntersectionObserver((entries) => {
    for (const entry of entries) entry.target.row.setOnScreen(entry.isIntersecting);
  }, { rootMargin: '200px 0px' });

  function applyLayout(layout) {
    const listed = new Set();
    rowsByIndex = [];
    for (const device of layout.devices) {
      const deviceCard = card(device.name);
      deviceCard.setGone(device.gone);
      listed.add(deviceCard);
      for (const [index, name, unit, gone] of device.readings) {
        const row = deviceCard.row(name);
        row.setUnit(unit);
        row.setGone(gone === 1);
        rowsByIndex[index] = row;
      }
    }
    // What an earlier run of the server reported and this one does not.
    const inLayout = new Set(rowsByIndex);
    for (const row of allRows) if (!inLayout.has(row)) row.setGone(true);
    for (const found of cards.values()) if (!listed.has(found)) found.setGone(true);
    emptyNote.textContent = 'No devices reported.';
    emptyNote.classList.toggle('hidden', cards.size > 0);
  }

  function applyUpdate(update) {
    const started = performance.now();
    // Values and extremes: all of them, or those that changed.
    const values = update[keys.values];
    const changedValues = update[keys.changedValues];
    const extremes = update[keys.extremes];
    const changedExtremes = update[keys.changedExtremes];
    const time = update[keys.time];
    if (values) values.forEach((value, place) => rowsByIndex[place]?.setValue(value));
    else for (let i = 0; i < changedValues.length; i += 2) rowsByIndex[changedValues[i]]?.setValue(changedValues[i + 1]);
    if (extremes) {
      for (let place = 0; place < extremes.length / 2; place++) {
        rowsByIndex[place]?.setExtremes(extremes[2 * place], extremes[2 * place + 1]);
      }
    } else {
      for (let i = 0; i < changedExtremes.length; i += 3) {
        rowsByIndex[changedExtremes[i]]?.setExtremes(changedExtremes[i + 1], changedExtremes[i + 2]);
      }
    }

    latestTime = time / 1000;
    times[head] = latestTime;
    for (const row of allRows) row.history[head] = row.sample();
    head = (head + 1) % capacity;
    count = Math.min(count + 1, capacity);
    if (chartedRows.size > 0) {
      const xs = timeSeries();
      for (const row of chartedRows) row.chart.setData(row.series(xs));
    }
    updated.textContent = new Date(time).toLocaleTimeString();

    const spent = performance.now() - started;
    stats.updates++;
    stats.sequence = update[keys.sequence];
    stats.totalMs += spent;
    stats.lastMs = spent;
    stats.maxMs = Math.max(stats.maxMs, spent);
  }

  filterBox.addEventListener('input', () => {
    query = filterBox.value.trim().toLowerCase();
    for (const found of cards.values()) found.applyFilter();
  });

  // The connection: the browser retries a dropped stream by itself; a stream
  // that the browser gave up on, or that went silent, is opened anew.
  let source = null;
  let lastHeard = 0;
  let reconnectTimer = null;

  function setState(state, text) {
    connection.dataset.state = state;
    connection.textContent = text;
    document.body.classList.toggle('offline', state === 'disconnected');
  }

  function heard() {
    lastHeard = performance.now();
  }

  function connect() {
    reconnectTimer = null;
    // An attempt that hears nothing counts as silent too: its request may sit
    // on a kept-alive connection that went silent with the stream.
    heard();
    source = new EventSource('events');
    source.addEventListener(events.hello, (event) => {
      heard();
      const hello = JSON.parse(event.data);
      intervalMs = hello.intervalMs;
      heartbeatMs = hello.heartbeatMs;
      const wanted = Math.ceil((windowSeconds * 1000) / intervalMs) + 1;
      if (wanted !== capacity) resizeHistory(wanted);
      setState('live', 'live');
    });
    source.addEventListener(events.layout, (event) => {
      heard();
      applyLayout(JSON.parse(event.data));
    });
    source.addEventListener(events.update, (event) => {
      heard();
      if (connection.dataset.state !== 'live') setState('live', 'live');
      applyUpdate(JSON.parse(event.data));
    });
    source.addEventListener(events.health, (event) => {
      heard();
      const health = JSON.parse(event.data);
      if (!health.up) setState('stale', `library not answering: ${health.error}`);
    });
    source.addEventListener(events.ping, heard);
    source.addEventListener('error', () => {
      setState('disconnected', 'disconnected, reconnecting…');
      if (source.readyState === EventSource.CLOSED) reconnectSoon();
    });
  }

  function reconnectSoon() {
    if (source) source.close();
    if (!reconnectTimer) reconnectTimer = setTimeout(connect, 1000);
  }

  setInterval(() => {
    const silentFor = performance.now() - lastHeard;
    if (silentFor > 2 * heartbeatMs + intervalMs) {
      if (connection.dataset.state !== 'disconnected') setState('disconnected', 'disconnected, reconnecting…');
      reconnectSoon();
    }
  }, 1000);

  connect();
})();
