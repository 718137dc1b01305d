// The server's event stream. The browser retries a dropped stream by
// itself; a stream that the browser gave up on, or that went silent, is
// opened anew. One refused for the server's cap on viewers says so and
// tries again later.
import { messages } from './shared.js';

const { capHeader, events } = messages;
const fullRetryMs = 10000;
const retryMs = 1000;

/**
 * Connects and keeps connecting. handlers: hello(hello), layout(layout),
 * update(update), stale(error), state(name, text) with name one of live,
 * disconnected, stale, full; full(cap, retrySeconds).
 */
export function connectStream(handlers) {
  let source = null;
  let lastHeard = 0;
  let reconnectTimer = null;
  let state = 'connecting';
  let intervalMs = 1000;
  let heartbeatMs = 10000;

  const setState = (name, text) => {
    state = name;
    handlers.state(name, text);
  };
  const heard = () => { lastHeard = performance.now(); };
  const disconnected = () => setState('disconnected', 'disconnected, reconnecting…');

  function reconnectSoon(delayMs) {
    if (source) source.close();
    if (!reconnectTimer) reconnectTimer = setTimeout(connect, delayMs);
  }

  // A refusal says why only to a request of the page's own.
  function closed() {
    source.close();
    fetch('events', { method: 'HEAD', cache: 'no-store' })
      .then((res) => (res.status === 503 && res.headers.has(capHeader) ? Number(res.headers.get(capHeader)) : null), () => null)
      .then((cap) => {
        if (cap === null) {
          disconnected();
          reconnectSoon(retryMs);
          return;
        }
        setState('full', `too many viewers: at most ${cap}`);
        handlers.full(cap, fullRetryMs / 1000);
        reconnectSoon(fullRetryMs);
      });
  }

  function listen(name, take) {
    source.addEventListener(name, (event) => {
      heard();
      take(JSON.parse(event.data));
    });
  }

  function connect() {
    reconnectTimer = null;
    // An attempt that hears nothing counts as silent too: its request may sit
    // on a kept-alive connection that went silent with the stream.
    heard();
    source = new EventSource('events');
    listen(events.hello, (hello) => {
      ({ intervalMs, heartbeatMs } = hello);
      handlers.hello(hello);
      setState('live', 'live');
    });
    listen(events.layout, handlers.layout);
    listen(events.update, (update) => {
      if (state !== 'live') setState('live', 'live');
      handlers.update(update);
    });
    listen(events.health, (health) => {
      if (!health.up) setState('stale', `library not answering: ${health.error}`);
    });
    source.addEventListener(events.ping, heard);
    source.addEventListener('error', () => {
      if (source.readyState === EventSource.CLOSED) closed();
      else disconnected();
    });
  }

  setInterval(() => {
    const silentFor = performance.now() - lastHeard;
    if (state !== 'full' && silentFor > 2 * heartbeatMs + intervalMs) {
      if (state !== 'disconnected') disconnected();
      reconnectSoon(retryMs);
    }
  }, 1000);

  connect();
}
