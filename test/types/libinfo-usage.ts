// The library-info functions' declarations: what they allow and reject.
import { diagnose, Diagnosis, DiagnosisCode, rigtap } from '../..';
import { lenientStatus, LenientStatus, readUnits, RepairedName, repairedLine, statusOf, UnitsErrorCode } from '../../js/libinfo';

async function reason(monitor: rigtap): Promise<string> {
  const started = await monitor.init(0x80040);
  const diagnosis: Diagnosis = await diagnose({ started, startArgument: 0x80040, askAgain: !started });
  const code: DiagnosisCode | null = diagnosis.code;
  const lines = [diagnosis.message, String(code), diagnosis.file ?? 'none'];
  for (const { path, exists } of diagnosis.places) lines.push(`${path} ${exists}`);
  lines.push(...diagnosis.missingOrdinals.map(String), diagnosis.loadError ?? '', diagnosis.missingDependency ?? '', String(diagnosis.startResult ?? 'not asked'), ...diagnosis.dependencyChain);
  const units: Map<string, Map<string, string>> = await readUnits(monitor);
  lines.push(units.get('CPU')?.get('CPU Temperature') ?? '');
  const lenient: LenientStatus = await lenientStatus(monitor);
  const repaired: RepairedName[] = (await statusOf(monitor)).repaired;
  lines.push(lenient.text, repairedLine(repaired), repaired[0]?.reading ?? 'a device name');
  await diagnose();
  return lines.join('\n');
}

const failure: UnitsErrorCode = 'ERR_RIGTAP_NOT_STARTED';
// @ts-expect-error started is what init resolved with
diagnose({ started: 'no' });
// @ts-expect-error askAgain is a boolean
diagnose({ started: false, askAgain: 'yes' });
// @ts-expect-error a code diagnose never gives
const unknownReason: DiagnosisCode = 'ERR_RIGTAP_NOT_STARTED';
// @ts-expect-error units come from a rigtap object
readUnits({});

export { failure, reason, unknownReason };
