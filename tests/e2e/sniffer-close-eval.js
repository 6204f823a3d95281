// Starts a long sniff, then closes the main window: the program must end
// without waiting for the hidden window's time-out.
const B = window.__NK_BRIDGE__;
await B.invoke("sniff_page", { url: `http://127.0.0.1:${window.__nkE2e.port}/sniff/page.html`, timeoutMs: 60000 });
await new Promise((r) => setTimeout(r, 1000));
await B.invoke("plugin:window|close", {});
await new Promise(() => {});
