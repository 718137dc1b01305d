'use strict';
// Files that a running library reads (the stand-in's scenario at every start,
// a fake sysfs tree at every walk) are replaced whole: written beside, then
// renamed over the old one, so that a reader sees the old text or the new,
// never an empty or half-written file.
const fs = require('node:fs');

// Windows refuses to rename over a file that another thread or process has
// open without delete sharing (the stand-in reading it): wait until it is
// closed, which takes a read's time.
const busyOnWindows = new Set(['EPERM', 'EACCES', 'EBUSY']);
const busyDeadlineMs = 10000;

/** Replaces `file` by `content` atomically. */
function replaceFile(file, content) {
  const beside = `${file}.${process.pid}.new`;
  fs.writeFileSync(beside, content);
  const deadline = Date.now() + busyDeadlineMs;
  for (;;) {
    try {
      fs.renameSync(beside, file);
      return;
    } catch (error) {
      if (process.platform !== 'win32' || !busyOnWindows.has(error.code) || Date.now() > deadline) {
        fs.rmSync(beside, { force: true });
        throw error;
      }
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1);
    }
  }
}

module.exports = { replaceFile };
