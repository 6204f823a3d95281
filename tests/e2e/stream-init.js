// For the pages of the streaming tests: reads the start of a streamed answer.
window.__nkE2eReadStream = async (url, atLeast) => {
  const resp = await fetch(url);
  const reader = resp.body.getReader();
  let bytes = 0, first = -1;
  while (bytes < atLeast) {
    const { value, done } = await reader.read();
    if (done) break;
    if (first < 0 && value.length) first = value[0];
    bytes += value.length;
  }
  reader.cancel();
  return { status: resp.status, type: resp.headers.get("content-type"), first, bytes };
};
