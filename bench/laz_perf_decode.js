// The baseline of laz_bench: decodes every point of a LAZ file with the npm
// laz-perf package (its WASM build, one thread, one point a call as its API
// gives them) and prints one JSON line: the point count, the best seconds of
// the timed runs, and an FNV-1a hash of all decoded records from one more,
// untimed run, which laz_bench compares with the hash of its own records.
//   node laz_perf_decode.js file.laz [timed runs]
// laz-perf is found through NODE_PATH (laz_bench sets it).

'use strict';
const fs = require('fs');
const { createLazPerf } = require('laz-perf');

(async () => {
  const file = process.argv[2];
  const runs = Math.max(1, Number(process.argv[3] || 2));
  const lp = await createLazPerf();
  const bytes = fs.readFileSync(file);
  const input = lp._malloc(bytes.length);
  lp.HEAPU8.set(bytes, input);
  let best = Infinity, count = 0, hash = 0x811c9dc5;
  for (let r = 0; r <= runs; ++r) {
    const hashed = r === runs;
    const zip = new lp.LASZip();
    const start = process.hrtime.bigint();
    zip.open(input, bytes.length);
    count = zip.getCount();
    const length = zip.getPointLength();
    const point = lp._malloc(length);
    for (let i = 0; i < count; ++i) {
      zip.getPoint(point);
      if (hashed) {
        const heap = lp.HEAPU8;
        for (let b = point; b < point + length; ++b) hash = Math.imul(hash ^ heap[b], 0x01000193) >>> 0;
      }
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    lp._free(point);
    zip.delete();
    if (!hashed) best = Math.min(best, seconds);
  }
  lp._free(input);
  console.log(JSON.stringify({ points: count, seconds: best, fnv1a: hash }));
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
