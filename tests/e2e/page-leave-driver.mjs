// A page left while its IndexedDB transaction is still writing must not hold the next page's
// reads of the same store: a catalogue or guide write cut off by a link followed meanwhile
// would leave the next screen waiting for its rows for good.
//
//   node page-leave-driver.mjs PORT PROGRAM FAKES_JSON DIR
import { WebDriver } from './webdriver.mjs';

const [port, binary] = process.argv.slice(2);
const wd = new WebDriver(port);
const out = {};
try {
  await wd.start(binary);
  await wd.navigate('app://localhost/settings');
  // A readwrite transaction that keeps itself busy for as long as its page lives.
  out.first = await wd.run(`
    const open = indexedDB.open('nk_leave_probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    const db = await new Promise((resolve, reject) => {
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    await new Promise((resolve) => {
      const tx = db.transaction('s', 'readwrite');
      tx.oncomplete = resolve;
      tx.objectStore('s').put(0, 0);
    });
    const store = db.transaction('s', 'readwrite').objectStore('s');
    let n = 0;
    const more = () => {
      store.put(++n, 1).onsuccess = more;
    };
    more();
    return 'writing';`);
  await wd.navigate('app://localhost/livetv');
  out.next = await wd.run(`
    const t0 = performance.now();
    const late = (what) => new Promise((resolve) => setTimeout(() => resolve(what + ' did not end within 10 s'), 10000));
    const open = indexedDB.open('nk_leave_probe', 1);
    const db = await Promise.race([
      new Promise((resolve) => {
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => resolve('the open failed');
      }),
      late('the open'),
    ]);
    if (typeof db === 'string') return db;
    return Promise.race([
      new Promise((resolve) => {
        const get = db.transaction('s', 'readonly').objectStore('s').get(0);
        get.onsuccess = () => resolve(get.result === 0 ? 'read' : 'read ' + JSON.stringify(get.result));
        get.onerror = () => resolve('the read failed');
      }),
      late('the read'),
    ]).then((r) => ({ r, ms: Math.round(performance.now() - t0) }));`);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
} finally {
  await wd.call('DELETE', wd.session('')).catch(() => {});
}
console.log(`NK_PAGE_LEAVE ${JSON.stringify(out)}`);
