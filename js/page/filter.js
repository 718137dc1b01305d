// The filter box: cards and readings whose name holds its text, in any case.
export function filterBox(onChange) {
  const box = document.getElementById('filter');
  let query = '';
  box.addEventListener('input', () => {
    query = box.value.trim().toLowerCase();
    onChange();
  });
  return {
    /** Whether a lower-case name matches. */
    matches: (key) => query === '' || key.includes(query),
    empty: () => query === '',
    text: () => box.value.trim(),
  };
}
