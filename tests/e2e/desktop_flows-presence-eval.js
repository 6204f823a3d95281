// Presence: the page has loaded; the layout sends its idle line once it knows the active
// playlist. Give it time to reach the fake Discord, then say where the page is.
await new Promise((r) => setTimeout(r, window.__nkFlow.waitMs));
return { path: location.pathname, marker: document.documentElement.getAttribute('data-desktop-shell') };
