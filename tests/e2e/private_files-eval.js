// The body of an async function evaluated in the main window: leaves something in each
// of the places the program and its webview write to (web storage, IndexedDB, the
// key-value store, the log), so that the test can look at the files' modes afterwards.
const B = window.__NK_BRIDGE__;
localStorage.setItem("nk_private_files", "1");
await new Promise((resolve, reject) => {
  const open = indexedDB.open("nk-private-files", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("s");
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const tx = open.result.transaction("s", "readwrite");
    tx.objectStore("s").put("1", "k");
    tx.oncomplete = () => { open.result.close(); resolve(); };
    tx.onerror = () => reject(tx.error);
  };
});
const rid = await B.invoke("plugin:store|load", { path: ".private-files.json", options: {} });
await B.invoke("plugin:store|set", { rid, key: "k", value: 1 });
await B.invoke("plugin:store|save", { rid });
console.log("private files: written");
return { written: true };
