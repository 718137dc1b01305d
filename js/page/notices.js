// Browser notifications of readings that enter an alarm (high, critical or
// fault), for those who turn them on: the permission is asked only on that
// click; each entry into a state is told once, never again while it lasts.
import { readingText } from './units.js';

const told = new Set(['high', 'critical', 'fault']);

/** Whether this browser can notify at all. */
export const canNotify = () => typeof globalThis.Notification === 'function';

/** Asks for the permission where it is not given yet; true where it is given. */
export async function askPermission() {
  if (!canNotify()) return false;
  if (Notification.permission === 'granted') return true;
  if (Notification.permission === 'denied') return false;
  return (await Notification.requestPermission()) === 'granted';
}

export function notices(settings) {
  let first = true;
  return {
    /**
     * Rows whose state changed ({ row, was }); the first snapshot of the page
     * only shows what is, it tells nothing new.
     */
    take(changed) {
      const opening = first;
      first = false;
      if (opening || !settings.notify || !canNotify() || Notification.permission !== 'granted') return;
      for (const { row, was } of changed) {
        if (!told.has(row.alarm) || was === row.alarm) continue;
        // One notice per reading: a newer one replaces it.
        // The row's value, not its text: a row off screen is drawn later.
        const notice = new Notification(`${row.card.name} · ${row.name}: ${row.alarm}`, { body: readingText(row.value, row), tag: row.element.id });
        notice.addEventListener?.('click', () => {
          window.focus();
          row.element.scrollIntoView({ block: 'center' });
        });
      }
    },
  };
}
