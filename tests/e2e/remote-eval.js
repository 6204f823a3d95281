// Sends the main window to a page of another origin (the navigation rule is
// bypassed for this run); that page reports what it could see and reach.
const local = await window.__NK_BRIDGE__.invoke("plugin:path|resolve_directory", { directory: "AppLocalData" });
location.href = `http://127.0.0.1:${window.__nkE2e.port}/remote-top.html?path=${encodeURIComponent(`${local}/remote.txt`)}`;
await new Promise(() => {});
