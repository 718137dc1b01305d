'use strict';
// The parameters of the routes that answer from the history (/history.json
// and the dashboard's charts): each one's rule, read the same way for both.
// A name a route does not take, a name given twice or a value its rule
// refuses is a Refusal (400) in one line.

const allFields = ['min', 'mean', 'max'];
const isoTime = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2}))?$/;

class Refusal extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Date.parse takes 2026-02-30 for the 2nd of March.
function isCalendarDate(text) {
  const [year, month, day] = text.slice(0, 10).split('-').map(Number);
  return new Date(Date.UTC(year, month - 1, day)).getUTCDate() === day;
}

function parseTime(name, text) {
  if (/^-?\d{1,16}$/.test(text)) return Number(text);
  const time = isoTime.test(text) && isCalendarDate(text) ? Date.parse(text) : NaN;
  if (Number.isNaN(time)) {
    throw new Refusal(400, `${name} needs milliseconds since the epoch or an ISO 8601 time with Z or an offset (2026-01-01T12:00:00Z), not "${text}"`);
  }
  return time;
}

const oneOf = (choices) => (name, text) => {
  if (!choices.includes(text)) throw new Refusal(400, `${name} is ${choices.join(' or ')}, not "${text}"`);
  return text;
};

function parseFields(name, text) {
  const fields = text.split(',');
  if (fields.some((field) => !allFields.includes(field)) || new Set(fields).size !== fields.length) {
    throw new Refusal(400, `fields are some of ${allFields.join(',')}, not "${text}"`);
  }
  return fields;
}

const rules = {
  device: (name, text) => text,
  reading: (name, text) => text,
  from: parseTime,
  to: parseTime,
  resolution: oneOf(['raw', 'minute']),
  fields: parseFields,
  format: oneOf(['json', 'csv']),
};

/**
 * The parameters of `search` that a route takes (`names`, each with its
 * rule; `extra` adds rules of the route's own), as { name: value }: only
 * those given. `route` names the route in the line of a refusal.
 */
function parseHistoryParameters(search, { route, names, extra = {} }) {
  const ruleOf = { ...rules, ...extra };
  const asked = {};
  const texts = {};
  for (const [name, text] of new URLSearchParams(search)) {
    if (!names.includes(name)) throw new Refusal(400, `${name} is not a parameter of ${route} (${names.join(', ')})`);
    if (Object.hasOwn(asked, name)) throw new Refusal(400, `${name} is given twice`);
    asked[name] = ruleOf[name](name, text);
    texts[name] = text;
  }
  if (asked.reading !== undefined && asked.device === undefined) throw new Refusal(400, 'reading needs its device');
  if (asked.from !== undefined && asked.to !== undefined && asked.from > asked.to) {
    throw new Refusal(400, `from (${texts.from}) is after to (${texts.to})`);
  }
  return asked;
}

/** The query string of a request's URL ('' when it has none). */
function searchOf(url) {
  const at = url.indexOf('?');
  return at < 0 ? '' : url.slice(at + 1);
}

module.exports = { Refusal, allFields, oneOf, parseHistoryParameters, searchOf };
