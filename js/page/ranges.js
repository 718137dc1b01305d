// The ranges of the charts, in the header and on the large chart; the
// choice kept over a reload.
import { messages } from './shared.js';
import { button } from './dom.js';

const { chartHistory } = messages;
const rangeKey = 'rigtap.range';

export function rangeChoice(onChange) {
  let range = chartHistory.ranges.find((choice) => choice.name === localStorage.getItem(rangeKey)) ?? chartHistory.ranges[0];
  const buttons = [];
  const choose = (choice) => {
    if (choice === range) return;
    range = choice;
    localStorage.setItem(rangeKey, range.name);
    for (const node of buttons) node.setAttribute('aria-pressed', String(node.dataset.range === range.name));
    onChange(range);
  };
  for (const group of document.querySelectorAll('.ranges')) {
    for (const choice of chartHistory.ranges) {
      const node = button('', choice.label, `Show the last ${choice.label}`);
      node.dataset.range = choice.name;
      node.setAttribute('aria-pressed', String(choice === range));
      node.addEventListener('click', () => choose(choice));
      group.append(node);
      buttons.push(node);
    }
  }
  return () => range;
}
