// The package's types, module by module: the native module's class
// (js/native.d.ts), the JavaScript layer's errors (js/errors.d.ts), the
// history (js/history/index.d.ts), the sampler and what its readers take
// (js/sampler.d.ts), why the library does not start (js/libinfo.d.ts).
// The package uses Map, Symbol.asyncIterator and async iterators: their
// declarations come with it, whatever lib or target the compiler is given.
/// <reference lib="es2018" />

export * from './js/native';
export * from './js/errors';
export * from './js/history';
export * from './js/sampler';
export * from './js/isolated';
export { diagnose, Diagnosis, DiagnosisCode, DiagnoseOptions, LibraryPlace } from './js/libinfo';
