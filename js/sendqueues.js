'use strict';
// What the kernel holds of a TCP connection's data, for judging whether a
// client takes what it is sent: Node sees only its own buffer, and the
// kernel takes megabytes before that buffer holds anything. On Linux from
// /proc/net/tcp and tcp6: a socket's send queue (bytes sent but not yet
// acknowledged, or not yet sent) and, for a peer on this machine, its
// receive queue (bytes its program has not read). Elsewhere nothing is known.
const fs = require('node:fs/promises');
const os = require('node:os');
const { unmapped } = require('./addresses');

const tables = ['/proc/net/tcp', '/proc/net/tcp6'];
const littleEndian = os.endianness() === 'LE';

function ipv6Bytes(address) {
  let text = address;
  const bytes = [];
  const dotted = /(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(text);
  if (dotted) text = `${text.slice(0, dotted.index)}${((dotted[1] << 8) | dotted[2]).toString(16)}:${((dotted[3] << 8) | dotted[4]).toString(16)}`;
  const [head, tail] = text.split('::');
  const groups = (part) => (part ? part.split(':') : []);
  const missing = 8 - groups(head).length - groups(tail).length;
  const all = tail === undefined ? groups(head) : [...groups(head), ...Array(missing).fill('0'), ...groups(tail)];
  for (const group of all) bytes.push(parseInt(group, 16) >> 8, parseInt(group, 16) & 0xff);
  return bytes;
}

// An address as the tables print it: each 32-bit word of the address in
// network order, printed as a number of the machine's byte order.
function tableAddress(address) {
  const bytes = address.includes(':') ? ipv6Bytes(address) : address.split('.').map(Number);
  let hex = '';
  for (let word = 0; word < bytes.length; word += 4) {
    const group = bytes.slice(word, word + 4);
    if (littleEndian) group.reverse();
    hex += group.map((byte) => byte.toString(16).padStart(2, '0')).join('');
  }
  return hex.toUpperCase();
}

const tablePort = (port) => port.toString(16).toUpperCase().padStart(4, '0');
const endpoint = (address, port) => `${tableAddress(address)}:${tablePort(port)}`;

/**
 * Reads the tables for connections on a local port: resolves with a Map
 * of "local remote" (as the tables print them) -> { sending, receiving },
 * or null where the system has no such tables.
 */
async function readSendQueues(port) {
  if (process.platform !== 'linux') return null;
  const queues = new Map();
  const wanted = `:${tablePort(port)} `;
  for (const table of tables) {
    const text = await fs.readFile(table, 'latin1').catch(() => '');
    for (const line of text.split('\n')) {
      if (!line.includes(wanted)) continue;
      const [, local, remote, , txRx] = line.trim().split(/\s+/);
      const [sending, receiving] = txRx.split(':').map((hex) => parseInt(hex, 16));
      queues.set(`${local} ${remote}`, { sending, receiving });
    }
  }
  return queues;
}

/**
 * Bytes the kernel holds of what `socket` sent: in its send queue and, when
 * the peer is on this machine, in the peer's receive queue. 0 when unknown.
 */
function heldByKernel(queues, socket) {
  if (queues === null || socket.remoteAddress === undefined || socket.localAddress === undefined) return 0;
  const own = queues.get(`${endpoint(socket.localAddress, socket.localPort)} ${endpoint(socket.remoteAddress, socket.remotePort)}`);
  // A peer of a dual-stack listener sits in the IPv4 table.
  const peerLocal = endpoint(unmapped(socket.remoteAddress), socket.remotePort);
  const peer = queues.get(`${peerLocal} ${endpoint(unmapped(socket.localAddress), socket.localPort)}`)
    ?? queues.get(`${endpoint(socket.remoteAddress, socket.remotePort)} ${endpoint(socket.localAddress, socket.localPort)}`);
  return (own?.sending ?? 0) + (peer?.receiving ?? 0);
}

module.exports = { readSendQueues, heldByKernel };
