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
 * update(update), state(name, text) with name one of live, disconnected,
 * stale, full; full(cap, retrySeconds).
 */
export class StreamClient {
  constructor(handlers) {
    this.handlers = handlers;
    this.source = null;
    this.lastHeard = 0;
    this.reconnectTimer = null;
    this.state = 'connecting';
    this.intervalMs = 1000;
    this.heartbeatMs = 10000;
    setInterval(() => this.checkSilence(), 1000);
    this.connect();
  }

  setState(name, text) {
    this.state = name;
    this.handlers.state(name, text);
  }

  heard() {
    this.lastHeard = performance.now();
  }

  disconnected() {
    this.setState('disconnected', 'disconnected, reconnecting…');
  }

  reconnectSoon(delayMs) {
    this.source?.close();
    this.reconnectTimer ??= setTimeout(() => this.connect(), delayMs);
  }

  // A refusal says why only to a request of the page's own.
  async closed() {
    this.source.close();
    const cap = await fetch('events', { method: 'HEAD', cache: 'no-store' })
      .then((res) => (res.status === 503 && res.headers.has(capHeader) ? Number(res.headers.get(capHeader)) : null), () => null);
    if (cap === null) {
      this.disconnected();
      this.reconnectSoon(retryMs);
      return;
    }
    this.setState('full', `too many viewers: at most ${cap}`);
    this.handlers.full(cap, fullRetryMs / 1000);
    this.reconnectSoon(fullRetryMs);
  }

  listen(name, take) {
    this.source.addEventListener(name, (event) => {
      this.heard();
      take(JSON.parse(event.data));
    });
  }

  connect() {
    this.reconnectTimer = null;
    // An attempt that hears nothing counts as silent too: its request may sit
    // on a kept-alive connection that went silent with the stream.
    this.heard();
    const { handlers } = this;
    const source = new EventSource('events');
    this.source = source;
    this.listen(events.hello, (hello) => {
      ({ intervalMs: this.intervalMs, heartbeatMs: this.heartbeatMs } = hello);
      handlers.hello(hello);
      this.setState('live', 'live');
    });
    this.listen(events.layout, handlers.layout);
    this.listen(events.update, (update) => {
      if (this.state !== 'live') this.setState('live', 'live');
      handlers.update(update);
    });
    this.listen(events.health, (health) => {
      if (!health.up) this.setState('stale', `library not answering: ${health.error}`);
    });
    source.addEventListener(events.ping, () => this.heard());
    source.addEventListener('error', () => {
      if (source.readyState === EventSource.CLOSED) this.closed();
      else this.disconnected();
    });
  }

  checkSilence() {
    const silentFor = performance.now() - this.lastHeard;
    if (this.state !== 'full' && silentFor > 2 * this.heartbeatMs + this.intervalMs) {
      if (this.state !== 'disconnected') this.disconnected();
      this.reconnectSoon(retryMs);
    }
  }
}
