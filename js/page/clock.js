// The one clock of the page: the header, the cards' time axes, the cursor's
// readouts and the large chart's axis all show times this way. The hour
// cycle is the browser's locale's; 24 h where the locale names none.
const hourCycle = new Intl.DateTimeFormat([], { hour: 'numeric' }).resolvedOptions().hourCycle ?? 'h23';
const hour12 = hourCycle === 'h12' || hourCycle === 'h11';

// Formats made once: making one costs more than a frame's worth of others.
const time = { hour: '2-digit', minute: '2-digit', hour12 };
const withSeconds = new Intl.DateTimeFormat([], { ...time, second: '2-digit' });
const toMinutes = new Intl.DateTimeFormat([], time);
const dated = new Intl.DateTimeFormat([], { ...time, second: '2-digit', month: 'short', day: 'numeric' });
const datedMinutes = new Intl.DateTimeFormat([], { ...time, month: 'short', day: 'numeric' });

/** A time (seconds since the epoch) to the second, or to the minute. */
export const clock = (seconds, seconded = true) => (seconded ? withSeconds : toMinutes).format(seconds * 1000);

/** A time with its day, for what may lie before today. */
export const datedClock = (seconds, seconded = true) => (seconded ? dated : datedMinutes).format(seconds * 1000);
