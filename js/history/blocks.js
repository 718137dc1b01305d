'use strict';
// The storage of the history: rings of 16-bit codes in blocks, a block's
// values waiting in a Float64 row until the block is full, then each coded
// against the block's range (see index.js for the whole representation).

const lanesPerSlab = 64;
const levels = 65534;
const largestDecimals = 6;
const powersOfTen = Array.from({ length: 16 }, (_, i) => 10 ** i);

// The fewest decimals (≤ largestDecimals) that give back `value` exactly, or -1.
function decimalsOf(value, atLeast) {
  for (let d = atLeast; d <= largestDecimals; d++) {
    const scale = powersOfTen[d];
    if (Math.round(value * scale) / scale === value) return d;
  }
  return -1;
}

/**
 * Rows of `columns` numbers for up to any number of lanes, coded in blocks of
 * `blockRows` rows, the last `blocks` blocks kept. Row numbers only grow;
 * every row of every lane is written (NaN for none) in row order.
 */
class BlockRing {
  // Blocks to code, when they wait for sealDeferred(): [slab, lane in slab, first row, block].
  #deferred = null;

  /** deferSeals: full blocks wait to be coded a few at a time by sealDeferred(). */
  constructor(blockRows, blocks, columns, { deferSeals = false } = {}) {
    this.blockRows = blockRows;
    this.blocks = blocks;
    this.columns = columns;
    this.capacity = blockRows * blocks;
    this.slabs = [];
    if (deferSeals) this.#deferred = [];
  }

  /** Codes up to `count` waiting blocks (all by default). */
  sealDeferred(count = Infinity) {
    const deferred = this.#deferred;
    for (let n = 0; deferred?.length > 0 && n < count; n++) this.#seal(...deferred.pop());
  }

  get byteLength() {
    return this.slabs.reduce((sum, slab) => sum + slab.codes.byteLength + slab.heads.byteLength + slab.pending.byteLength, 0);
  }

  /** The arrays of one slab, codes, heads and pending: [constructor, length] each. */
  slabLayout() {
    return [
      [Uint16Array, lanesPerSlab * this.capacity * this.columns],
      [Float64Array, lanesPerSlab * this.blocks * this.columns * 2],
      [Float64Array, lanesPerSlab * this.blockRows * this.columns],
    ];
  }

  #newSlab() {
    const [codes, heads, pending] = this.slabLayout().map(([Type, length]) => new Type(length));
    return { codes, heads, pending: pending.fill(NaN) };
  }

  /** Makes room for `lanes` lanes. */
  reserve(lanes) {
    while (this.slabs.length * lanesPerSlab < lanes) this.slabs.push(this.#newSlab());
  }

  /** Empties a lane: no value in any row. */
  clearLane(lane) {
    this.sealDeferred();
    const slab = this.slabs[Math.floor(lane / lanesPerSlab)];
    const inSlab = lane % lanesPerSlab;
    slab.codes.fill(0, inSlab * this.capacity * this.columns, (inSlab + 1) * this.capacity * this.columns);
    slab.heads.fill(0, inSlab * this.blocks * this.columns * 2, (inSlab + 1) * this.blocks * this.columns * 2);
    for (let slot = 0; slot < this.blockRows; slot++) {
      const at = (slot * lanesPerSlab + inSlab) * this.columns;
      slab.pending.fill(NaN, at, at + this.columns);
    }
  }

  clear() {
    for (let lane = 0; lane < this.slabs.length * lanesPerSlab; lane++) this.clearLane(lane);
  }

  /** Writes row `row` of lanes 0..lanes-1 from values[lane * columns + column] (NaN: none; null: none for all). */
  writeRow(row, values, lanes) {
    // The pending row about to be overwritten may belong to a waiting block.
    this.sealDeferred();
    const { blockRows, columns } = this;
    // Pending rows are kept by row, the last blockRows of them: a lane's
    // block is those rows when it is sealed.
    const rowAt = (row % blockRows) * lanesPerSlab * columns;
    for (let first = 0, s = 0; first < lanes; first += lanesPerSlab, s++) {
      const slab = this.slabs[s];
      const count = Math.min(lanesPerSlab, lanes - first) * columns;
      if (values === null) slab.pending.fill(NaN, rowAt, rowAt + count);
      else slab.pending.set(values.subarray(first * columns, first * columns + count), rowAt);
      // A lane's blocks end where (row + lane) % blockRows is the last slot.
      for (let inSlab = (2 * blockRows - 1 - ((row + first) % blockRows)) % blockRows; inSlab * columns < count; inSlab += blockRows) {
        const block = [slab, inSlab, row - blockRows + 1, Math.floor((row + first + inSlab) / blockRows)];
        if (this.#deferred === null) this.#seal(...block);
        else this.#deferred.push(block);
      }
    }
  }

  // Codes the full block of a lane that began at row `first` into the ring,
  // each column against its own range.
  #seal(slab, inSlab, first, block) {
    const { blockRows, columns, capacity } = this;
    const { pending, codes, heads } = slab;
    const stride = lanesPerSlab * columns;
    const pendingAt = inSlab * columns;
    const codesAt = inSlab * capacity * columns;
    const ringFirst = first % capacity;
    const slotFirst = first % blockRows;
    for (let column = 0; column < columns; column++) {
      let min = Infinity;
      let max = -Infinity;
      let decimals = 0;
      let scale = 1;
      for (let at = pendingAt + column, end = pendingAt + blockRows * stride; at < end; at += stride) {
        const value = pending[at];
        if (value !== value) continue; // NaN
        if (value < min) min = value;
        if (value > max) max = value;
        if (decimals >= 0 && Math.round(value * scale) / scale !== value) {
          decimals = decimalsOf(value, decimals + 1);
          scale = powersOfTen[decimals];
        }
      }
      let base = 0;
      let param = 0;
      if (min < Infinity && decimals >= 0 && Math.round(max * scale) - Math.round(min * scale) <= levels) {
        base = Math.round(min * scale);
        param = -scale;
      } else if (min < Infinity) {
        base = min;
        param = (max - min) / levels;
      }
      const head = ((inSlab * this.blocks + (block % this.blocks)) * columns + column) * 2;
      heads[head] = base;
      heads[head + 1] = param;
      // Levels count from the block's minimum, taken off first: a block whose
      // span is tiny against its values (a mean's last bits) stays exact.
      const toCode = param === 0 ? 0 : param < 0 ? scale : 1 / param;
      const from = param < 0 ? 0 : base;
      const offset = param < 0 ? 1 - base : 1;
      let position = ringFirst;
      let slot = slotFirst;
      for (let i = 0; i < blockRows; i++) {
        const value = pending[slot * stride + pendingAt + column];
        codes[codesAt + position * columns + column] = value !== value ? 0 : param === 0 ? 1 : Math.round((value - from) * toCode) + offset;
        if (++position === capacity) position = 0;
        if (++slot === blockRows) slot = 0;
      }
    }
  }

  /**
   * Values of one lane and column for rows first..last (all within the
   * ring's last `capacity` rows up to `lastRow`), into out[at...]; NaN for none.
   */
  read(lane, column, first, last, lastRow, out, at) {
    this.sealDeferred();
    const { blockRows, columns, capacity } = this;
    const slab = this.slabs[Math.floor(lane / lanesPerSlab)];
    const inSlab = lane % lanesPerSlab;
    const openBlock = Math.floor((lastRow + 1 + lane) / blockRows);
    let block = -1;
    let base = 0;
    let param = 0;
    let rounding = 1;
    for (let row = first; row <= last; row++) {
      const rowBlock = Math.floor((row + lane) / blockRows);
      if (rowBlock === openBlock) {
        out[at++] = slab.pending[((row % blockRows) * lanesPerSlab + inSlab) * columns + column];
        continue;
      }
      if (rowBlock !== block) {
        block = rowBlock;
        const head = ((inSlab * this.blocks + (block % this.blocks)) * columns + column) * 2;
        base = slab.heads[head];
        param = slab.heads[head + 1];
        // A level is shown with a digit more than its step needs.
        rounding = param > 0 ? powersOfTen[Math.min(15, Math.max(0, Math.ceil(-Math.log10(param)) + 1))] : 1;
      }
      const code = slab.codes[(inSlab * capacity + (row % capacity)) * columns + column];
      if (code === 0) out[at++] = NaN;
      else if (param < 0) out[at++] = (base + code - 1) / -param;
      else if (param === 0) out[at++] = base; // a block of one value, kept as it is
      else out[at++] = Math.round((base + (code - 1) * param) * rounding) / rounding;
    }
  }

  /** The arrays that hold the ring, in a fixed order (for the state file). */
  arrays() {
    this.sealDeferred();
    return this.slabs.flatMap((slab) => [slab.codes, slab.heads, slab.pending]);
  }

  /** Takes arrays made as arrays() made them, for `slabs` slabs. */
  adopt(arrays, slabs) {
    const layout = this.slabLayout();
    this.slabs = [];
    for (let i = 0; i < slabs; i++) {
      const [codes, heads, pending] = layout.map(([Type, length], j) => {
        const source = arrays[i * 3 + j];
        if (!(source instanceof Type) || source.length !== length) throw new Error(`block ring array ${i * 3 + j} has the wrong size`);
        return source;
      });
      this.slabs.push({ codes, heads, pending });
    }
  }
}

function grown(array, length) {
  if (array.length >= length) return array;
  const bigger = new array.constructor(Math.max(length, array.length * 2));
  bigger.set(array);
  return bigger;
}

// The first index below count for which `past` holds (count if none);
// `past` is false and then true along the indices.
function firstWhere(count, past) {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (past(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

module.exports = { BlockRing, firstWhere, grown, lanesPerSlab, powersOfTen };
