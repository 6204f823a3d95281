// The start-up benchmark's question to the program's first page: when its navigation started
// and when its first contentful paint happened, on the wall clock in ms (null when the page
// never painted content).
for (let i = 0; i < 200; i++) {
  const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  if (p) return { origin: performance.timeOrigin, paint: performance.timeOrigin + p.startTime };
  await new Promise((r) => setTimeout(r, 50));
}
return null;
