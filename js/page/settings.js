// What the user made of the page, kept in localStorage for this server (its
// address and path): pinned cards, hidden cards and readings, the order of
// the cards, °F, notifications. Each change is saved at once and told to
// onChange(what): 'order', 'hidden', 'units' or 'notify'; a reset tells all.
const storageKey = `rigtap.page ${location.host}${location.pathname}`;

const fresh = () => ({ pinned: [], hiddenCards: [], hiddenReadings: [], order: [], fahrenheit: false, notify: false });

const names = (list) => (Array.isArray(list) ? list.filter((name) => typeof name === 'string') : []);
const pairs = (list) => (Array.isArray(list) ? list.filter((pair) => Array.isArray(pair) && pair.length === 2 && pair.every((name) => typeof name === 'string')) : []);

// What was saved, as far as it makes sense: a file edited by hand or by an
// older page never breaks the page.
function load() {
  let saved = null;
  try {
    saved = JSON.parse(localStorage.getItem(storageKey));
  } catch {
    saved = null;
  }
  if (typeof saved !== 'object' || saved === null) return fresh();
  return {
    pinned: names(saved.pinned),
    hiddenCards: names(saved.hiddenCards),
    hiddenReadings: pairs(saved.hiddenReadings),
    order: names(saved.order),
    fahrenheit: saved.fahrenheit === true,
    notify: saved.notify === true,
  };
}

export function pageSettings(onChange) {
  let state = load();
  const change = (what, edit) => {
    edit();
    try {
      localStorage.setItem(storageKey, JSON.stringify(state));
    } catch {
      // Storage full or turned off: the change holds until the page closes.
    }
    onChange(what);
  };
  const without = (list, name) => list.filter((entry) => entry !== name);
  const samePair = (card, reading) => ([c, r]) => c === card && r === reading;
  return {
    isPinned: (name) => state.pinned.includes(name),
    setPinned: (name, pinned) => change('order', () => { state.pinned = pinned ? [...without(state.pinned, name), name] : without(state.pinned, name); }),
    isCardHidden: (name) => state.hiddenCards.includes(name),
    hideCard: (name) => change('hidden', () => { state.hiddenCards = [...without(state.hiddenCards, name), name]; }),
    showCard: (name) => change('hidden', () => { state.hiddenCards = without(state.hiddenCards, name); }),
    isReadingHidden: (card, reading) => state.hiddenReadings.some(samePair(card, reading)),
    hideReading: (card, reading) => change('hidden', () => { state.hiddenReadings = [...state.hiddenReadings.filter((pair) => !samePair(card, reading)(pair)), [card, reading]]; }),
    showReading: (card, reading) => change('hidden', () => { state.hiddenReadings = state.hiddenReadings.filter((pair) => !samePair(card, reading)(pair)); }),
    hidden: () => ({ cards: [...state.hiddenCards], readings: state.hiddenReadings.map((pair) => [...pair]) }),
    /** Where a card goes among the others: its place in the order the user made, or -1. */
    placeOf: (name) => state.order.indexOf(name),
    setOrder: (order) => change('order', () => { state.order = [...order]; }),
    get fahrenheit() {
      return state.fahrenheit;
    },
    setFahrenheit: (on) => change('units', () => { state.fahrenheit = on; }),
    get notify() {
      return state.notify;
    },
    setNotify: (on) => change('notify', () => { state.notify = on; }),
    reset() {
      state = fresh();
      try {
        localStorage.removeItem(storageKey);
      } catch {
        // as above
      }
      for (const what of ['order', 'hidden', 'units', 'notify']) onChange(what);
    },
  };
}
