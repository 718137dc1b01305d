// The order of the cards: pinned ones first, then the order the user made
// by dragging a card's handle or by its arrow keys, then the rest by name.
import { display } from './shared.js';

export function cardOrder(context, boardNode, firstNode) {
  const { settings } = context;
  const rank = (card) => {
    const place = settings.placeOf(card.name);
    return place < 0 ? Infinity : place;
  };
  const compare = (a, b) => Number(settings.isPinned(b.name)) - Number(settings.isPinned(a.name))
    || rank(a) - rank(b) || display.compareNames(a.name, b.name);
  const sorted = () => [...context.cards.values()].sort(compare);

  // Moves only the cards out of place, so that the others keep focus and scroll.
  function arrange() {
    let next = firstNode.nextSibling;
    for (const card of sorted()) {
      card.showPinned(settings.isPinned(card.name));
      if (card.element === next) next = next.nextSibling;
      else boardNode.insertBefore(card.element, next);
    }
  }

  // The card put where `target` is, the others moved up or down by one.
  function moveTo(card, target) {
    const list = sorted();
    const from = list.indexOf(card);
    const to = list.indexOf(target);
    if (from < 0 || to < 0 || from === to) return;
    list.splice(from, 1);
    list.splice(to, 0, card);
    settings.setOrder(list.map((entry) => entry.name));
  }

  // One place earlier (-1) or later (+1) among the cards shown.
  function moveBy(card, step) {
    const shown = sorted().filter((entry) => !entry.element.classList.contains('hidden'));
    const target = shown[shown.indexOf(card) + step];
    if (!target) return;
    moveTo(card, target);
    card.handle.focus();
  }

  const keys = { ArrowUp: -1, ArrowLeft: -1, ArrowDown: 1, ArrowRight: 1 };
  let dragged = null;

  /** Lets the card be dragged by its handle, moved by its arrow keys and dropped on. */
  function attach(card) {
    card.handle.addEventListener('keydown', (event) => {
      if (!(event.key in keys)) return;
      event.preventDefault();
      moveBy(card, keys[event.key]);
    });
    card.handle.addEventListener('dragstart', (event) => {
      dragged = card;
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', card.name);
      event.dataTransfer.setDragImage(card.element, 16, 16);
    });
    card.handle.addEventListener('dragend', () => { dragged = null; });
    card.element.addEventListener('dragover', (event) => {
      if (dragged) event.preventDefault();
    });
    card.element.addEventListener('drop', (event) => {
      if (!dragged) return;
      event.preventDefault();
      moveTo(dragged, card);
      dragged = null;
    });
  }

  return { arrange, attach, sorted };
}
