// With the keyring locked and never unlocked, and a Discord that takes the connection but
// never answers: the downloads list and the presence calls must not freeze the page. A page
// timer ticks all along; the largest gap between its ticks is reported with what each
// call answered (or that it had not answered within 20 s).
const B = window.__NK_BRIDGE__;
// The timer and the steps below share the gaps through an object: JavaScriptCore can lose a
// write to a `let` of this body for the other closures (see sniffer-flood-eval.js).
const gaps = { last: performance.now(), max: 0 };
const timer = setInterval(() => {
  const now = performance.now();
  gaps.max = Math.max(gaps.max, now - gaps.last);
  gaps.last = now;
}, 20);
const settle = (p) =>
  Promise.race([
    p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message ? e.message : e) })),
    new Promise((r) => setTimeout(() => r({ pending: true }), 20000)),
  ]);
const timed = async (p) => {
  const t0 = performance.now();
  const r = await settle(p);
  return { ...r, ms: Math.round(performance.now() - t0) };
};
await new Promise((r) => setTimeout(r, 300));
gaps.max = 0;
const calls = await Promise.all([
  timed(B.invoke("vault_list", {})),
  timed(B.invoke("discord_set_activity", { clientId: "1234", details: "Watching" })),
]);
const again = await timed(B.invoke("discord_set_activity", { clientId: "1234", details: "Watching" }));
const status = await timed(B.invoke("vault_key_status", {}));
clearInterval(timer);
return { maxGap: Math.round(gaps.max), list: calls[0], presence: calls[1], again, status };
