'use strict';
// What --watch does with a terminal: frames drawn in place on the alternate
// screen, cut to the window's size, and keys that quit.

// A terminal that says it is dumb has no alternate screen nor cursor moves.
function drawsInPlace(stream) {
  return stream.isTTY && process.env.TERM !== 'dumb';
}

/**
 * The rows of `text` that a screen of `rows` by `columns` shows: a line
 * longer than the width takes as many rows as the terminal would wrap it
 * into (counting characters), and when the rows do not all fit, the last row
 * says how many are hidden. A size a terminal does not report (0 or
 * undefined) limits nothing.
 */
function fitToScreen(text, rows, columns) {
  const fitted = [];
  for (const line of text.split('\n')) {
    const characters = [...line];
    if (!(columns > 0) || characters.length <= columns) fitted.push(line);
    else for (let start = 0; start < characters.length; start += columns) fitted.push(characters.slice(start, start + columns).join(''));
  }
  if (!(rows > 0) || fitted.length <= rows) return fitted;
  const shown = fitted.slice(0, rows - 1);
  return [...shown, `… ${fitted.length - shown.length} more lines (make the window taller)`];
}

/**
 * On a terminal each frame replaces the last one on the alternate screen,
 * cut to what fits, and is drawn again when the window is resized; the
 * screen is left on end(). Into a pipe or a file the frames follow each
 * other, a blank line between them where `separate` asks for it.
 */
function frameWriter(stream) {
  if (!drawsInPlace(stream)) {
    return { begin() {}, write: (text, separate) => stream.write(separate ? `${text}\n\n` : `${text}\n`), end() {} };
  }
  // A walk under way when the screen is left still ends: what it brings
  // would clear the screen the user came back to.
  let left = false;
  let shown = null;
  // Lines are wrapped here, with the terminal's own wrapping off, so a line
  // wider than counted is cut at the edge instead of pushing the top off;
  // and no newline follows the last row, which would scroll the screen.
  const draw = () => stream.write(`\x1b[H\x1b[2J${fitToScreen(shown, stream.rows, stream.columns).join('\n')}`);
  const redraw = () => left || shown === null || draw();
  return {
    begin: () => {
      stream.write('\x1b[?1049h\x1b[?25l\x1b[?7l');
      stream.on('resize', redraw);
    },
    write: (text) => {
      if (left) return;
      shown = text;
      draw();
    },
    end: () => {
      left = true;
      stream.off('resize', redraw);
      stream.write('\x1b[?7h\x1b[?25h\x1b[?1049l');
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

module.exports = { drawsInPlace, fitToScreen, frameWriter, quitOnKeys };
