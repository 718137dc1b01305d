// How a reading is shown: its number to its unit's decimals, temperatures in
// °C or °F as the user chose (the server and its metrics stay in °C), Yes/No
// readings as Yes and No, as the library says them.
import { display } from './shared.js';

let fahrenheit = false;

/** Shows temperatures in °F from now on (true) or in °C. */
export function showFahrenheit(on) {
  fahrenheit = on;
}

const converted = (unit) => unit === '°C' && fahrenheit;

/** The unit a reading of `unit` is shown in. */
export const shownUnit = (unit) => (converted(unit) ? '°F' : unit);

/** A value as shown, in the shown unit (null stays null). */
const shownNumber = (value, unit) => (value === null || !converted(unit) ? value : (value * 9) / 5 + 32);

/** A value's number as shown, to the decimals of its own unit. */
export const formatValue = (value, unit) => display.formatNumber(shownNumber(value, unit), unit);

/** What a Yes/No reading's value (1, 0, or a mean between) reads. */
export const yesNoText = (value) => (value >= 0.5 ? 'Yes' : 'No');

/** A value with its unit as a sentence shows it; n/a for none. */
export function readingText(value, row) {
  if (value === null || value === undefined) return 'n/a';
  if (row.yesNo) return yesNoText(value);
  const unit = shownUnit(row.unit);
  return `${formatValue(value, row.unit)}${unit ? ` ${unit}` : ''}`;
}
