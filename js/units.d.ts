import { rigtap } from './native';

/** Units by device name, then by reading key exactly as the snapshot has it. */
export type UnitCatalogue = Map<string, Map<string, string>>;

/** The prefix of the details text's catalogue line: `units: ` then one JSON object. */
export declare const cataloguePrefix: 'units: ';

/** The unit that a reading's name suggests (`CPU Temperature` → `°C`), `''` when it suggests none. */
export declare function unitFromName(device: string, reading: string): string;

/**
 * The base unit that Prometheus prefers for a unit as the table shows it,
 * and the factor from the one to the other: `{ unit: 'volts', factor: 1e-6 }`
 * for `'µV'`, `{ unit: 'joules', factor: 3.6 }` for `'mWh'`. A unit without a
 * base form is kept as it is, with factor 1.
 */
export declare function baseUnit(unit: string): { unit: string; factor: number };

/** The catalogue in a details text; null when the text has none or it is malformed. */
export declare function parseUnitCatalogue(details: string | null | undefined): UnitCatalogue | null;

/** The unit of one reading: the catalogue's where it lists the reading, otherwise what its name suggests. */
export declare function unitOf(device: string, reading: string, catalogue?: UnitCatalogue | null): string;

/** The units the records of a started object carry, over the `listed` catalogue; `listed` when that walk fails. */
export declare function withRecordUnits(monitor: rigtap, listed: UnitCatalogue | null): Promise<UnitCatalogue | null>;

/** `catalogue` with the units of `previous` for the readings that are not in `snapshot`. */
export declare function withUnitsOfGone(
  catalogue: UnitCatalogue | null,
  previous: UnitCatalogue | null | undefined,
  snapshot: Record<string, Record<string, unknown>> | null | undefined,
): UnitCatalogue | null;

/** A started object's details text (null when it cannot be read) and the catalogue listed in it. */
export declare function readDetails(monitor: rigtap): Promise<{ details: string | null; catalogue: UnitCatalogue | null }>;
