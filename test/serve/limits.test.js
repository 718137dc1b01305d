'use strict';
// Limits and alarm states as every reader shows them: the table of `rigtap
// --limits`, /metrics of `rigtap serve --limits` and the sampler that the
// dashboard reads, alike for a stand-in vendor library with a limits file and
// for the Linux bridge over a fake hwmon chip; and a limits file that goes
// wrong while `serve` runs.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { startServe, request, promtool, tempDir, until, waitForLine, execFileAsync } = require('./support');

// Every reading with limits or an alarm state, by "device / reading", as
// /metrics has them: [limits, state].
function fromMetrics(body) {
  const found = {};
  for (const line of body.split('\n')) {
    const match = /^rigtap_(\w+_limit_\w+|sensor_limit|sensor_alarm)\{device="(.*)",sensor="(.*)",(?:(?:unit=".*",)?limit="(\w+)"|state="(\w+)")\} (\S+)$/.exec(line);
    if (!match) continue;
    const [, family, device, sensor, limit, state, value] = match;
    const entry = (found[`${device} / ${sensor}`] ??= [undefined, 'ok']);
    if (family !== 'sensor_alarm') entry[0] = { ...entry[0], [limit]: Number(value) };
    else if (value === '1') entry[1] = state;
  }
  return found;
}

// The same as the sampler that the dashboard reads gives them, in a process
// of its own in the rig's application folder.
async function fromSampler(pkg, limitsFile) {
  const script = `
    const { Sampler } = require(${JSON.stringify(pkg.packageDir)});
    (async () => {
      const sampler = new Sampler({ limitsFile: ${JSON.stringify(limitsFile)} });
      await sampler.start();
      const found = {};
      for (const [device, readings] of Object.entries(sampler.latest.snapshot)) {
        for (const reading of Object.keys(readings ?? {})) {
          if (sampler.isWatched(device, reading)) found[device + ' / ' + reading] = [sampler.limitsOf(device, reading), sampler.alarmOf(device, reading)];
        }
      }
      await sampler.close();
      console.log(JSON.stringify(found));
    })();`;
  const { stdout } = await execFileAsync(process.execPath, ['-e', script], { cwd: pkg.app, env: pkg.env });
  return JSON.parse(stdout);
}

async function table(pkg, limitsFile) {
  const { stdout } = await execFileAsync(process.execPath, [pkg.command, '--limits', limitsFile], { cwd: pkg.app, env: pkg.env });
  return stdout;
}

// /metrics once the rig has walked with its limits.
async function metricsOf(rig) {
  const { body } = await request(new URL('/metrics', rig.url));
  const check = await promtool(['check', 'metrics'], body);
  assert.deepEqual([check.code, check.stdout, check.stderr], [0, '', ''], 'promtool check metrics');
  return body;
}

async function sameEverywhere(rig, limitsFile, expected, tableLines) {
  const body = await metricsOf(rig);
  assert.deepEqual(fromMetrics(body), expected, '/metrics');
  assert.deepEqual(await fromSampler(rig.pkg, limitsFile), expected, 'the sampler');
  assert.equal(await table(rig.pkg, limitsFile), `${tableLines.join('\n')}\n`, 'the table');
  return body;
}

test('a stand-in vendor library with a limits file: the table, /metrics and the sampler agree', async (t) => {
  const dir = tempDir(t, 'rigtap-limits-');
  const limitsFile = path.join(dir, 'limits.json');
  fs.writeFileSync(limitsFile, JSON.stringify({
    Board: { 'CPU Temperature': { max: 80, crit: 90 }, 'Board Temperature': { max: 60 } },
    '*': { 'Fan *': { min: 300 } },
  }));
  const rig = await startServe(t, { devices: [{ name: 'Board', readings: [
    { kind: 1, slot: 0, label: 'CPU Temperature', value: 95 },
    { kind: 1, slot: 1, label: 'Board Temperature', value: 40 },
    { kind: 3, slot: 2, label: 'CPU', value: 0 },
    { kind: 8, slot: 3, label: 'AC connected', value: 1, unit: 'Yes/No' },
  ] }] }, ['--limits', limitsFile]);
  await sameEverywhere(rig, limitsFile, {
    'Board / CPU Temperature': [{ max: 80, crit: 90 }, 'critical'],
    'Board / Board Temperature': [{ max: 60 }, 'ok'],
    'Board / Fan CPU': [{ min: 300 }, 'low'],
  }, [
    'Board',
    '  Board Temperature  40.0 °C   (high = 60.0 °C)',
    '  CPU Temperature    95.0 °C   (high = 80.0 °C, crit = 90.0 °C)  ALARM (CRIT)',
    '  Fan CPU               0 RPM  (min = 300 RPM)  ALARM (LOW)',
    '  AC connected        Yes',
  ]);
});

test('the Linux bridge over a fake chip with limits and flags, a limits file over them: the table, /metrics and the sampler agree', { skip: process.platform !== 'linux' }, async (t) => {
  const machine = tempDir(t, 'rigtap-machine-');
  const chip = path.join(machine, 'sys', 'class', 'hwmon', 'hwmon0');
  fs.mkdirSync(chip, { recursive: true });
  const files = {
    name: 'nct6798',
    temp1_input: '85000', temp1_label: 'CPU', temp1_max: '80000', temp1_crit: '100000', temp1_max_alarm: '1', temp1_crit_alarm: '0',
    fan1_input: '0', fan1_label: 'CPU Fan', fan1_min: '300', fan1_alarm: '1',
    in0_input: '12100', in0_label: '+12V', in0_min: '11400', in0_max: '12600',
  };
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(chip, file), `${content}\n`);
  const limitsFile = path.join(machine, 'limits.json');
  fs.writeFileSync(limitsFile, JSON.stringify({ 'nct6798-virtual-0': { '+12V': { max: 12 } } }));
  const rig = await startServe(t, {}, ['--limits', limitsFile], {
    libraries: { appLibrary: null, packageLibrary: 'bridge' },
    env: { SENSORBRIDGE_ROOT: machine },
  });
  const body = await sameEverywhere(rig, limitsFile, {
    'nct6798-virtual-0 / CPU': [{ max: 80, crit: 100 }, 'high'],
    'nct6798-virtual-0 / Fan CPU Fan': [{ min: 300 }, 'low'],
    'nct6798-virtual-0 / +12V': [{ min: 11.4, max: 12 }, 'high'],
  }, [
    'nct6798-virtual-0',
    '  CPU            85.0 °C   (high = 80.0 °C, crit = 100.0 °C)  ALARM (HIGH)',
    '  +12V         12.100 V    (min = 11.400 V, max = 12.000 V)  ALARM (HIGH)',
    '  Fan CPU Fan       0 RPM  (min = 300 RPM)  ALARM (LOW)',
  ]);
  // The chip's flags are in the alarm states, not series of their own; the
  // status text keeps them.
  assert.doesNotMatch(body, /Alarm"/);
  const status = JSON.parse((await request(new URL('/status.json', rig.url))).body);
  assert.equal(status['nct6798-virtual-0']['CPU Max Alarm'], 'Yes');
});

test('serve: a limits file gone wrong at a restart is one line and the old limits stay; put right, the new ones are read', async (t) => {
  const dir = tempDir(t, 'rigtap-limits-');
  const limitsFile = path.join(dir, 'limits.json');
  // Replaced whole, so that no read finds it half written.
  const write = (text) => {
    fs.writeFileSync(`${limitsFile}.new`, text);
    fs.renameSync(`${limitsFile}.new`, limitsFile);
  };
  write('{"Board": {"CPU Temperature": {"max": 80}}}');
  const rig = await startServe(t, { devices: [{ name: 'Board', readings: [{ kind: 1, slot: 0, label: 'CPU Temperature', value: 85 }] }] }, ['--limits', limitsFile, '--interval', '0.1']);
  const limitLine = (max) => `rigtap_temperature_limit_celsius{device="Board",sensor="CPU Temperature",limit="max"} ${max}`;
  assert.ok((await metricsOf(rig)).split('\n').includes(limitLine(80)));

  write('{"Board": {"CPU Temperature": {"max": 80, "hot": 1}}}');
  rig.child.kill('SIGHUP');
  const told = await waitForLine(rig.child, rig.child.stderr, /limits/);
  assert.equal(told, `rigtap: ${limitsFile}: device "Board", reading "CPU Temperature": unknown field "hot" (the fields are lcrit, min, max, crit, emergency, hysteresis) (keeping the previous limits)`);
  assert.ok((await metricsOf(rig)).split('\n').includes(limitLine(80)));

  write('{"Board": {"CPU Temperature": {"max": 90}}}');
  rig.child.kill('SIGHUP');
  let body = '';
  for (let tries = 0; tries < 200 && !body.split('\n').includes(limitLine(90)); tries++) {
    body = (await request(new URL('/metrics', rig.url))).body;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(body.split('\n').includes(limitLine(90)), body);
  assert.match(body, /sensor="CPU Temperature",state="high"\} 0/);
  assert.equal(rig.child.exitCode, null);
});

test('entries that match nothing in the first walk are a line each, with the name a typo away; told again after SIGHUP, not after every walk', async (t) => {
  const dir = tempDir(t, 'rigtap-limits-');
  const limitsFile = path.join(dir, 'limits.json');
  fs.writeFileSync(limitsFile, JSON.stringify({
    'testchip-virtal-0': { temp1: { max: 80 } },
    'testchip-virtual-0': { 'temp1': { max: 80 }, 'tmep2': { max: 80 }, 'fan*': { min: 300 } },
    'gpu*': { '*': { max: 90 } },
  }));
  const scenario = { devices: [{ name: 'testchip-virtual-0', readings: [
    { kind: 1, slot: 0, label: 'temp1', value: 40 }, { kind: 1, slot: 1, label: 'temp2', value: 41 },
  ] }] };
  const expected = [
    `rigtap: ${limitsFile}: device "testchip-virtal-0" matches no device (did you mean \`testchip-virtual-0\`?)`,
    `rigtap: ${limitsFile}: device "testchip-virtual-0", reading "tmep2" matches no reading (did you mean \`temp2\`?)`,
    `rigtap: ${limitsFile}: device "testchip-virtual-0", reading "fan*" matches no reading`,
    `rigtap: ${limitsFile}: device "gpu*" matches no device`,
  ];
  const told = (stderr) => stderr.split('\n').filter((line) => line.includes(' matches no '));
  // The table: on stderr, the table itself as usual.
  const rig = await startServe(t, scenario, ['--limits', limitsFile, '--interval', '0.05']);
  const { stdout, stderr } = await execFileAsync(process.execPath, [rig.pkg.command, '--limits', limitsFile], { cwd: rig.pkg.app, env: rig.pkg.env });
  assert.deepEqual(told(stderr), expected);
  assert.equal(stdout, 'testchip-virtual-0\n  temp1  40.0 °C  (high = 80.0 °C)\n  temp2  41.0 °C\n');
  // serve: once, however many walks follow; a restart asked for tells them again.
  await until(() => told(rig.stderr).length === expected.length, 'the lines of serve');
  const walks = async () => Number(/^rigtap_walks_total (\d+)/m.exec((await request(new URL('/metrics', rig.url))).body)?.[1] ?? 0);
  const seen = await walks();
  await until(async () => (await walks()) > seen + 3, 'more walks');
  assert.deepEqual(told(rig.stderr), expected);
  rig.child.kill('SIGHUP');
  await until(() => told(rig.stderr).length === 2 * expected.length, 'the lines again after SIGHUP');
  assert.deepEqual(told(rig.stderr), [...expected, ...expected]);
});
