// The panel of the page's own settings: °C or °F, notifications, what is
// hidden (each to bring back), and one button that resets all of it.
import { button, element } from './dom.js';
import { askPermission, canNotify } from './notices.js';

// A line of the hidden list: what is hidden, and its button to show it again.
function hiddenItem(text, label, bringBack) {
  const item = element('li', '', text);
  const show = button('', 'Show', label);
  show.addEventListener('click', bringBack);
  item.append(show);
  return item;
}

export function settingsPanel(settings) {
  const toggle = document.getElementById('settings-button');
  const panel = document.getElementById('settings');
  const units = [...panel.querySelectorAll('[data-units]')];
  const notify = document.getElementById('notify');
  const notifyNote = document.getElementById('notify-note');
  const hiddenList = document.getElementById('hidden-list');

  const setOpen = (open) => {
    panel.classList.toggle('hidden', !open);
    toggle.setAttribute('aria-expanded', String(open));
  };
  toggle.addEventListener('click', () => setOpen(panel.classList.contains('hidden')));
  // Closed by a click elsewhere or by Escape, as a menu is. The click's path
  // as it was sent: a Show button clicked is gone from the list by now.
  document.addEventListener('click', (event) => {
    if (!panel.classList.contains('hidden') && !event.composedPath().includes(toggle.parentNode)) setOpen(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !panel.classList.contains('hidden')) {
      setOpen(false);
      toggle.focus();
    }
  });
  for (const node of units) node.addEventListener('click', () => settings.setFahrenheit(node.dataset.units === '°F'));
  // The browser's permission is asked only here, on the user's own click.
  notify.addEventListener('change', async () => {
    if (!notify.checked) {
      settings.setNotify(false);
      return;
    }
    const granted = await askPermission();
    notifyNote.textContent = granted ? '' : 'The browser does not allow this page to notify.';
    settings.setNotify(granted);
  });
  document.getElementById('reset').addEventListener('click', () => settings.reset());

  /** Shows the settings as they are now. */
  function show() {
    for (const node of units) node.setAttribute('aria-pressed', String((node.dataset.units === '°F') === settings.fahrenheit));
    notify.checked = settings.notify;
    notify.disabled = !canNotify();
    const { cards, readings } = settings.hidden();
    const items = [
      ...cards.map((name) => hiddenItem(name, `Show ${name}`, () => settings.showCard(name))),
      ...readings.map(([card, reading]) => hiddenItem(`${card} · ${reading}`, `Show ${reading} of ${card}`, () => settings.showReading(card, reading))),
    ];
    if (items.length === 0) items.push(element('li', 'nothing', 'Nothing hidden.'));
    hiddenList.replaceChildren(...items);
  }

  return { show };
}
