// The package's short import names, as an application imports them.
import { rigtap, Sampler as EntrySampler } from 'rigtap';
import { Sampler } from 'rigtap/sampler';
import { History } from 'rigtap/history';
import { diagnose, readUnits } from 'rigtap/libinfo';
import { parseUnitCatalogue, unitOf, UnitCatalogue } from 'rigtap/units';

async function main(): Promise<void> {
  const monitor = new rigtap();
  const sampler: EntrySampler = new Sampler();
  const history: History | null = sampler.history;
  const { code } = await diagnose();
  const units = await readUnits(monitor);
  const catalogue: UnitCatalogue | null = parseUnitCatalogue('units: {}');
  const unit: string = unitOf('CPU', 'CPU Temperature', catalogue);
  console.log(code, units.size, unit, history);
}
main();
