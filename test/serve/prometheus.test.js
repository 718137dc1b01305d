'use strict';
// A real Prometheus scraping three `rigtap serve` processes (three rigs, each
// in its own package folder with a scenario of its own), queried through its
// HTTP API; the same rig ingested in OpenMetrics and in the text format; and
// the example rules in docs/, checked and unit-tested by promtool and loaded
// into that Prometheus, with the Alertmanager configuration beside them.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { test } = require('node:test');
const { root } = require('../js/support/sandbox');
const { startServe, startPrometheus, request, promtool, tempDir, execFileAsync, until } = require('./support');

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

test('the example rules pass promtool check rules and promtool test rules; the Alertmanager example passes amtool', async () => {
  const checked = await promtool(['check', 'rules', path.join(rulesDir, 'rigtap-alerts.yml')]);
  assert.equal(checked.code, 0, checked.stdout + checked.stderr);
  assert.match(checked.stdout, /SUCCESS: 9 rules found/);
  const tested = await promtool(['test', 'rules', path.join(rulesDir, 'rigtap-alerts.test.yml')]);
  assert.equal(tested.code, 0, tested.stdout + tested.stderr);
  const amtool = await execFileAsync('amtool', ['check-config', path.join(rulesDir, 'alertmanager.yml')]);
  assert.match(amtool.stdout, /SUCCESS/);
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

  await t.test('the series of one rig, with their labels and values in base units, a family per quantity', async () => {
    const [temperature] = await prometheus.until('rigtap_temperature_celsius{rig="a",sensor="CPU Temperature"}', (result) => result.length === 1);
    assert.deepEqual(temperature.metric, {
      __name__: 'rigtap_temperature_celsius', job: 'rigtap', instance: rigs.a.url.host, rig: 'a', device: 'Board', sensor: 'CPU Temperature',
    });
    assert.equal(temperature.value[1], '45');
    const [clock] = await prometheus.query('rigtap_clock_hertz{rig="a",device="GPU \\"0\\""}');
    assert.deepEqual([clock.metric.sensor, clock.value[1]], ['GPU Clock', '1800000000']);
    const [state] = await prometheus.query('rigtap_sensor_state{rig="a"}');
    assert.deepEqual([state.metric.sensor, state.value[1]], ['AC connected', '1']);
    const [fan] = await prometheus.query('rigtap_fan_speed_rpm{rig="a"}');
    assert.deepEqual([fan.metric.sensor, fan.value[1]], ['Fan CPU', '900']);
    // Only temperatures, as a node_exporter user writes it.
    const hot = await prometheus.until('rigtap_temperature_celsius > 50', (result) => result.length === 2);
    assert.deepEqual(hot.map(({ metric }) => [metric.__name__, metric.rig]).sort(), [['rigtap_temperature_celsius', 'b'], ['rigtap_temperature_celsius', 'c']]);
    const [build] = await prometheus.query('rigtap_build_info{rig="a"}');
    assert.deepEqual([build.metric.library, build.metric.node, build.value[1]], ['SensorBridge64.so', process.version, '1']);
    assert.equal((await prometheus.query('process_resident_memory_bytes{rig="a"} > 0')).length, 1);
  });

  await t.test('across the rigs: the hottest temperature of each, which has a fan at 0 rpm, and the recorded hottest', async () => {
    await prometheus.until('rigtap_up', (result) => result.length === 3);
    assert.deepEqual(byRig(await prometheus.query('max by (rig) (rigtap_temperature_celsius)')), { a: 45, b: 80, c: 60 });
    assert.deepEqual(byRig(await prometheus.query('max by (rig) (rigtap_fan_speed_rpm == bool 0)')), { a: 0, b: 1, c: 0 });
    assert.deepEqual(byRig(await prometheus.query('rigtap_up')), { a: 1, b: 1, c: 1 });
    const recorded = await prometheus.until('instance:rigtap_temperature_celsius:max', (result) => result.length === 3);
    assert.deepEqual(recorded.map(({ value }) => Number(value[1])).sort((x, y) => x - y), [45, 60, 80]);
  });

  await t.test('the fan rule of the examples picks the stopped fan', async () => {
    const alerts = await until(async () => {
      const found = JSON.parse((await request(`${prometheus.url}/api/v1/alerts`)).body).data.alerts;
      return found.length > 0 && found;
    }, 'an alert', 30000);
    assert.deepEqual(alerts.map(({ labels }) => [labels.alertname, labels.rig, labels.sensor]), [['RigtapFanStopped', 'b', 'Fan CPU']]);
  });

  await t.test('a changed scenario: the new value arrives', async () => {
    rigs.a.pkg.setScenario(rig({ temperature: 52, fan: 950 }));
    rigs.a.child.kill('SIGHUP');
    const result = await prometheus.until('rigtap_temperature_celsius{rig="a",sensor="CPU Temperature"}', (r) => r[0]?.value[1] === '52');
    assert.equal(result.length, 1);
  });

  await t.test('a library that fails: rigtap_up of that rig drops to 0 and its readings go stale, the others stay up', async () => {
    rigs.c.pkg.setScenario({ start: 1 });
    rigs.c.child.kill('SIGHUP');
    await prometheus.until('rigtap_up{rig="c"}', (result) => result[0]?.value[1] === '0');
    await prometheus.until('{rig="c",sensor!=""}', (result) => result.length === 0);
    assert.deepEqual(byRig(await prometheus.query('rigtap_up')), { a: 1, b: 1, c: 0 });
    const [errors] = await prometheus.query('rigtap_walk_errors_total{rig="c"}');
    assert.ok(Number(errors.value[1]) >= 1);
  });
});

// A proxy for one rig's /metrics that passes each scrape on with `accept` in
// place of the Accept header Prometheus sends (or that one, for null), and
// notes the Content-Type of each answer.
async function scrapeProxy(t, target, accept) {
  const types = new Set();
  const server = http.createServer((req, res) => {
    const headers = { ...req.headers, host: target.host, ...(accept === null ? {} : { accept }) };
    const upstream = http.request(new URL('/metrics', target), { headers, agent: false }, (answer) => {
      types.add(answer.headers['content-type']);
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    upstream.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { host: `127.0.0.1:${server.address().port}`, types };
}

test('Prometheus ingests the same rig in OpenMetrics, which it asks for, and in the text format: the same series and values, counters and info alike', async (t) => {
  const limitsDir = tempDir(t, 'rigtap-formats-');
  const limitsFile = path.join(limitsDir, 'limits.json');
  fs.writeFileSync(limitsFile, JSON.stringify({ Board: { 'CPU Temperature': { max: 80, crit: 90 } } }));
  const served = await startServe(t, rig({ temperature: 42.3, fan: 900 }), ['--limits', limitsFile]);
  const openMetrics = await scrapeProxy(t, served.url, null);
  const text = await scrapeProxy(t, served.url, 'text/plain;version=0.0.4;q=1,*/*;q=0.1');
  const labels = { [openMetrics.host]: { form: 'openmetrics' }, [text.host]: { form: 'text' } };
  const prometheus = await startPrometheus(t, { rigtap: [openMetrics.host, text.host] }, { labels });
  const names = ['rigtap_temperature_celsius', 'rigtap_temperature_limit_celsius', 'rigtap_fan_speed_rpm', 'rigtap_clock_hertz', 'rigtap_sensor_state',
    'rigtap_sensor_alarm', 'rigtap_up', 'rigtap_walks_total', 'rigtap_build_info', 'process_cpu_seconds_total', 'process_start_time_seconds'];
  const byForm = async (name) => {
    const result = await prometheus.until(name, (found) => found.some(({ metric }) => metric.form === 'text') && found.some(({ metric }) => metric.form === 'openmetrics'));
    const of = (form) => result.filter(({ metric }) => metric.form === form).map(({ metric }) => {
      const { instance, form: _form, ...rest } = metric;
      return rest;
    }).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
    return [of('openmetrics'), of('text'), result];
  };
  for (const name of names) {
    const [fromOpenMetrics, fromText] = await byForm(name);
    assert.deepEqual(fromOpenMetrics, fromText, name);
  }
  const [, , temperatures] = await byForm('rigtap_temperature_celsius');
  assert.deepEqual(temperatures.map(({ value }) => value[1]), ['42.3', '42.3']);
  assert.deepEqual(openMetrics.types, new Set(['application/openmetrics-text; version=1.0.0; charset=utf-8']));
  assert.deepEqual(text.types, new Set(['text/plain; version=0.0.4; charset=utf-8']));
  // The unit that OpenMetrics declares reaches Prometheus' metadata.
  const metadata = JSON.parse((await request(`${prometheus.url}/api/v1/targets/metadata?metric=rigtap_temperature_celsius`)).body).data;
  const unitOf = (host) => metadata.find(({ target }) => target.instance === host)?.unit;
  assert.deepEqual([unitOf(openMetrics.host), unitOf(text.host)], ['celsius', '']);
});
