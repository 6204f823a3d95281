// With the keyring locked and never unlocked, and a Discord that takes the connection but
// never answers: the downloads list and the presence calls must not freeze the page. A page
// timer ticks all along (its ticks and largest gap are reported). That timer runs in the web
// process, which a held event loop of the program does not stop; so a command that runs on
// that loop is called as well, at the same moment: it must be answered while the others
// still wait, as it cannot be while one of them holds the loop. Each call's answer is
// reported (or that it had not answered within 20 s).
const B = window.__NK_BRIDGE__;
// The timer and the steps below share the gaps through an object: JavaScriptCore can lose a
// write to a `let` of this body for the other closures (see sniffer-flood-eval.js).
const gaps = { last: performance.now(), max: 0, ticks: 0 };
const timer = setInterval(() => {
  const now = performance.now();
  gaps.max = Math.max(gaps.max, now - gaps.last);
  gaps.last = now;
  gaps.ticks += 1;
}, 20);
const order = [];
const settle = (name, p) =>
  Promise.race([
    p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message ? e.message : e) })),
    new Promise((r) => setTimeout(() => r({ pending: true }), 20000)),
  ]).then((r) => {
    order.push(name);
    return r;
  });
const timed = async (name, p) => {
  const t0 = performance.now();
  const r = await settle(name, p);
  return { ...r, ms: Math.round(performance.now() - t0) };
};
await new Promise((r) => setTimeout(r, 300));
gaps.max = 0;
const calls = Promise.all([
  timed("list", B.invoke("vault_list", {})),
  timed("presence", B.invoke("discord_set_activity", { clientId: "1234", details: "Watching" })),
]);
const loop = await timed("loop", B.invoke("sandbox_runtime", {}));
const [list, presence] = await calls;
const waitingTicks = gaps.ticks;
const again = await timed("again", B.invoke("discord_set_activity", { clientId: "1234", details: "Watching" }));
const status = await timed("status", B.invoke("vault_key_status", {}));
clearInterval(timer);
return { maxGap: Math.round(gaps.max), ticks: waitingTicks, order, loop, list, presence, again, status };
