// The server's past of the cards' readings: one device at a time, a few at
// once. Each answer says when the cards in view first all have their past
// (stats.historyDrawnAt, at the frame that shows it).
import { messages } from './shared.js';

const { chartHistory } = messages;
const running = 2;

/** The server's past of one device, or of one of its readings, for a range; null where it has none. */
export function fetchPast(range, device, reading) {
  const params = new URLSearchParams({ range: range.name, device, ...(reading === undefined ? {} : { reading }) });
  return fetch(`${chartHistory.path}?${params}`, { cache: 'no-store' })
    .then((res) => (res.ok ? res.json() : null))
    .catch(() => null);
}

export function pastQueue(context) {
  const waiting = [];
  let busy = 0;
  const taken = (card, asked, answer) => {
    busy--;
    if (asked === context.range().name) {
      card.takeHistory(answer);
      const complete = [...context.cardsOnScreen].every((shown) => shown.history && !shown.history.loading);
      if (complete && context.stats.historyDrawnAt === null) {
        requestAnimationFrame(() => { context.stats.historyDrawnAt ??= performance.now(); });
      }
    } else if (card.history?.range === asked) card.history = null;
    next();
  };
  const next = () => {
    while (busy < running && waiting.length > 0) {
      const card = waiting.shift();
      const range = context.range();
      busy++;
      fetchPast(range, card.name).then((answer) => taken(card, range.name, answer));
    }
  };
  return {
    ask(card) {
      if (!waiting.includes(card)) waiting.push(card);
      next();
    },
  };
}
