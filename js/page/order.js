// The order of the cards: pinned ones first, then the order the user made
// by dragging a card's handle or by its arrow keys, then the rest by name.
import { display } from './shared.js';

const keys = { ArrowUp: -1, ArrowLeft: -1, ArrowDown: 1, ArrowRight: 1 };

export class CardOrder {
  constructor(context, boardNode, firstNode) {
    this.context = context;
    this.boardNode = boardNode;
    this.firstNode = firstNode;
    this.dragged = null;
  }

  sorted() {
    const { settings } = this.context;
    const rank = (card) => {
      const place = settings.placeOf(card.name);
      return place < 0 ? Infinity : place;
    };
    return [...this.context.cards.values()].sort((a, b) => Number(settings.isPinned(b.name)) - Number(settings.isPinned(a.name))
      || rank(a) - rank(b) || display.compareNames(a.name, b.name));
  }

  // Moves only the cards out of place, so that the others keep focus and scroll.
  arrange() {
    let next = this.firstNode.nextSibling;
    for (const card of this.sorted()) {
      card.showPinned(this.context.settings.isPinned(card.name));
      if (card.element === next) next = next.nextSibling;
      else this.boardNode.insertBefore(card.element, next);
    }
  }

  // The card put where `target` is, the others moved up or down by one.
  moveTo(card, target) {
    const list = this.sorted();
    const from = list.indexOf(card);
    const to = list.indexOf(target);
    if (from < 0 || to < 0 || from === to) return;
    list.splice(from, 1);
    list.splice(to, 0, card);
    this.context.settings.setOrder(list.map((entry) => entry.name));
  }

  // One place earlier (-1) or later (+1) among the cards shown.
  moveBy(card, step) {
    const shown = this.sorted().filter((entry) => !entry.element.classList.contains('hidden'));
    const target = shown[shown.indexOf(card) + step];
    if (!target) return;
    this.moveTo(card, target);
    card.handle.focus();
  }

  /** Lets the card be dragged by its handle, moved by its arrow keys and dropped on. */
  attach(card) {
    card.handle.addEventListener('keydown', (event) => {
      if (!(event.key in keys)) return;
      event.preventDefault();
      this.moveBy(card, keys[event.key]);
    });
    card.handle.addEventListener('dragstart', (event) => {
      this.dragged = card;
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', card.name);
      event.dataTransfer.setDragImage(card.element, 16, 16);
    });
    card.handle.addEventListener('dragend', () => { this.dragged = null; });
    card.element.addEventListener('dragover', (event) => {
      if (!this.dragged) return;
      event.preventDefault();
      // A move, as the drag allows: the browser's default (copy) would refuse the drop.
      event.dataTransfer.dropEffect = 'move';
    });
    card.element.addEventListener('drop', (event) => {
      if (!this.dragged) return;
      event.preventDefault();
      this.moveTo(this.dragged, card);
      this.dragged = null;
    });
  }
}
