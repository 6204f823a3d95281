// The program's page sends its window to about:blank once; every load of the
// program's page tells the loopback server (window.__nkE2e holds its port).
(() => {
  const first = !sessionStorage.getItem("nkE2eLeft");
  sessionStorage.setItem("nkE2eLeft", "1");
  fetch(`http://127.0.0.1:${window.__nkE2e.port}/report/blank`, {
    method: "POST",
    body: JSON.stringify({ first, href: location.href }),
  }).then(() => {
    if (first) location.href = "about:blank";
  });
})();
