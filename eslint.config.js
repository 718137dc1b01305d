'use strict';
// ESLint over the package's JavaScript: CommonJS on Node everywhere but the
// dashboard page, which the browser loads as ES modules.
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['build*/**', 'node_modules/**', 'prebuilds/**', 'lib/**', 'scripts/windows/node_modules/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'commonjs', globals: globals.node },
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none', ignoreRestSiblings: true }],
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': 'error',
      strict: ['error', 'global'],
      // Names and labels come from the library: matching control characters
      // in them is the point of those expressions.
      'no-control-regex': 'off',
    },
  },
  // The package's modules stay rooms of one job.
  {
    files: ['js/**/*.js', 'bin/**/*.js'],
    rules: {
      'max-lines-per-function': ['error', { max: 60 }],
      'max-lines': ['error', { max: 500 }],
    },
  },
  {
    files: ['js/page/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
    rules: { strict: 'off' },
  },
  // Browser tests hand functions to the page, where the browser's globals are.
  {
    files: ['test/browser/**/*.js', 'bench/page.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
