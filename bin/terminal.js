'use strict';
// What --watch does with a terminal: frames drawn in place on the alternate
// screen, and keys that quit.

// A terminal that says it is dumb has no alternate screen nor cursor moves.
function drawsInPlace(stream) {
  return stream.isTTY && process.env.TERM !== 'dumb';
}

/**
 * On a terminal each frame replaces the last one on the alternate screen,
 * which is left on end(); into a pipe or a file the frames follow each
 * other, a blank line between them where `separate` asks for it.
 */
function frameWriter(stream) {
  if (!drawsInPlace(stream)) {
    return { begin() {}, write: (text, separate) => stream.write(separate ? `${text}\n\n` : `${text}\n`), end() {} };
  }
  // A walk under way when the screen is left still ends: what it brings
  // would clear the screen the user came back to.
  let left = false;
  return {
    begin: () => stream.write('\x1b[?1049h\x1b[?25l'),
    write: (text) => left || stream.write(`\x1b[H\x1b[2J${text}\n`),
    end: () => {
      left = true;
      stream.write('\x1b[?25h\x1b[?1049l');
    },
  };
}

/**
 * On a terminal Ctrl-C is read as a key rather than left to raise SIGINT:
 * the signal would reach the whole foreground group, and a shell between
 * (npx runs the command through sh) would end with 130 after this process
 * ended with 0. q and Ctrl-D quit too. Answers what gives the terminal back.
 */
function quitOnKeys(quit) {
  if (!process.stdin.isTTY) return () => {};
  process.stdin.setRawMode(true);
  process.stdin.on('data', (keys) => {
    if (/[\x03\x04q]/.test(keys.toString('latin1'))) quit();
  });
  return () => process.stdin.setRawMode(false);
}

module.exports = { drawsInPlace, frameWriter, quitOnKeys };
