// The side of the engine benchmark that runs inside JavaScriptCore's shell, after the bundle
// of the parsers (which sets globalThis.__nkEngineBench). It runs one task, given as JSON in
// the first argument, and answers on standard output with one JSON line per step; the
// benchmark (engine_bench.mjs) reads them. A guide parse waits for a line on standard input
// before it starts, so that the benchmark can note the process's memory with the document
// read and reset its peak first.
(function (argv) {
  const task = JSON.parse(argv[0]);
  const B = globalThis.__nkEngineBench;
  const now = () => preciseTime() * 1000;
  const answer = (value) => print(JSON.stringify(value));

  if (task.kind === 'agree') {
    answer(B.agree(B.generateM3U({ seed: 42, entries: task.entries })));
    return;
  }

  if (task.kind === 'm3u') {
    const parse = B.m3u[task.parser];
    const text = B.generateM3U({ seed: 42, entries: task.entries, sourcePerChannel: !!task.sourcePerChannel });
    // Warm the code up on the head of the playlist, as the page's second parse would find it.
    const warm = text.length > 4_000_000 ? text.slice(0, text.indexOf('\n#EXTINF', 2_000_000) + 1) : text;
    parse(warm);
    const times = [];
    let kept = 0;
    let count = 0;
    for (let i = 0; i < task.repeats; i++) {
      fullGC();
      const before = gcHeapSize();
      const t0 = now();
      let result = parse(text);
      times.push(now() - t0);
      fullGC();
      kept = gcHeapSize() - before;
      count = B.counted[task.parser](result);
      result = null;
    }
    answer({ times, kept, count });
    return;
  }

  if (task.kind === 'xmltv') {
    const parse = B.xmltv[task.parser];
    let text = readFile(task.file);
    fullGC();
    answer({ ready: true });
    readline();
    const t0 = now();
    const result = parse(text, task.now, now);
    const ms = now() - t0;
    answer({ ms, count: B.counted[task.parser](result), steps: result.steps });
    // Held until the benchmark has read the peak, which ends with the process.
    readline();
    text = null;
    return;
  }
  throw new Error(`unknown task ${task.kind}`);
})(arguments);
