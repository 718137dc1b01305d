'use strict';
// The status walk as a user without the addon would write it: the library's
// entry points called through koffi on the JavaScript thread, the document
// built as plain objects and serialized with JSON.stringify.
const koffi = require('koffi');

const kSlots = 512;
const kKinds = 8;
const kRecordSize = 464;
const kNameSize = 256;
const kLabelOffset = 328;
const kUnitOffset = 16;
const kUnitSize = 7;

const yesNoUnit = Buffer.from('Yes/No\0');
const hiddenGpuFan = Buffer.from('GPU Fa');
const prefixedFan = /CPU|Pump|System|Chassis/;

// The field's text up to its first NUL, or all of it when it has none.
function boundedText(buffer, start, end) {
  const nul = buffer.indexOf(0, start);
  return buffer.toString('utf8', start, nul === -1 || nul > end ? end : nul);
}

/** Binds the entry points of the library at libraryPath (Linux names). */
function openPeer(libraryPath) {
  const library = koffi.load(libraryPath);
  const start = library.func('int ordinal_564(uint32_t start)');
  const getDeviceCount = library.func('int ordinal_397()');
  const prepareDevice = library.func('int ordinal_268(int device)');
  const getDeviceName = library.func('int ordinal_538(int device, void *name, int size)');
  const getReading = library.func('int ordinal_871(int kind, int device, int slot, void *reading)');
  const record = Buffer.alloc(kRecordSize);
  const name = Buffer.alloc(kNameSize);

  function walkDevice(index) {
    const device = {};
    for (let slot = 0; slot < kSlots; slot++) {
      record.fill(0);
      for (let kind = 1; kind <= kKinds; kind++) {
        if (getReading(kind, index, slot, record) === 0 || record.readInt32LE(0) === 0) continue;
        const label = boundedText(record, kLabelOffset, kRecordSize);
        const value = record.readDoubleLE(8);
        if (kind === 3 && prefixedFan.test(label)) {
          device[`Fan ${label}`] = value;
          break;
        }
        if (kind === 8) {
          if (record.compare(yesNoUnit, 0, kUnitSize, kUnitOffset, kUnitOffset + kUnitSize) === 0) {
            device[label] = value !== 0 ? 'Yes' : 'No';
          } else if (record.compare(hiddenGpuFan, 0, hiddenGpuFan.length, kLabelOffset, kLabelOffset + hiddenGpuFan.length) !== 0) {
            device[label] = value;
          }
          break;
        }
        device[label] = value;
      }
    }
    // A device without readings is null, as in the addon's text.
    return Object.keys(device).length === 0 ? null : device;
  }

  function status() {
    let root = null;
    name.fill(0);
    const count = getDeviceCount();
    for (let index = 0; index < count; index++) {
      prepareDevice(index);
      getDeviceName(index, name, kNameSize);
      root ??= {};
      root[boundedText(name, 0, kNameSize)] = walkDevice(index);
    }
    return JSON.stringify(root);
  }

  return { start: (argument) => start(argument), status };
}

module.exports = { openPeer };
