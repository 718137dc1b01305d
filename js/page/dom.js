// Small helpers for building the page. Names from the monitoring library are
// only ever set as text (textContent), never parsed as markup.

/** A new element with a class and text, both optional. */
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** A button of the given class, its text and what it says to a screen reader. */
export function button(className, text, label) {
  const node = element('button', className, text);
  node.type = 'button';
  if (label) {
    node.setAttribute('aria-label', label);
    node.title = label;
  }
  return node;
}

/** Sets a node's text only when it changes: a write costs a style pass even when equal. */
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}
