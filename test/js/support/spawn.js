'use strict';
// spawn, execFile and execFileSync of node:child_process for the tests, with
// two differences:
// - On Linux a spawned child gets SIGKILL when the process that spawned it
//   ends, however it ends: a test file killed from outside (the runner's
//   time-out, a Ctrl-C, a kill) leaves no server or Prometheus behind, where
//   its `t.after` never ran. setpriv execs the command, so the child's pid,
//   signals and exit status are the command's own.
// - Under the Windows suite (scripts/test-windows.sh sets RIGTAP_UNDER_WINE),
//   Wine now and then fails to start a process, and node.exe then reports
//   `spawn UNKNOWN` (errno -4094). No child ran, so nothing of ours failed:
//   such a spawn is made once more, and the output says so.
const childProcess = require('node:child_process');
const fs = require('node:fs');
const { promisify } = require('node:util');

const setpriv = process.platform === 'linux' && fs.existsSync('/usr/bin/setpriv') ? '/usr/bin/setpriv' : null;

function startFailedUnderWine(error) {
  return Boolean(process.env.RIGTAP_UNDER_WINE) && error?.code === 'UNKNOWN'
    && typeof error.syscall === 'string' && error.syscall.startsWith('spawn');
}

// Runs start() and, when it failed to start a process under Wine (thrown, or
// as the rejection of a promise), once more.
function retriedOnce(file, start) {
  const again = (error) => {
    if (!startFailedUnderWine(error)) throw error;
    process.stderr.write(`test support: Wine did not start ${file} (${error.message}, errno ${error.errno}), `
      + 'not a fault of the code under test; starting it once more\n');
    return start();
  };
  let started;
  try {
    started = start();
  } catch (error) {
    return again(error);
  }
  return started instanceof Promise ? started.catch(again) : started;
}

function spawnTied(file, args, options) {
  if (!Array.isArray(args)) return spawnTied(file, [], args);
  if (setpriv === null) return childProcess.spawn(file, args, options);
  return childProcess.spawn(setpriv, ['--pdeathsig', 'KILL', '--', file, ...args], options);
}

const spawn = (file, ...rest) => retriedOnce(file, () => spawnTied(file, ...rest));
const execFileSync = (file, ...rest) => retriedOnce(file, () => childProcess.execFileSync(file, ...rest));
const execFile = (file, ...rest) => retriedOnce(file, () => childProcess.execFile(file, ...rest));
// promisify(execFile) resolves with { stdout, stderr } as Node's own does.
const execFilePromise = promisify(childProcess.execFile);
execFile[promisify.custom] = (file, ...rest) => retriedOnce(file, () => execFilePromise(file, ...rest));

module.exports = { spawn, execFile, execFileSync };
