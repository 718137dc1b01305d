#!/usr/bin/env node
// Refuses a package without its binaries: the prebuilt addons and the Linux
// bridge must be there, built after the last change to the sources, stripped,
// and (on Linux) ask for no newer C library and C++ runtime than the README
// states. npm runs it before it packs.
//
//   node scripts/check-prebuilds.js
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
// The newest symbol version of each system library that the Linux binaries
// may ask for: glibc 2.34 and the C++ runtime of GCC 11 (Debian 12, Ubuntu
// 22.04, RHEL 9).
const newestVersions = { GLIBC: '2.34', GLIBCXX: '3.4.29', CXXABI: '1.3.13', GCC: '7.0.0' };
const binaries = [
  { file: 'prebuilds/linux-x64/rigtap.napi.node', format: 'elf' },
  { file: 'prebuilds/win32-x64/rigtap.napi.node', format: 'pe' },
  { file: 'prebuilds/linux-x64/libinfo.node', format: 'elf' },
  { file: 'prebuilds/win32-x64/libinfo.node', format: 'pe' },
  { file: 'prebuilds/linux-x64/rigtap-walker', format: 'elf' },
  { file: 'prebuilds/win32-x64/rigtap-walker.exe', format: 'pe' },
  { file: 'lib/SensorBridge64.so', format: 'elf' },
  { file: 'prebuilds/win32-x64/rigtap-service.exe', format: 'pe' },
];
const sources = ['src', 'bridge/linux', 'cmake', 'CMakeLists.txt'];

function newestChange(entry) {
  const stat = fs.statSync(entry);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(0, ...fs.readdirSync(entry).map((name) => newestChange(path.join(entry, name))));
}

// ELF64: a section of type SHT_SYMTAB (2) means the symbols are still in.
function elfHasSymbolTable(bytes) {
  const sectionTable = Number(bytes.readBigUInt64LE(0x28));
  const entrySize = bytes.readUInt16LE(0x3a);
  const count = bytes.readUInt16LE(0x3c);
  for (let i = 0; i < count; i++) {
    if (bytes.readUInt32LE(sectionTable + i * entrySize + 4) === 2) return true;
  }
  return false;
}

// PE: the COFF header's symbol count, after "PE\0\0".
function peHasSymbolTable(bytes) {
  const header = bytes.readUInt32LE(0x3c) + 4;
  return bytes.readUInt32LE(header + 12) !== 0;
}

function versionsAsked(file) {
  const text = execFileSync('objdump', ['-T', file], { encoding: 'utf8' });
  return [...new Set([...text.matchAll(/\(([A-Z]+)_([0-9.]+)\)/g)].map((match) => `${match[1]}_${match[2]}`))];
}

function isNewer(version, than) {
  const [a, b] = [version, than].map((text) => text.split('.').map(Number));
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) > (b[i] || 0);
  }
  return false;
}

function abiProblems(file) {
  return versionsAsked(file).flatMap((version) => {
    const [library, number] = version.split('_');
    const newest = newestVersions[library];
    if (newest === undefined) return [`asks for ${version}, of an unexpected library`];
    return isNewer(number, newest) ? [`asks for ${version}, newer than ${library}_${newest}`] : [];
  });
}

function problemsOf({ file, format }, sourcesChanged) {
  const full = path.join(root, file);
  if (!fs.existsSync(full)) return ['is missing'];
  const problems = [];
  if (fs.statSync(full).mtimeMs < sourcesChanged) problems.push('is older than the sources');
  const bytes = fs.readFileSync(full);
  if (format === 'elf' ? elfHasSymbolTable(bytes) : peHasSymbolTable(bytes)) problems.push('is not stripped');
  if (format === 'elf') problems.push(...abiProblems(full));
  return problems;
}

const sourcesChanged = Math.max(...sources.map((entry) => newestChange(path.join(root, entry))));
const problems = binaries.flatMap((binary) => problemsOf(binary, sourcesChanged).map((problem) => `${binary.file} ${problem}`));
if (problems.length > 0) {
  console.error(`check-prebuilds: ${problems.join('; ')}. Run \`npm run build:prebuilds\` first.`);
  process.exit(1);
}
console.log(`check-prebuilds: ${binaries.map(({ file }) => file).join(', ')} are ready`);
