'use strict';
// An alert from a reading to a person's receiver, end to end: a fake hwmon
// chip read by the Linux bridge, `rigtap serve`, a real Prometheus with the
// example rules, a real Alertmanager with the example configuration, and a
// webhook this test listens with, all on loopback.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { test } = require('node:test');
const { root } = require('../js/support/sandbox');
const { startAlertmanager, startPrometheus, startServe, tempDir } = require('./support');

const rulesDir = path.join(root, 'docs', 'prometheus');

// Long enough for a loaded machine; the waits end as soon as the
// notification comes.
const notificationTimeoutMs = 120000;

/**
 * A webhook receiver on a free loopback port: every notification posted to
 * it, and notified(accept) that resolves with the first one (of those come
 * and to come) for which accept holds.
 */
async function webhook(t) {
  const notifications = [];
  const waiting = new Set();
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      res.end();
      const notification = JSON.parse(body);
      notifications.push(notification);
      for (const waiter of waiting) waiter(notification);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  const notified = (accept) => new Promise((resolve, reject) => {
    const found = notifications.find(accept);
    if (found !== undefined) {
      resolve(found);
      return;
    }
    const timer = setTimeout(() => {
      waiting.delete(waiter);
      reject(new Error(`no such notification in ${notificationTimeoutMs} ms; got ${JSON.stringify(notifications)}`));
    }, notificationTimeoutMs);
    const waiter = (notification) => {
      if (!accept(notification)) return;
      clearTimeout(timer);
      waiting.delete(waiter);
      resolve(notification);
    };
    waiting.add(waiter);
  });
  return { url: `http://127.0.0.1:${server.address().port}/rigtap-alerts`, notified, notifications };
}

// A chip file replaced whole, so that no walk reads it half written.
function writeChipFile(file, text) {
  fs.writeFileSync(`${file}.new`, `${text}\n`);
  fs.renameSync(`${file}.new`, file);
}

test('a temperature over its critical limit reaches a webhook through Alertmanager with a readable summary, and resolves when it falls back', { skip: process.platform !== 'linux' && 'the fake chip is read by the Linux bridge' }, async (t) => {
  const machine = tempDir(t, 'rigtap-machine-');
  const chip = path.join(machine, 'sys', 'class', 'hwmon', 'hwmon0');
  fs.mkdirSync(chip, { recursive: true });
  for (const [file, text] of Object.entries({ name: 'testchip', temp1_label: 'Board', temp1_input: '60000', temp1_crit: '100000' })) {
    writeChipFile(path.join(chip, file), text);
  }

  // The shipped rules and Alertmanager configuration, with the waits cut
  // short (promtool test rules checks the rules' own) and the receiver's
  // address this test's.
  const dir = tempDir(t, 'rigtap-alerting-');
  const rules = fs.readFileSync(path.join(rulesDir, 'rigtap-alerts.yml'), 'utf8');
  const quick = rules.replace(/^( +for: )\S+$/gm, '$10s');
  assert.notEqual(quick, rules);
  fs.writeFileSync(path.join(dir, 'rules.yml'), quick);
  const hook = await webhook(t);
  const config = fs.readFileSync(path.join(rulesDir, 'alertmanager.yml'), 'utf8')
    .replace(/url: '[^']*'/, `url: '${hook.url}'`)
    .replace(/^( +group_(wait|interval): )\S+$/gm, '$11s');
  assert.match(config, new RegExp(hook.url));
  const alertmanager = await startAlertmanager(t, config);

  const rig = await startServe(t, {}, ['--interval', '0.2'], {
    libraries: { appLibrary: null, packageLibrary: 'bridge' },
    env: { SENSORBRIDGE_ROOT: machine },
  });
  const prometheus = await startPrometheus(t, { rigtap: [rig.url.host] }, {
    ruleFiles: [path.join(dir, 'rules.yml')],
    alertmanagers: [alertmanager.host],
  });
  const [limit] = await prometheus.until('rigtap_temperature_limit_celsius{limit="crit"}', (result) => result.length === 1);
  assert.deepEqual([limit.metric.device, limit.metric.sensor, limit.value[1]], ['testchip-virtual-0', 'Board', '100']);

  const ofAlert = (status) => (notification) => notification.alerts.some((alert) => alert.labels.alertname === 'RigtapTemperatureCritical' && alert.status === status);
  writeChipFile(path.join(chip, 'temp1_input'), '101000');
  const firing = await hook.notified(ofAlert('firing'));
  const [alert] = firing.alerts;
  assert.equal(firing.status, 'firing');
  assert.deepEqual(firing.alerts.map(({ labels }) => labels.alertname), ['RigtapTemperatureCritical'], 'that alert alone');
  assert.deepEqual([alert.labels.device, alert.labels.sensor, alert.labels.severity, alert.labels.instance], ['testchip-virtual-0', 'Board', 'critical', rig.url.host]);
  assert.equal(alert.annotations.summary, 'Board on testchip-virtual-0 is 101 °C, over its critical 100 °C');

  writeChipFile(path.join(chip, 'temp1_input'), '60000');
  const resolved = await hook.notified(ofAlert('resolved'));
  assert.equal(resolved.status, 'resolved');
  assert.deepEqual(resolved.alerts.map(({ labels }) => [labels.device, labels.sensor]), [['testchip-virtual-0', 'Board']]);
});
