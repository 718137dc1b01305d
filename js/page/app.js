'use strict';
// The dashboard page: one card per device, one row per reading, kept up to
// date from the server's event stream, each row's chart filled from the
// server's history of its device when the card comes into view. Names come
// from the monitoring library and are shown as text only (textContent),
// never parsed as markup.
(() => {
  // What the page keeps of the stream itself: every snapshot of the last 10 minutes.
  const liveSeconds = 600;
  const board = document.getElementById('board');
  const emptyNote = document.getElementById('empty');
  const filterBox = document.getElementById('filter');
  const connection = document.getElementById('connection');
  const updated = document.getElementById('updated');
  const alarmBox = document.getElementById('alarms');
  const alarmCount = document.getElementById('alarm-count');
  const alarmList = document.getElementById('alarm-list');
  const large = document.getElementById('large');
  // Shared with the server: js/display.js and js/dashboard/messages.js.
  const { compareNames, compareReadings, formatNumber, kindOf } = window.rigtapDisplay;
  const { alarmLevels, capHeader, chartHistory, events, readHistory, updateKeys: keys } = window.rigtapMessages;

  let intervalMs = 1000;
  let heartbeatMs = 10000;
  let serverHistory = false;
  let query = '';
  // The range chosen last, kept over a reload.
  const rangeKey = 'rigtap.range';
  let range = chartHistory.ranges.find((choice) => choice.name === localStorage.getItem(rangeKey)) ?? chartHistory.ranges[0];
  // Sample times (seconds) in a ring shared by every row's live values.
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
  const cardsOnScreen = new Set();
  const rowsInAlarm = new Set();
  // What the page costs per update, for the benchmark; what its charts hold, for the tests.
  const stats = {
    updates: 0, sequence: -1, totalMs: 0, lastMs: 0, maxMs: 0, historyDrawnAt: null,
    chartOf: (device, reading) => cards.get(device)?.rows.get(reading)?.chartState() ?? null,
    largeChart: () => largeChart.state(),
  };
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

  // Formats made once: making one costs more than a frame's worth of others.
  const withSeconds = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  const toMinutes = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  const clock = (seconds, seconded = true) => (seconded ? withSeconds : toMinutes).format(seconds * 1000);

  // Colours from the style sheet, which follows prefers-color-scheme.
  let palette = {};
  function readPalette() {
    const style = getComputedStyle(document.documentElement);
    const read = (name) => style.getPropertyValue(name).trim();
    palette = { line: read('--accent'), warning: read('--warn'), error: read('--bad'), grid: read('--line'), text: read('--muted'), band: read('--band') };
  }
  readPalette();

  function resizeLive(newCapacity) {
    capacity = newCapacity;
    times = new Float64Array(capacity);
    head = 0;
    count = 0;
    for (const row of allRows) row.live = new Float32Array(capacity).fill(NaN);
  }

  const ringStart = () => (head - count + capacity) % capacity;
  const oldestLive = () => (count > 0 ? times[ringStart()] : Infinity);
  // The oldest point of the server's past that the page got for the range.
  let oldestPast = Infinity;

  // Every chart spans the range, or less where nothing older is known, so
  // that a young server's charts are not a dot at the right.
  function windowStart() {
    const start = Math.max(latestTime - range.ms / 1000, Math.min(oldestLive(), oldestPast));
    return start < latestTime ? start : latestTime - 1;
  }

  // A limit's line: upper limits past max and lower past min are errors.
  const limitLevel = { lcrit: 'error', min: 'warning', max: 'warning', crit: 'error', emergency: 'error' };
  const upperLimits = new Set(['max', 'crit', 'emergency']);

  // The y range of a chart: its values, and the limits they passed (all of
  // them on the large chart), so that a line shows what was crossed.
  function yRange(row, allLimits) {
    return (u, dataMin, dataMax) => {
      let low = dataMin;
      let high = dataMax;
      if (low === null || high === null || !Number.isFinite(low)) return [0, 1];
      for (const [name, limit] of Object.entries(row.limits ?? {})) {
        const passed = upperLimits.has(name) ? dataMax >= limit : dataMin <= limit;
        if (allLimits || passed) {
          low = Math.min(low, limit);
          high = Math.max(high, limit);
        }
      }
      const pad = high > low ? (high - low) * 0.08 : Math.max(Math.abs(high) * 0.02, 0.5);
      return [low - pad, high + pad];
    };
  }

  // Limit lines, drawn over the plot; the chart's element says which it drew.
  function drawLimits(row, labelled) {
    return (u) => {
      const drawn = [];
      if (!row.limits) {
        if (u.root.parentNode.dataset.limits) u.root.parentNode.dataset.limits = '';
        return;
      }
      const { ctx } = u;
      const { left, width } = u.bbox;
      const [low, high] = [u.scales.y.min, u.scales.y.max];
      ctx.save();
      ctx.lineWidth = Math.max(1, devicePixelRatio);
      ctx.setLineDash([4 * devicePixelRatio, 3 * devicePixelRatio]);
      ctx.font = `${10 * devicePixelRatio}px sans-serif`;
      for (const [name, limit] of Object.entries(row.limits ?? {})) {
        if (limit < low || limit > high) continue;
        const y = Math.round(u.valToPos(limit, 'y', true)) + 0.5;
        ctx.strokeStyle = palette[limitLevel[name]];
        ctx.beginPath();
        ctx.moveTo(left, y);
        ctx.lineTo(left + width, y);
        ctx.stroke();
        if (labelled) {
          ctx.fillStyle = palette[limitLevel[name]];
          ctx.textAlign = 'right';
          ctx.fillText(`${name} ${formatNumber(limit, row.unit)}`, left + width - 4 * devicePixelRatio, y - 3 * devicePixelRatio);
        }
        drawn.push(name);
      }
      ctx.restore();
      const text = drawn.join(' ');
      if (u.root.parentNode.dataset.limits !== text) u.root.parentNode.dataset.limits = text;
    };
  }

  const chartWidth = 120;
  const chartPoints = 2 * chartWidth;

  function smallChartOptions(row) {
    const isState = typeof row.value === 'boolean';
    return {
      width: chartWidth,
      height: 32,
      pxAlign: false,
      cursor: { x: true, y: false, points: { show: false }, drag: { x: false, y: false } },
      select: { show: false },
      legend: { show: false },
      scales: {
        x: { time: false, range: () => [windowStart(), latestTime] },
        y: isState ? { auto: false, range: [-0.15, 1.15] } : { range: yRange(row, false) },
      },
      axes: [{ show: false }, { show: false }],
      series: [{}, {
        stroke: palette.line, width: 1.5, spanGaps: false, points: { show: false }, ...(isState ? { paths: window.uPlot.paths.stepped({ align: 1 }) } : {}),
      }],
      hooks: {
        draw: [drawLimits(row, false)],
        setCursor: [(u) => row.showReadout(u.cursor.idx === null || u.cursor.idx === undefined ? null : u.cursor.idx)],
      },
    };
  }

  // Cards in name order, rows by kind and then name.
  function insertSorted(list, item, parent, compare) {
    let at = list.length;
    while (at > 0 && compare(list[at - 1], item) > 0) at--;
    parent.insertBefore(item.element, list[at]?.element ?? null);
    list.splice(at, 0, item);
  }
  const byName = (a, b) => compareNames(a.name, b.name);

  // A row's points in the chart's time window: the server's past up to where
  // the page's own values begin, then those. Points are indices 0..n-1 of
  // time(i), low(i), high(i) (a minute has both, a walk one value).
  function pointsOf(row) {
    const from = windowStart();
    const { past } = row;
    const liveFrom = oldestLive();
    let pastFirst = 0;
    let pastEnd = 0;
    if (past && past.range === range.name) {
      pastEnd = past.times.length;
      while (pastEnd > 0 && past.times[pastEnd - 1] >= liveFrom) pastEnd--;
      let low = 0;
      let high = pastEnd;
      while (low < high) {
        const mid = (low + high) >> 1;
        if (past.times[mid] < from) low = mid + 1;
        else high = mid;
      }
      pastFirst = low;
    }
    const start = ringStart();
    let liveFirst = 0;
    for (let end = count; liveFirst < end;) {
      const mid = (liveFirst + end) >> 1;
      if (times[(start + mid) % capacity] < from) liveFirst = mid + 1;
      else end = mid;
    }
    const pastCount = pastEnd - pastFirst;
    const { live } = row;
    const pastLow = past?.min ?? past?.values;
    const pastHigh = past?.max ?? past?.values;
    return {
      length: pastCount + count - liveFirst,
      time: (i) => (i < pastCount ? past.times[pastFirst + i] : times[(start + liveFirst + i - pastCount) % capacity]),
      low: (i) => (i < pastCount ? pastLow[pastFirst + i] : live[(start + liveFirst + i - pastCount) % capacity]),
      high: (i) => (i < pastCount ? pastHigh[pastFirst + i] : live[(start + liveFirst + i - pastCount) % capacity]),
    };
  }

  // More points than the chart has pixels are drawn as the lowest and the
  // highest of each stretch, so that no peak is lost.
  function chartSeries(points) {
    const xs = [];
    const ys = [];
    const n = points.length;
    const value = (y) => (Number.isNaN(y) ? null : y);
    if (n <= chartPoints) {
      for (let i = 0; i < n; i++) {
        xs.push(points.time(i));
        ys.push(value(points.low(i) === points.high(i) ? points.low(i) : (points.low(i) + points.high(i)) / 2));
      }
      return [xs, ys];
    }
    const stretches = chartPoints / 2;
    for (let stretch = 0, i = 0; stretch < stretches; stretch++) {
      const from = i;
      const to = Math.floor(((stretch + 1) * n) / stretches);
      let low = -1;
      let high = -1;
      let lowest = Infinity;
      let highest = -Infinity;
      for (; i < to; i++) {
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
    return [xs, ys];
  }

  class Row {
    constructor(card, name) {
      this.card = card;
      this.name = name;
      this.key = name.toLowerCase();
      this.unit = '';
      this.limits = null;
      this.alarm = 'ok';
      this.value = null;
      this.min = null;
      this.max = null;
      this.gone = false;
      this.onScreen = false;
      this.stale = false;
      this.readout = false;
      this.live = new Float32Array(capacity).fill(NaN);
      this.past = null;
      this.chart = null;
      this.element = element('div', 'row');
      const label = element('div', 'reading-name', name);
      this.badge = element('span', 'badge', 'gone');
      this.alarmBadge = element('span', 'alarm-badge');
      label.append(this.badge, this.alarmBadge);
      this.reading = element('div', 'reading');
      this.valueNode = element('span', 'value', '–');
      this.unitNode = element('span', 'unit');
      this.reading.append(this.valueNode, this.unitNode);
      this.range = element('div', 'range');
      this.chartNode = element('div', 'chart');
      this.chartNode.title = 'Open the chart';
      this.chartNode.addEventListener('click', () => largeChart.open(this));
      this.element.append(label, this.reading, this.chartNode, this.range);
      this.element.row = this;
      visibility.observe(this.element);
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

    setAlarm(state) {
      if (state === this.alarm) return;
      this.alarm = state;
      const level = alarmLevels[state];
      this.element.classList.toggle('warning', level === 'warning');
      this.element.classList.toggle('error', level === 'error');
      setText(this.alarmBadge, level ? state : '');
      if (level) rowsInAlarm.add(this);
      else rowsInAlarm.delete(this);
      this.card.alarmsChanged = true;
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
        setText(this.valueNode, formatNumber(value, this.unit));
      }
      setText(this.unitNode, isState ? '' : this.unit);
      if (!this.readout) this.showExtremes();
    }

    showExtremes() {
      const { min, max, unit } = this;
      setText(this.range, min === null && max === null ? '' : `min ${formatNumber(min, unit)} · max ${formatNumber(max, unit)}`);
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

    setOnScreen(onScreen) {
      this.onScreen = onScreen;
      if (onScreen && this.stale) this.render();
      this.showChart(onScreen);
      this.card.rowOnScreen(onScreen);
    }

    sample() {
      const { value } = this;
      if (this.gone || value === null) return NaN;
      return typeof value === 'boolean' ? Number(value) : value;
    }

    setPast(past) {
      this.past = past;
      this.chart?.setData(chartSeries(pointsOf(this)));
    }

    showChart(shown) {
      if (shown && !this.chart && window.uPlot) {
        this.chart = new window.uPlot(smallChartOptions(this), chartSeries(pointsOf(this)), this.chartNode);
        chartedRows.add(this);
      } else if (!shown && this.chart) {
        this.chart.destroy();
        this.chart = null;
        this.readout = false;
        chartedRows.delete(this);
      }
    }

    chartState() {
      if (!this.chart) return null;
      const { min, max } = this.chart.scales.x;
      return {
        data: this.chart.data.map((list) => [...list]), from: min, to: max, limits: this.chartNode.dataset.limits ?? '', stroke: this.chart.series[1].stroke(),
      };
    }

    matches() {
      return query === '' || this.card.key.includes(query) || this.key.includes(query);
    }
  }

  const readingText = (value, row) => {
    if (value === null || value === undefined) return 'n/a';
    if (typeof row.value === 'boolean') return value >= 0.5 ? 'on' : 'off';
    return `${formatNumber(value, row.unit)}${row.unit ? ` ${row.unit}` : ''}`;
  };

  class Card {
    constructor(name) {
      this.name = name;
      this.key = name.toLowerCase();
      this.rows = new Map();
      this.sorted = [];
      this.gone = false;
      this.rowsOnScreen = 0;
      this.alarmsChanged = false;
      this.history = null; // { range, to } of the last answer, or { range, loading }
      this.groupHeads = [];
      this.axisKey = '';
      this.element = element('section', 'card');
      const head = element('div', 'card-head');
      this.alarmNote = element('span', 'alarm-note');
      this.axis = element('div', 'time-axis');
      this.axisLabels = [element('span'), element('span'), element('span')];
      this.axis.append(...this.axisLabels);
      head.append(element('span', 'card-name', name), element('span', 'badge', 'gone'), this.alarmNote, this.axis);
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
      this.sorted.push(row);
      this.body.append(row.element);
      this.noReadings.classList.add('hidden');
      return row;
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
          const groupHead = { element: element('div', 'group-head', kind), rows: [] };
          this.groupHeads.push(groupHead);
          this.body.append(groupHead.element);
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

    applyFilter() {
      const cardMatches = query === '' || this.key.includes(query);
      let shown = cardMatches;
      for (const groupHead of this.groupHeads) {
        let any = false;
        for (const row of groupHead.rows) {
          const match = cardMatches || row.matches();
          row.element.classList.toggle('hidden', !match);
          any ||= match;
        }
        groupHead.element.classList.toggle('hidden', !any);
        shown ||= any;
      }
      this.element.classList.toggle('hidden', !shown);
      return shown;
    }

    rowOnScreen(onScreen) {
      this.rowsOnScreen += onScreen ? 1 : -1;
      if (this.rowsOnScreen > 0) {
        cardsOnScreen.add(this);
        this.wantHistory();
        this.drawAxis();
      } else cardsOnScreen.delete(this);
    }

    // The past of the card's readings for the range shown: asked for once,
    // and again once the page's own values no longer reach back to it.
    wantHistory() {
      if (!serverHistory || this.rows.size === 0) return;
      const { history } = this;
      if (history && history.range === range.name && (history.loading || history.to >= oldestLive() - intervalMs / 1000)) return;
      this.history = { range: range.name, loading: true };
      historyQueue.ask(this);
    }

    takeHistory(answer) {
      // Nothing to be had (a device the server has no past of): not asked again for this range.
      if (answer === null) {
        this.history = { range: range.name, to: Infinity };
        return;
      }
      const past = readHistory(answer);
      const seconds = past.times.map((time) => time / 1000);
      this.history = { range: past.range, to: past.to / 1000 };
      if (seconds.length > 0 && past.range === range.name) oldestPast = Math.min(oldestPast, seconds[0]);
      for (const series of past.series) {
        const row = this.rows.get(series.reading);
        if (!row) continue;
        row.setPast({ range: past.range, times: seconds, values: series.values, min: series.min, max: series.max, mean: series.mean });
      }
    }

    // Labels to the minute: redrawn when one of them moves on.
    drawAxis() {
      const from = windowStart();
      const key = `${Math.floor(from / 60)} ${Math.floor(latestTime / 60)}`;
      if (key === this.axisKey) return;
      this.axisKey = key;
      const labels = [clock(from, false), clock((from + latestTime) / 2, false), clock(latestTime, false)];
      labels.forEach((text, i) => setText(this.axisLabels[i], latestTime > 0 ? text : ''));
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

  // History answers come one device at a time, a few at once.
  const historyQueue = (() => {
    const waiting = [];
    let running = 0;
    const next = () => {
      while (running < 2 && waiting.length > 0) {
        const card = waiting.shift();
        const asked = range.name;
        running++;
        fetch(`${chartHistory.path}?${new URLSearchParams({ range: asked, device: card.name })}`, { cache: 'no-store' })
          .then((res) => (res.ok ? res.json() : null))
          .catch(() => null)
          .then((answer) => {
            running--;
            if (asked === range.name) {
              card.takeHistory(answer);
              // When the cards in view first all have their past, at the frame that shows it.
              const complete = [...cardsOnScreen].every((shown) => shown.history && !shown.history.loading);
              if (complete && stats.historyDrawnAt === null) requestAnimationFrame(() => { stats.historyDrawnAt ??= performance.now(); });
            } else if (card.history?.range === asked) card.history = null;
            next();
          });
      }
    };
    return {
      ask(card) {
        if (!waiting.includes(card)) waiting.push(card);
        next();
      },
    };
  })();

  function card(name) {
    let found = cards.get(name);
    if (!found) {
      found = new Card(name);
      cards.set(name, found);
      insertSorted(sortedCards, found, board, byName);
      found.applyFilter();
    }
    return found;
  }

  // Only rows on screen (or nearly) are drawn and have charts: a board of
  // thousands of readings draws a few dozen.
  const visibility = new IntersectionObserver((entries) => {
    for (const entry of entries) entry.target.row.setOnScreen(entry.isIntersecting);
  }, { rootMargin: '200px 0px' });

  function showEmptyNote() {
    let text = '';
    if (cards.size === 0) text = 'No devices reported.';
    else if (query !== '' && sortedCards.every((shown) => shown.element.classList.contains('hidden'))) {
      text = `No device or reading matches “${filterBox.value.trim()}”.`;
    }
    setText(emptyNote, text);
    emptyNote.classList.toggle('hidden', text === '');
  }

  function applyLayout(layout) {
    const listed = new Set();
    const rearrange = new Set();
    rowsByIndex = [];
    for (const device of layout.devices) {
      const deviceCard = card(device.name);
      deviceCard.setGone(device.gone);
      listed.add(deviceCard);
      for (const [index, name, unit, gone, limits = null] of device.readings) {
        const known = deviceCard.rows.has(name);
        const row = deviceCard.row(name);
        if (!known || row.unit !== unit) rearrange.add(deviceCard);
        row.setUnit(unit);
        row.setLimits(limits);
        row.setGone(gone === 1);
        row.element.id = `reading-${index}`;
        rowsByIndex[index] = row;
      }
    }
    // What an earlier run of the server reported and this one does not.
    const inLayout = new Set(rowsByIndex);
    for (const row of allRows) {
      if (!inLayout.has(row)) {
        row.setGone(true);
        row.setAlarm('ok');
      }
    }
    for (const found of cards.values()) if (!listed.has(found)) found.setGone(true);
    for (const found of rearrange) found.arrange();
    showEmptyNote();
  }

  function showAlarmSummary() {
    const rows = [...rowsInAlarm].sort((a, b) => compareNames(a.card.name, b.card.name) || compareReadings(a, b));
    alarmBox.classList.toggle('hidden', rows.length === 0);
    const worst = rows.some((row) => alarmLevels[row.alarm] === 'error') ? 'error' : 'warning';
    alarmCount.className = worst;
    setText(alarmCount, `${rows.length} in alarm`);
    alarmList.replaceChildren(...rows.map((row) => {
      const item = element('li');
      const link = element('a', alarmLevels[row.alarm], `${row.card.name} · ${row.name}: ${row.alarm}`);
      link.href = `#${row.element.id}`;
      item.append(link);
      return item;
    }));
    if (rows.length === 0) alarmList.classList.add('hidden');
  }

  function applyAlarms(list, whole) {
    if (whole) for (const row of [...rowsInAlarm]) row.setAlarm('ok');
    for (let i = 0; i < list.length; i += 2) rowsByIndex[list[i]]?.setAlarm(list[i + 1]);
    if (whole || list.length > 0) {
      for (const found of cards.values()) if (found.alarmsChanged) found.showAlarms();
      showAlarmSummary();
    }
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
    applyAlarms((extremes ? update[keys.alarms] : update[keys.changedAlarms]) ?? [], Boolean(extremes));

    latestTime = time / 1000;
    times[head] = latestTime;
    for (const row of allRows) row.live[head] = row.sample();
    head = (head + 1) % capacity;
    count = Math.min(count + 1, capacity);
    for (const row of chartedRows) row.chart.setData(chartSeries(pointsOf(row)));
    for (const shown of cardsOnScreen) {
      shown.wantHistory();
      shown.drawAxis();
    }
    largeChart.take(latestTime);
    updated.textContent = clock(latestTime);

    const spent = performance.now() - started;
    stats.updates++;
    stats.sequence = update[keys.sequence];
    stats.totalMs += spent;
    stats.lastMs = spent;
    stats.maxMs = Math.max(stats.maxMs, spent);
  }

  // The chart of one reading, opened large: its own copy of the reading's
  // past at full resolution, the page's values added as they come.
  const largeChart = (() => {
    const title = document.getElementById('large-title');
    const readout = document.getElementById('readout');
    const place = document.getElementById('large-chart');
    let row = null;
    let chart = null;
    let data = null; // { minute, times: [], values: [] } or minute: means, lows, highs
    let asked = 0;

    const width = () => Math.max(200, Math.min(960, window.innerWidth - 48));
    const height = () => Math.max(160, Math.min(320, window.innerHeight - 220));

    function columns() {
      return data.minute ? [data.times, data.means, data.lows, data.highs] : [data.times, data.values];
    }

    function showReadout(u) {
      const index = u.cursor.idx;
      if (index === null || index === undefined || !data) {
        readout.textContent = '\u00a0';
        return;
      }
      const at = new Date(data.times[index] * 1000).toLocaleString();
      const text = data.minute
        ? `minute from ${at}: mean ${readingText(data.means[index], row)}, min ${readingText(data.lows[index], row)}, max ${readingText(data.highs[index], row)}`
        : `${at}: ${readingText(data.values[index], row)}`;
      readout.textContent = text;
    }

    function build() {
      chart?.destroy();
      const isState = typeof row.value === 'boolean';
      const series = [{}, { label: row.name, stroke: palette.line, width: 1.5, spanGaps: false, ...(isState ? { paths: window.uPlot.paths.stepped({ align: 1 }) } : {}) }];
      if (data.minute) series.push({ label: 'min', stroke: palette.band, width: 1, spanGaps: false }, { label: 'max', stroke: palette.band, width: 1, spanGaps: false });
      const axis = { stroke: palette.text, grid: { stroke: palette.grid, width: 1 }, ticks: { stroke: palette.grid } };
      chart = new window.uPlot({
        width: width(),
        height: height(),
        cursor: { drag: { x: false, y: false } },
        select: { show: false },
        legend: { show: false },
        scales: {
          x: { time: true, range: () => [windowStart(), latestTime] },
          y: isState ? { auto: false, range: [-0.15, 1.15] } : { range: yRange(row, true) },
        },
        axes: [axis, { ...axis, size: 56, values: (u, splits) => splits.map((value) => formatNumber(value, row.unit)) }],
        series,
        bands: data.minute ? [{ series: [3, 2], fill: palette.band }] : [],
        hooks: { draw: [drawLimits(row, true)], setCursor: [showReadout] },
      }, columns(), place);
    }

    // The reading's past from the server; from the page's own values where there is none.
    async function load() {
      const mine = ++asked;
      let answer = null;
      if (serverHistory) {
        const params = new URLSearchParams({ range: range.name, device: row.card.name, reading: row.name });
        answer = await fetch(`${chartHistory.path}?${params}`, { cache: 'no-store' }).then((res) => (res.ok ? res.json() : null)).catch(() => null);
      }
      if (mine !== asked || row === null) return null;
      if (answer) {
        const past = readHistory(answer);
        const [series] = past.series;
        const list = (column) => Array.from(column ?? [], (value) => (Number.isNaN(value) ? null : value));
        data = { minute: past.resolution === 'minute', from: past.from, times: Array.from(past.times, (time) => time / 1000) };
        if (data.minute) Object.assign(data, { means: list(series?.mean), lows: list(series?.min), highs: list(series?.max) });
        else data.values = list(series?.values);
      } else {
        const points = pointsOf(row);
        data = { minute: false, times: [], values: [] };
        for (let i = 0; i < points.length; i++) {
          data.times.push(points.time(i));
          data.values.push(Number.isNaN(points.low(i)) ? null : points.low(i));
        }
      }
      build();
      return answer;
    }

    function csvField(value) {
      const text = value === null || value === undefined ? '' : String(value);
      return /[",\r\n]/.test(text) ? `"${text.split('"').join('""')}"` : text;
    }

    // What the chart shows, fetched afresh so that chart and file agree.
    async function download() {
      if (!row) return;
      await load();
      const yesNo = typeof row.value === 'boolean';
      const shown = (value) => (value === null ? '' : yesNo ? (value >= 0.5 ? 'Yes' : 'No') : value);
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

    document.getElementById('large-csv').addEventListener('click', download);
    document.getElementById('large-close').addEventListener('click', () => large.close());
    large.addEventListener('close', () => {
      chart?.destroy();
      chart = null;
      row = null;
      data = null;
    });
    window.addEventListener('resize', () => chart?.setSize({ width: width(), height: height() }));

    return {
      open(opened) {
        row = opened;
        title.textContent = `${row.card.name} · ${row.name}`;
        readout.textContent = '\u00a0';
        if (!large.open) large.showModal();
        return load();
      },
      reload: () => (row ? load() : null),
      rebuild: () => row && data && build(),
      // A new value of the reading, at the end of what the chart shows.
      take(time) {
        if (!chart || !data || data.times.length > 0 && time <= data.times[data.times.length - 1]) return;
        const value = row.gone || row.value === null ? null : Number(row.value);
        data.times.push(time);
        if (data.minute) [data.means, data.lows, data.highs].forEach((list) => list.push(value));
        else data.values.push(value);
        chart.setData(columns());
      },
      state: () => (chart ? {
        data: columns().map((list) => [...list]), minute: data.minute, limits: place.dataset.limits ?? '', readout: readout.textContent, cursor: chart.cursor.idx,
      } : null),
    };
  })();

  // The ranges, in the header and on the large chart.
  const rangeButtons = [];
  for (const group of document.querySelectorAll('.ranges')) {
    for (const choice of chartHistory.ranges) {
      const button = element('button', '', choice.label);
      button.type = 'button';
      button.dataset.range = choice.name;
      button.setAttribute('aria-pressed', String(choice === range));
      button.addEventListener('click', () => setRange(choice));
      group.append(button);
      rangeButtons.push(button);
    }
  }

  function setRange(choice) {
    if (choice === range) return;
    range = choice;
    oldestPast = Infinity;
    localStorage.setItem(rangeKey, range.name);
    for (const button of rangeButtons) button.setAttribute('aria-pressed', String(button.dataset.range === range.name));
    for (const row of chartedRows) row.chart.setData(chartSeries(pointsOf(row)));
    for (const shown of cardsOnScreen) {
      shown.wantHistory();
      shown.drawAxis();
    }
    largeChart.reload();
  }

  alarmCount.addEventListener('click', () => {
    const open = alarmList.classList.toggle('hidden') === false;
    alarmCount.setAttribute('aria-expanded', String(open));
  });
  alarmList.addEventListener('click', (event) => {
    if (event.target.closest('a')) {
      alarmList.classList.add('hidden');
      alarmCount.setAttribute('aria-expanded', 'false');
    }
  });

  // Colours follow the system's scheme, also when it changes.
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    readPalette();
    for (const row of [...chartedRows]) {
      row.showChart(false);
      row.showChart(true);
    }
    largeChart.rebuild();
  });

  filterBox.addEventListener('input', () => {
    query = filterBox.value.trim().toLowerCase();
    for (const found of cards.values()) found.applyFilter();
    showEmptyNote();
  });

  // The connection: the browser retries a dropped stream by itself; a stream
  // that the browser gave up on, or that went silent, is opened anew. One
  // refused for the server's cap on viewers says so and tries again later.
  const fullRetryMs = 10000;
  let source = null;
  let lastHeard = 0;
  let reconnectTimer = null;

  function setState(state, text) {
    connection.dataset.state = state;
    connection.textContent = text;
    document.body.classList.toggle('offline', state === 'disconnected' || state === 'full');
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
      serverHistory = hello.history === true;
      const wanted = Math.ceil((liveSeconds * 1000) / intervalMs) + 1;
      if (wanted !== capacity) resizeLive(wanted);
      // Another server's past, or more of it since the page last asked.
      for (const found of cards.values()) found.history = null;
      oldestPast = Infinity;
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
      if (source.readyState !== EventSource.CLOSED) {
        setState('disconnected', 'disconnected, reconnecting…');
        return;
      }
      source.close();
      // A refusal says why only to a request of the page's own.
      fetch('events', { method: 'HEAD', cache: 'no-store' })
        .then((res) => (res.status === 503 && res.headers.has(capHeader) ? Number(res.headers.get(capHeader)) : null), () => null)
        .then((cap) => {
          if (cap === null) {
            setState('disconnected', 'disconnected, reconnecting…');
            reconnectSoon(1000);
            return;
          }
          setState('full', `too many viewers: at most ${cap}`);
          if (cards.size === 0) {
            setText(emptyNote, `This server shows its dashboard to at most ${cap} pages at once, and that many are open. `
              + `This page tries again every ${fullRetryMs / 1000} s.`);
          }
          reconnectSoon(fullRetryMs);
        });
    });
  }

  function reconnectSoon(delayMs) {
    if (source) source.close();
    if (!reconnectTimer) reconnectTimer = setTimeout(connect, delayMs);
  }

  setInterval(() => {
    const silentFor = performance.now() - lastHeard;
    if (connection.dataset.state !== 'full' && silentFor > 2 * heartbeatMs + intervalMs) {
      if (connection.dataset.state !== 'disconnected') setState('disconnected', 'disconnected, reconnecting…');
      reconnectSoon(1000);
    }
  }, 1000);

  connect();
})();
