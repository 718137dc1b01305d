'use strict';
// The Grafana dashboard of docs/grafana: its shape as Grafana imports it,
// and every query of its panels and variables evaluated by a real Prometheus
// that scrapes `rigtap serve` over a stand-in chip with a reading of each
// kind (Grafana itself is not at hand: what a panel shows is what its
// query returns).
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { root } = require('../js/support/sandbox');
const { startPrometheus, startServe, request, tempDir } = require('./support');

const dashboard = JSON.parse(fs.readFileSync(path.join(root, 'docs', 'grafana', 'rigtap.json'), 'utf8'));
const input = { type: 'prometheus', uid: '${DS_PROMETHEUS}' };
const panels = dashboard.panels.filter(({ type }) => type !== 'row');

// The Grafana unit for the family a query reads.
const unitOfFamily = [
  [/^rate\(process_cpu_seconds_total/, 'percentunit'], [/^up\b/, 'bool_on_off'],
  [/_celsius\b/, 'celsius'], [/_rpm\b/, 'rpm'], [/_watts\b/, 'watt'], [/_volts\b/, 'volt'], [/_ratio\b/, 'percentunit'],
  [/_hertz\b/, 'hertz'], [/_bytes\b/, 'bytes'], [/_seconds\b/, 's'],
];

test('the dashboard imports with a Prometheus input: every panel has the input as datasource, queries, a place of its own and the unit of its family', () => {
  assert.deepEqual(dashboard.__inputs.map(({ name, type, pluginId }) => [name, type, pluginId]), [['DS_PROMETHEUS', 'datasource', 'prometheus']]);
  assert.ok(dashboard.schemaVersion >= 36, 'a current schema');
  assert.equal(new Set(dashboard.panels.map(({ id }) => id)).size, dashboard.panels.length, 'panel ids unique');
  const variables = Object.fromEntries(dashboard.templating.list.map((variable) => [variable.name, variable]));
  for (const name of ['instance', 'device']) {
    assert.deepEqual(variables[name]?.datasource, input, name);
    assert.match(variables[name].query.query, /^label_values\(/, name);
  }
  const cells = new Map();
  for (const panel of panels) {
    const { title, gridPos } = panel;
    assert.deepEqual(panel.datasource, input, title);
    assert.ok(panel.targets.length > 0, title);
    for (const target of panel.targets) {
      assert.deepEqual(target.datasource, input, title);
      assert.equal(typeof target.expr, 'string', title);
      assert.match(target.expr, /\S/, title);
    }
    for (const key of ['x', 'y', 'w', 'h']) assert.ok(Number.isInteger(gridPos[key]) && gridPos[key] >= 0, `${title} gridPos.${key}`);
    assert.ok(gridPos.w > 0 && gridPos.h > 0 && gridPos.x + gridPos.w <= 24, title);
    for (let x = gridPos.x; x < gridPos.x + gridPos.w; x++) {
      for (let y = gridPos.y; y < gridPos.y + gridPos.h; y++) {
        assert.equal(cells.get(`${x},${y}`), undefined, `${title} overlaps ${cells.get(`${x},${y}`)}`);
        cells.set(`${x},${y}`, title);
      }
    }
    const { unit } = panel.fieldConfig.defaults;
    assert.equal(typeof unit, 'string', title);
    const family = unitOfFamily.find(([pattern]) => pattern.test(panel.targets[0].expr));
    assert.equal(unit, family === undefined ? 'none' : family[1], `${title}: ${panel.targets[0].expr}`);
  }
  assert.deepEqual(panels.map(({ title }) => title).sort(), [
    'Alarms', 'Build', 'Clocks', 'Exporter CPU', 'Exporter memory', 'Fans', 'Loads', 'Power', 'Temperatures', 'Up', 'Voltages', 'Walk duration',
  ]);
});

// A reading of each kind the panels show; the limits file puts one in alarm.
const chip = { devices: [
  { name: 'Board', readings: [
    { kind: 1, slot: 0, label: 'CPU Temperature', value: 42.3 },
    { kind: 2, slot: 1, label: '+12V Voltage', value: 12.1 },
    { kind: 3, slot: 2, label: 'CPU', value: 900 },
    { kind: 5, slot: 3, label: 'CPU Package Power', value: 65.5 },
  ] },
  { name: 'CPU', readings: [
    { kind: 6, slot: 0, label: 'CPU 0 Clock', value: 4200 },
    { kind: 7, slot: 1, label: 'CPU Total Load', value: 12.5 },
  ] },
] };

test('every query of the dashboard returns series from a real Prometheus scraping a rig', async (t) => {
  const dir = tempDir(t, 'rigtap-grafana-');
  const limitsFile = path.join(dir, 'limits.json');
  fs.writeFileSync(limitsFile, JSON.stringify({ Board: { 'CPU Temperature': { max: 40, crit: 90 } } }));
  const rig = await startServe(t, chip, ['--limits', limitsFile]);
  const prometheus = await startPrometheus(t, { rigtap: [rig.url.host] });

  // The variables as Grafana fills them: job from its query, the rig chosen,
  // every device ("All").
  const values = { job: 'rigtap', instance: rig.url.host.replace(/[.]/g, '\\\\.'), device: '.*', __rate_interval: '15s' };
  const substitute = (text) => text.replace(/\$(\w+)/g, (whole, name) => values[name] ?? whole);
  for (const variable of dashboard.templating.list) {
    const [, selector, label] = /^label_values\((.*), (\w+)\)$/.exec(variable.query.query);
    const series = async () => JSON.parse((await request(`${prometheus.url}/api/v1/series?match[]=${encodeURIComponent(substitute(selector))}`)).body).data;
    const found = await prometheus.until(`count(${substitute(selector)})`, (result) => result.length > 0).then(series);
    assert.ok(found.some((labels) => labels[label] !== undefined), `${variable.name}: ${variable.query.query}`);
  }
  for (const panel of panels) {
    for (const { expr } of panel.targets) {
      const result = await prometheus.until(substitute(expr), (found) => found.length > 0);
      assert.ok(result.length > 0, `${panel.title}: ${expr}`);
    }
  }
  const [alarm] = await prometheus.query(substitute(panels.find(({ title }) => title === 'Alarms').targets[0].expr));
  assert.deepEqual([alarm.metric.sensor, alarm.metric.state], ['CPU Temperature', 'high']);
});
