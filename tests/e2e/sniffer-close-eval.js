// Starts a long sniff, then closes the main window: the program must end
// without waiting for the hidden window's time-out.
const B = window.__NK_BRIDGE__;
const base = `http://127.0.0.1:${window.__nkE2e.port}`;
const pages = async () => Number(await (await fetch(`${base}/reports/sniff-page`)).text());
const before = await pages();
await B.invoke("sniff_page", { url: `${base}/sniff/page.html`, timeoutMs: 60000 });
// The sniff is under way once its page has reported; the window closes then.
for (let i = 0; i < 300 && (await pages()) <= before; i++) await new Promise((r) => setTimeout(r, 100));
await B.invoke("plugin:window|close", {});
await new Promise(() => {});
