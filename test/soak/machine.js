'use strict';
// A stand-in scenario shaped like a real machine: ten devices of sixty
// readings each, spread over the 512 slots and all eight kinds, with units,
// prefixed fans, Yes/No states and hidden GPU fans among them.

const kinds = [
  { kind: 1, unit: '°C', label: 'Temperature' },
  { kind: 2, unit: 'V', label: 'Voltage' },
  { kind: 3, unit: 'RPM', label: 'CPU Fan' },
  { kind: 4, unit: 'A', label: 'Current' },
  { kind: 5, unit: 'W', label: 'Power' },
  { kind: 6, unit: 'MHz', label: 'Clock' },
  { kind: 7, unit: '%', label: 'Usage' },
  { kind: 8, unit: 'Yes/No', label: 'Throttling' },
];

const deviceCount = 10;
const readingsPerDevice = 60;

function machineScenario() {
  const devices = [];
  for (let device = 0; device < deviceCount; device++) {
    const readings = [];
    for (let index = 0; index < readingsPerDevice; index++) {
      const { kind, unit, label } = kinds[index % kinds.length];
      // 37 is prime to 512, so the slots of one device never collide.
      const slot = (index * 37 + device * 11) % 512;
      const hiddenGpuFan = kind === 8 && index % 3 === 0;
      readings.push({
        kind,
        slot,
        unit: hiddenGpuFan ? 'RPM' : unit,
        label: hiddenGpuFan ? `GPU Fan ${index}` : `${label} ${index}`,
        value: kind === 8 ? index % 2 : 20 + device + index / 8,
      });
    }
    devices.push({ name: `Device ${device} (model ${1000 + device})`, readings });
  }
  return { details: 'SensorBridge stand-in, 10 devices', devices };
}

module.exports = { machineScenario };
