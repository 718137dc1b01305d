'use strict';
// A real Prometheus scraping three `rigtap serve` processes (three rigs, each
// in its own package folder with a scenario of its own), queried through its
// HTTP API; and the example alerting rules in docs/, checked and unit-tested
// by promtool and loaded into that Prometheus.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { root } = require('../js/support/sandbox');
const { startServe, startPrometheus, request, promtool, sleep, tempDir } = require('./support');

const rulesDir = path.join(root, 'docs', 'prometheus');

function rig({ temperature, fan, name = 'Board' }) {
  return {
    devices: [
      { name, readings: [
        { kind: 1, slot: 0, label: 'CPU Temperature', value: temperature },
        { kind: 3, slot: 1, label: 'CPU', value: fan },
        { kind: 8, slot: 2, label: 'AC connected', value: 1, unit: 'Yes/No' },
      ] },
      { name: 'GPU "0"', readings: [{ kind: 6, slot: 0, label: 'GPU Clock', value: 1800 }] },
    ],
  };
}

const byRig = (result) => Object.fromEntries(result.map(({ metric, value }) => [metric.rig, Number(value[1])]));

test('the example alerting rules pass promtool check rules and promtool test rules', async () => {
  const checked = await promtool(['check', 'rules', path.join(rulesDir, 'rigtap-alerts.yml')]);
  assert.equal(checked.code, 0, checked.stdout + checked.stderr);
  assert.match(checked.stdout, /SUCCESS: 6 rules found/);
  const tested = await promtool(['test', 'rules', path.join(rulesDir, 'rigtap-alerts.test.yml')]);
  assert.equal(tested.code, 0, tested.stdout + tested.stderr);
});

test('the Prometheus configurations of docs/fleet.md pass promtool check config', async (t) => {
  const text = fs.readFileSync(path.join(root, 'docs', 'fleet.md'), 'utf8');
  const configs = [...text.matchAll(/^```yaml\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
  assert.equal(configs.length, 3);
  const dir = tempDir(t, 'rigtap-fleet-doc-');
  for (const [index, config] of configs.entries()) {
    const file = path.join(dir, `config-${index}.yml`);
    fs.writeFileSync(file, config);
    const checked = await promtool(['check', 'config', file]);
    assert.equal(checked.code, 0, `${config}\n${checked.stdout}${checked.stderr}`);
  }
});

test('Prometheus scrapes a fleet of three rigs: series and labels, queries across rigs, a changed scenario, a failing library', async (t) => {
  const rigs = {
    a: await startServe(t, rig({ temperature: 45, fan: 900 })),
    b: await startServe(t, rig({ temperature: 80, fan: 0 })),
    c: await startServe(t, rig({ temperature: 60, fan: 1200 })),
  };
  const addresses = Object.fromEntries(Object.entries(rigs).map(([name, { url }]) => [url.host, { rig: name }]));
  const prometheus = await startPrometheus(t, { rigtap: Object.keys(addresses) }, {
    ruleFiles: [path.join(rulesDir, 'rigtap-alerts.yml')],
    labels: addresses,
  });

  await t.test('the series of one rig, with their labels and values in base units', async () => {
    const [temperature] = await prometheus.until('rigtap_sensor_value{rig="a",sensor="CPU Temperature"}', (result) => result.length === 1);
    assert.deepEqual(temperature.metric, {
      __name__: 'rigtap_sensor_value', job: 'rigtap', instance: rigs.a.url.host, rig: 'a',
      device: 'Board', sensor: 'CPU Temperature', unit: 'celsius',
    });
    assert.equal(temperature.value[1], '45');
    const [clock] = await prometheus.query('rigtap_sensor_value{rig="a",device="GPU \\"0\\""}');
    assert.deepEqual([clock.metric.sensor, clock.metric.unit, clock.value[1]], ['GPU Clock', 'hertz', '1800000000']);
    const [state] = await prometheus.query('rigtap_sensor_state{rig="a"}');
    assert.deepEqual([state.metric.sensor, state.value[1]], ['AC connected', '1']);
    const [fan] = await prometheus.query('rigtap_sensor_value{rig="a",unit="rpm"}');
    assert.deepEqual([fan.metric.sensor, fan.value[1]], ['Fan CPU', '900']);
  });

  await t.test('across the rigs: the hottest temperature of each, and which has a fan at 0 rpm', async () => {
    await prometheus.until('rigtap_up', (result) => result.length === 3);
    assert.deepEqual(byRig(await prometheus.query('max by (rig) (rigtap_sensor_value{unit="celsius"})')), { a: 45, b: 80, c: 60 });
    assert.deepEqual(byRig(await prometheus.query('max by (rig) (rigtap_sensor_value{unit="rpm"} == bool 0)')), { a: 0, b: 1, c: 0 });
    assert.deepEqual(byRig(await prometheus.query('rigtap_up')), { a: 1, b: 1, c: 1 });
  });

  await t.test('the fan rule of the examples picks the stopped fan', async () => {
    const deadline = Date.now() + 20000;
    let alerts = [];
    while (Date.now() < deadline) {
      alerts = JSON.parse((await request(`${prometheus.url}/api/v1/alerts`)).body).data.alerts;
      if (alerts.length > 0) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.deepEqual(alerts.map(({ labels }) => [labels.alertname, labels.rig, labels.sensor]), [['RigtapFanStopped', 'b', 'Fan CPU']]);
  });

  await t.test('a changed scenario: the new value arrives', async () => {
    rigs.a.pkg.setScenario(rig({ temperature: 52, fan: 950 }));
    rigs.a.child.kill('SIGHUP');
    const result = await prometheus.until('rigtap_sensor_value{rig="a",sensor="CPU Temperature"}', (r) => r[0]?.value[1] === '52');
    assert.equal(result.length, 1);
  });

  await t.test('a library that fails: rigtap_up of that rig drops to 0 and its readings go stale, the others stay up', async () => {
    rigs.c.pkg.setScenario({ start: 1 });
    rigs.c.child.kill('SIGHUP');
    await prometheus.until('rigtap_up{rig="c"}', (result) => result[0]?.value[1] === '0');
    await prometheus.until('rigtap_sensor_value{rig="c"}', (result) => result.length === 0);
    assert.deepEqual(byRig(await prometheus.query('rigtap_up')), { a: 1, b: 1, c: 0 });
    const [errors] = await prometheus.query('rigtap_walk_errors_total{rig="c"}');
    assert.ok(Number(errors.value[1]) >= 1);
  });
});

test('a rig whose temperature crosses its critical limit brings RigtapSensorCritical to firing, and it resolves when the value falls back', async (t) => {
  const dir = tempDir(t, 'rigtap-alerting-');
  // The shipped rule waits a minute (promtool test rules checks that); this
  // copy fires at the first evaluation, so that the test waits for nothing.
  const rules = fs.readFileSync(path.join(rulesDir, 'rigtap-alerts.yml'), 'utf8');
  const quick = rules.replace(/(alert: RigtapSensorCritical\n(?:(?! {6}- alert:).*\n)*? {8}for: )1m/, '$10s');
  assert.notEqual(quick, rules);
  fs.writeFileSync(path.join(dir, 'rules.yml'), quick);
  const limitsFile = path.join(dir, 'limits.json');
  fs.writeFileSync(limitsFile, JSON.stringify({ Board: { 'CPU Temperature': { max: 80, crit: 90 } } }));
  const board = (temperature) => ({ devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: temperature }] }] });
  const rig = await startServe(t, board(60), ['--limits', limitsFile, '--interval', '0.2']);
  const prometheus = await startPrometheus(t, { rigtap: [rig.url.host] }, { ruleFiles: [path.join(dir, 'rules.yml')] });
  const [limit] = await prometheus.until('rigtap_sensor_limit{limit="crit"}', (result) => result.length === 1);
  assert.deepEqual([limit.metric.device, limit.metric.sensor, limit.metric.unit, limit.value[1]], ['Board', 'CPU Temperature', 'celsius', '90']);
  const critical = async () => JSON.parse((await request(`${prometheus.url}/api/v1/alerts`)).body).data.alerts
    .filter(({ labels }) => labels.alertname === 'RigtapSensorCritical');
  assert.deepEqual(await critical(), []);

  rig.pkg.setScenario(board(95));
  rig.child.kill('SIGHUP');
  let alerts = [];
  for (let tries = 0; tries < 120 && alerts[0]?.state !== 'firing'; tries++) {
    alerts = await critical();
    await sleep(250);
  }
  assert.equal(alerts.length, 1);
  assert.equal(alerts[0].state, 'firing');
  assert.deepEqual([alerts[0].labels.sensor, alerts[0].labels.severity], ['CPU Temperature', 'critical']);
  assert.equal(alerts[0].annotations.summary, `CPU Temperature of Board on ${rig.url.host} is at 95 °C, past its critical limit`);
  const [state] = await prometheus.until('rigtap_sensor_alarm{state="critical"} == 1', (result) => result.length === 1);
  assert.equal(state.metric.sensor, 'CPU Temperature');

  rig.pkg.setScenario(board(60));
  rig.child.kill('SIGHUP');
  for (let tries = 0; tries < 120 && alerts.length > 0; tries++) {
    await sleep(250);
    alerts = await critical();
  }
  assert.deepEqual(alerts, []);
  await prometheus.until('rigtap_sensor_alarm{state="critical"} == 1', (result) => result.length === 0);
});
