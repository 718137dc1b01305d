'use strict';
// A recording child for recorder.test.js: writes walks of many readings into
// a file as `rigtap record` would, and sends itself a signal while the write
// of walk `signalAt` is under way.
//
//   node recording.js FILE FORMAT SIGNAL HANDLED SIGNAL_AT [WALKS]
//
// HANDLED "yes": the signal closes the recorder (as the command does), then
// the process exits with 0; "no": the signal's default action ends it. Walks
// are written until WALKS (default: until the signal ends it). A write that
// fails is told on one line with its code, and the exit code is 1.
const { Recorder } = require('../../../js/recorder');

const [file, format, signal, handled, signalAt, walks = 'Infinity'] = process.argv.slice(2);
const recorder = new Recorder({ path: file, format });

if (handled === 'yes') {
  for (const name of ['SIGINT', 'SIGTERM']) {
    process.on(name, async () => {
      await recorder.close();
      process.exit(0);
    });
  }
}

// 40 devices of 50 readings: about 123 kB of CSV a walk, many pages to write.
function walk(i) {
  const snapshot = {};
  for (let d = 0; d < 40; d++) {
    const readings = {};
    for (let r = 0; r < 50; r++) readings[`Sensor, "${r}"`] = i + r / 8;
    snapshot[`Device ${d}`] = readings;
  }
  return { time: Date.UTC(2026, 0, 1) + i * 1000, snapshot };
}

async function main() {
  for (let i = 0; i < Number(walks); i++) {
    const written = recorder.write(walk(i), () => '°C');
    if (i === Number(signalAt)) process.kill(process.pid, signal);
    try {
      await written;
    } catch (error) {
      if (error.code === 'ERR_RECORDER_CLOSED') return;
      console.error(`${error.code}: ${error.message}`);
      process.exitCode = 1;
      return;
    }
  }
  await recorder.close();
}

main();
