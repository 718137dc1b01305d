#!/usr/bin/env node
// Checks the Windows build from `objdump -p` output: the Node-API modules
// and the walker executable import nothing but system DLLs (node.exe is bound late, the MinGW runtime
// is linked in) and export nothing; each stand-in exports by ordinal only,
// and imports nothing else but the library that one variant is made to miss;
// the service host imports system DLLs only and exports nothing.
//
//   node check-binaries.js OBJDUMP MODULE.node... STANDIN.dll... PROGRAM.exe...
'use strict';
const { execFileSync } = require('node:child_process');

const systemDlls = new Set(['kernel32.dll', 'msvcrt.dll']);

function describe(objdump, file) {
  const text = execFileSync(objdump, ['-p', file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  const imports = [...text.matchAll(/^\tDLL Name: (.+)$/gm)].map((match) => match[1]);
  // No export directory at all counts as no exports.
  const counts = /Number in:\n\tExport Address Table\s+([0-9a-f]+)\n\t\[Name Pointer\/Ordinal\] Table\s+([0-9a-f]+)/.exec(text);
  const [addresses, names] = counts ? [parseInt(counts[1], 16), parseInt(counts[2], 16)] : [0, 0];
  return { imports, addresses, names };
}

const standinDependency = 'rigtap_standin_dependency.dll';
// Between one variant and that library.
const standinHelper = 'rigtap_standin_helper.dll';

function importProblems(imports, allowed = systemDlls) {
  return imports
    .filter((dll) => !allowed.has(dll.toLowerCase()))
    .map((dll) => `imports ${dll}, which is not a system DLL`);
}

// The service host talks to the Service Control Manager (advapi32), finds
// ProgramData (shell32) and hides its console window (user32).
const programDlls = new Set([...systemDlls, 'advapi32.dll', 'shell32.dll', 'user32.dll']);

function problemsOfModule({ imports, addresses, names }, allowed = systemDlls) {
  const exported = addresses !== 0 || names !== 0 ? [`exports ${addresses} addresses and ${names} names`] : [];
  return [...importProblems(imports, allowed), ...exported];
}

function problemsOf(file, described) {
  if (file.endsWith('.node')) return problemsOfModule(described);
  if (file.endsWith('.exe')) return problemsOfModule(described, programDlls);
  return problemsOfStandin(described);
}

function problemsOfStandin({ imports, addresses, names }) {
  const exported = [
    ...(addresses === 0 ? ['exports nothing'] : []),
    ...(names !== 0 ? [`exports ${names} names`] : []),
  ];
  return [...importProblems(imports, new Set([...systemDlls, standinDependency, standinHelper])), ...exported];
}

const [objdump, ...files] = process.argv.slice(2);
const report = files.map((file) => {
  const described = describe(objdump, file);
  return [file, problemsOf(file, described)];
});
for (const [file, problems] of report) {
  console.log(`${problems.length === 0 ? 'ok' : 'FAIL'} ${file}`);
  for (const problem of problems) console.log(`  ${problem}`);
}
process.exitCode = report.some(([, problems]) => problems.length > 0) ? 1 : 0;
