// Reads a COPC file that vardo wrote with the independent `copc` package
// (its LAZ decoding is laz-perf's) and checks it against the tile
// directory's manifest and the source LAS file:
//   node read_copc.js scan.copc.laz out/manifest.json scan.las
// The COPC keeps the survey: the source's bounds (within one scale step),
// its point count, intensities, classes, GPS times and colours, and its
// WKT coordinate system. Exit status 0 when every check holds; the first
// failure is printed.

'use strict';
const fs = require('fs');
const { Copc } = require('copc');

function fail(message) {
  console.error('COPC check failed: ' + message);
  process.exit(1);
}

// The header bounds, the point records' values and the WKT of a LAS file.
function sourceValues(path) {
  const b = fs.readFileSync(path);
  const format = b.readUInt8(104) & 0x3f;
  const length = b.readUInt16LE(105);
  const offset = b.readUInt32LE(96);
  const minor = b.readUInt8(25);
  let count = b.readUInt32LE(107);
  if (minor >= 4 && b.readUInt16LE(94) >= 375) count = Number(b.readBigUInt64LE(247));
  const min = [0, 1, 2].map((a) => b.readDoubleLE(187 + 16 * a));
  const max = [0, 1, 2].map((a) => b.readDoubleLE(179 + 16 * a));
  const rgbAt = { 2: 20, 3: 28, 5: 28, 7: 30, 8: 30, 10: 30 }[format];
  const gpsAt = format >= 6 ? 22 : { 1: 20, 3: 20, 4: 20, 5: 20 }[format];
  const intensity = [], classification = [], gps = [], raw = [[], [], []];
  for (let i = 0; i < count; ++i) {
    const r = offset + i * length;
    intensity.push(b.readUInt16LE(r + 12));
    classification.push(format >= 6 ? b.readUInt8(r + 16) : b.readUInt8(r + 15) & 31);
    gps.push(gpsAt === undefined ? 0 : b.readDoubleLE(r + gpsAt));
    if (rgbAt !== undefined) for (let c = 0; c < 3; ++c) raw[c].push(b.readUInt16LE(r + rgbAt + 2 * c));
  }
  // The WKT record, a VLR or (LAS 1.4) an EVLR.
  let wkt;
  const records = [];
  for (let at = b.readUInt16LE(94), i = 0; i < b.readUInt32LE(100); ++i) {
    const len = b.readUInt16LE(at + 20);
    records.push([b.toString('latin1', at + 2, at + 18), b.readUInt16LE(at + 18), at + 54, len]);
    at += 54 + len;
  }
  if (minor >= 4)
    for (let at = Number(b.readBigUInt64LE(235)), i = 0; at && i < b.readUInt32LE(243); ++i) {
      const len = Number(b.readBigUInt64LE(at + 20));
      records.push([b.toString('latin1', at + 2, at + 18), b.readUInt16LE(at + 18), at + 60, len]);
      at += 60 + len;
    }
  for (const [user, id, at, len] of records)
    if (user.replace(/\0+$/, '') === 'LASF_Projection' && id === 2112) wkt = b.toString('latin1', at, at + len).replace(/\0+$/, '');
  let rgb = null;
  if (rgbAt !== undefined) {
    // A file whose colour values all stay at or below 255 holds 8-bit colour,
    // which COPC widens to 16 bits; otherwise the values are 16-bit already.
    const wide = raw.some((channel) => channel.some((v) => v > 255));
    rgb = raw.map((channel) => channel.map((v) => (wide ? v : v * 257)));
  }
  return { count, min, max, intensity, classification, gps, rgb, wkt };
}

function sameMultiset(a, b, what) {
  if (a.length !== b.length) fail(`${what}: ${a.length} values where ${b.length} were expected`);
  const x = Float64Array.from(a).sort(), y = Float64Array.from(b).sort();
  for (let i = 0; i < x.length; ++i) if (x[i] !== y[i] && !(Number.isNaN(x[i]) && Number.isNaN(y[i]))) fail(`${what}: value ${x[i]} where ${y[i]} was expected`);
}

async function main() {
  const [copcPath, manifestPath, sourcePath] = process.argv.slice(2);
  if (!sourcePath) fail('usage: node read_copc.js file.copc.laz manifest.json source.las');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  const total = manifest.nodes.reduce((s, n) => s + n.pointCount, 0);

  const copc = await Copc.create(copcPath);
  const h = copc.header;
  if (h.majorVersion !== 1 || h.minorVersion !== 4) fail(`LAS version ${h.majorVersion}.${h.minorVersion}`);
  const colour = manifest.hasColour;
  if (h.pointDataRecordFormat !== (colour ? 7 : 6)) fail(`point format ${h.pointDataRecordFormat}`);
  if (h.pointCount !== total) fail(`header counts ${h.pointCount} points, the tiles hold ${total}`);
  const src = sourceValues(sourcePath);
  if (h.pointCount !== src.count) fail(`header counts ${h.pointCount} points, the source ${src.count}`);
  // Real coordinates, Z up: the source's own bounds, to one scale step.
  for (let a = 0; a < 3; ++a) {
    const tol = h.scale[a] * 1.0001;
    if (Math.abs(h.min[a] - src.min[a]) > tol || Math.abs(h.max[a] - src.max[a]) > tol)
      fail(`axis ${a}: header bounds [${h.min[a]}, ${h.max[a]}], the source's [${src.min[a]}, ${src.max[a]}]`);
  }
  if (src.wkt !== undefined && copc.wkt !== src.wkt) fail(`the WKT is ${JSON.stringify(copc.wkt)}, the source's ${JSON.stringify(src.wkt)}`);

  // Every page of the hierarchy, then every node's points against its cube.
  const nodes = {};
  const pending = [copc.info.rootHierarchyPage];
  while (pending.length) {
    const page = await Copc.loadHierarchyPage(copcPath, pending.pop());
    Object.assign(nodes, page.nodes);
    for (const p of Object.values(page.pages)) pending.push(p);
  }
  const [cx0, cy0, cz0, cx1] = copc.info.cube;
  const root = [copc.info.cube[0], copc.info.cube[1], copc.info.cube[2]];
  const side = cx1 - cx0;
  let seen = 0;
  const intensity = [], classification = [], gps = [], rgb = [[], [], []];
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  for (const [key, node] of Object.entries(nodes)) {
    if (!node || node.pointCount === 0) continue;
    const [d, x, y, z] = key.split('-').map(Number);
    const size = side / 2 ** d;
    const lo = [root[0] + x * size, root[1] + y * size, root[2] + z * size];
    const view = await Copc.loadPointDataView(copcPath, copc, node);
    if (view.pointCount !== node.pointCount) fail(`node ${key}: ${view.pointCount} of ${node.pointCount} points decoded`);
    const get = ['X', 'Y', 'Z'].map((n) => view.getter(n));
    const getI = view.getter('Intensity');
    const getK = view.getter('Classification');
    const getT = view.getter('GpsTime');
    const getC = colour ? ['Red', 'Green', 'Blue'].map((n) => view.getter(n)) : null;
    for (let i = 0; i < view.pointCount; ++i) {
      for (let a = 0; a < 3; ++a) {
        const v = get[a](i), tol = h.scale[a];
        if (v < lo[a] - tol || v > lo[a] + size + tol) fail(`node ${key}: point ${i} axis ${a} at ${v} lies outside [${lo[a]}, ${lo[a] + size}]`);
        if (v < h.min[a] - tol || v > h.max[a] + tol) fail(`node ${key}: point ${i} lies outside the header bounds`);
        min[a] = Math.min(min[a], v);
        max[a] = Math.max(max[a], v);
      }
      intensity.push(getI(i));
      classification.push(getK(i));
      gps.push(getT(i));
      if (getC) for (let c = 0; c < 3; ++c) rgb[c].push(getC[c](i));
    }
    seen += view.pointCount;
  }
  if (seen !== total) fail(`the hierarchy holds ${seen} points, the tiles ${total}`);
  if (cy0 === undefined || cz0 === undefined) fail('the info VLR has no cube');

  for (let a = 0; a < 3; ++a) {
    const tol = h.scale[a] * 1.0001;
    if (Math.abs(min[a] - src.min[a]) > tol || Math.abs(max[a] - src.max[a]) > tol)
      fail(`axis ${a}: the points span [${min[a]}, ${max[a]}], the source's [${src.min[a]}, ${src.max[a]}]`);
  }
  sameMultiset(intensity, src.intensity, 'intensity');
  sameMultiset(classification, src.classification, 'classification');
  sameMultiset(gps, src.gps, 'GPS time');
  if (colour) for (let c = 0; c < 3; ++c) sameMultiset(rgb[c], src.rgb[c], ['red', 'green', 'blue'][c]);
  console.log(`COPC ok: ${seen} points in ${Object.keys(nodes).length} nodes${src.wkt ? ', with its WKT' : ''}`);
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));
