// Lets the driver make the session storage refuse to be cleared, as a storage the browser
// locks would, so that a sign-out cannot wipe everything; and notes the end of a warm-up.
(() => {
  document.addEventListener("nk:catalog-warmed", () => (window.__nkE2eWarmed = true));
  const clear = Storage.prototype.clear;
  Storage.prototype.clear = function () {
    if (window.__nkE2eSessionClearFails && this === window.sessionStorage) throw new Error("the storage refused");
    return clear.call(this);
  };
})();
