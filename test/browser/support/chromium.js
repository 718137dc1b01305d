'use strict';
// Headless Chromium from the machine (Debian's `chromium`, or the binary that
// RIGTAP_CHROMIUM names), driven by playwright-core, which never downloads a
// browser of its own.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

function findChromium() {
  if (process.env.RIGTAP_CHROMIUM) return process.env.RIGTAP_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not in this folder
    }
  }
  throw new Error('no chromium on PATH (Debian: apt-get install chromium), or set RIGTAP_CHROMIUM');
}

// Nothing reaches out: this machine has no network beyond loopback, and the
// browser's own background traffic would only fail and add noise.
const quietFlags = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--disable-gpu',
  '--no-first-run',
];

/**
 * A browser on a fresh temporary profile (playwright makes and removes it).
 * The sandbox stays on except as root, where Chromium refuses to start with it.
 */
function launchChromium() {
  return chromium.launch({
    executablePath: findChromium(),
    args: quietFlags,
    chromiumSandbox: process.getuid?.() !== 0,
  });
}

module.exports = { launchChromium };

/**
 * One browser for the tests of a file: launched before the first, closed
 * after the last; the returned function gives it.
 */
function sharedBrowser() {
  const { after, before } = require('node:test');
  let browser;
  before(async () => {
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

/** Walks a test sampler, each time until the page has taken the walk (a page that is behind gets the latest snapshot only). */
async function walkSeen(page, sampler, times = 1) {
  for (let i = 0; i < times; i++) {
    sampler.walk();
    await page.waitForFunction((sequence) => window.rigtapDashboard.sequence >= sequence, sampler.latest.sequence);
  }
}

module.exports.sharedBrowser = sharedBrowser;
module.exports.walkSeen = walkSeen;
