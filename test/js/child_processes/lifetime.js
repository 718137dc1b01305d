'use strict';
// The lifetime tests' child-process bodies (lifetime.test.js), each run by
// name in a process of its own: runInSandbox('lifetime/<name>', options).

async function severalWorkerThreads(rigtap, { startWorker }) {
  rigtap.prototype.loadedBy = 'main';
  const body = async (rigtap, { parentPort, workerData }) => {
    const seenBefore = rigtap.prototype.loadedBy ?? null;
    rigtap.prototype.loadedBy = workerData;
    const object = new rigtap();
    const started = await object.init(1);
    const texts = await Promise.all([object.status(), object.details()]);
    parentPort.postMessage({ seenBefore, started, texts });
  };
  const run = (name) => new Promise((resolve, reject) => {
    let message = null;
    const worker = startWorker(body, name);
    worker.on('message', (value) => { message = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => resolve({ code, message }));
  });
  const main = new rigtap();
  const [together, mainStatus] = await Promise.all([
    Promise.all(['a', 'b', 'c', 'd'].map(run)),
    main.init(1).then(() => main.status()),
  ]);
  // A fresh environment after the others have been torn down.
  const later = await run('later');
  return { together, later, mainStatus, mainAfter: await main.status(), mainClass: rigtap.prototype.loadedBy };
}

async function workerTerminatedDuringInit(rigtap, { startWorker, untilCalled }) {
  const worker = startWorker((rigtap) => {
    const object = new rigtap();
    object.status();
    object.details();
    object.init(1);
  });
  await untilCalled('LibStart 1');
  const exitCode = await worker.terminate();
  const object = new rigtap();
  await object.init(2);
  return { exitCode, status: await object.status() };
}

async function workerTerminatedWithQueuedItems(rigtap, { startWorker, untilCalled }) {
  const worker = startWorker(async (rigtap, { parentPort }) => {
    const busy = new rigtap();
    const object = new rigtap();
    await busy.init(1);
    await object.init(1);
    busy.status();
    for (let i = 0; i < 3; i++) {
      object.status();
      object.details();
    }
    object.deInit();
    parentPort.postMessage('queued');
  });
  await new Promise((resolve) => worker.once('message', resolve));
  await untilCalled('LibGetDeviceCount');
  const exitCode = await worker.terminate();
  const object = new rigtap();
  await object.init(1);
  return { exitCode, status: await object.status() };
}

async function exitWithItemsInEveryState(rigtap, { untilCalled }) {
  const walking = new rigtap();
  await walking.init(1);
  for (let i = 0; i < 3; i++) {
    walking.status();
    walking.details();
  }
  const parked = new rigtap();
  parked.status();
  parked.details();
  new rigtap().init(2);
  await untilCalled('LibGetDeviceCount');
  process.exit(0);
}

async function droppedObjectsWithPendingItems(rigtap, { settledWithin, collectGarbage }) {
  // Each makes an object, leaves items pending on it and drops it.
  const states = {
    walking: async (object) => { await object.init(1); return [object.status(), object.details()]; },
    parkedOnPendingInit: (object) => [object.status(), object.details(), object.init(1)],
    settled: async (object) => { await object.init(1); await object.status(); return []; },
    parkedForever: (object) => { object.status(); object.details(); return []; },
  };
  const outcomes = {};
  const refs = {};
  for (const [name, leavePending] of Object.entries(states)) {
    const copies = [];
    for (let i = 0; i < 5; i++) {
      const object = new rigtap();
      copies.push({ ref: new WeakRef(object), pending: await leavePending(object) });
    }
    refs[name] = copies.map(({ ref }) => ref);
    outcomes[name] = Promise.all(copies.flatMap(({ pending }) => pending));
  }
  const all = Promise.all(Object.values(outcomes));
  let done = 'pending';
  while (done === 'pending') {
    global.gc();
    done = await settledWithin(all, 10);
  }
  await collectGarbage();
  const result = {};
  for (const [name, pending] of Object.entries(outcomes)) {
    result[name] = {
      texts: [...new Set(await pending)].sort(),
      collected: refs[name].filter((ref) => ref.deref() === undefined).length,
    };
  }
  return result;
}

async function deInitInitChurn(rigtap, { settledWithin, sleep }) {
  const objects = [new rigtap(), new rigtap()];
  await Promise.all(objects.map((object) => object.init(1)));
  const items = [];
  for (let round = 0; round < 40; round++) {
    for (const object of objects) items.push(object.status(), object.details());
    const object = objects[round % 2];
    object.deInit();
    const init = object.init(1);
    if (round % 3 === 0) await init;
    await sleep(round % 4);
  }
  await Promise.all(objects.map((object) => object.init(1)));
  const { value } = await settledWithin(Promise.all(items), 30000);
  return { count: value.length, distinct: [...new Set(value)].sort() };
}

module.exports = { severalWorkerThreads, workerTerminatedDuringInit, workerTerminatedWithQueuedItems, exitWithItemsInEveryState, droppedObjectsWithPendingItems, deInitInitChurn };
