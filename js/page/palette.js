// The charts' colours, read from the style sheet, which follows
// prefers-color-scheme; read again when the scheme changes.
export const palette = {};

export function readPalette() {
  const style = getComputedStyle(document.documentElement);
  const read = (name) => style.getPropertyValue(name).trim();
  Object.assign(palette, {
    line: read('--accent'), warning: read('--warn'), error: read('--bad'), grid: read('--line'), text: read('--muted'), band: read('--band'),
  });
}
