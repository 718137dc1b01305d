// What the page takes from the plain scripts loaded before its modules: the
// chart library and the two files the server shares with the page
// (js/display.js and js/dashboard/messages.js), loaded as they are.
export const display = globalThis.rigtapDisplay;
export const messages = globalThis.rigtapMessages;
export const uPlot = globalThis.uPlot;
