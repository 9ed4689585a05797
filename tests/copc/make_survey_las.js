// Writes two small aerial surveys with real coordinates for the COPC test:
//   node make_survey_las.js folder
// survey_ft.las: LAS 1.4, point format 7, a WKT record in feet (Oregon),
//   16-bit colours, classes, GPS times;
// survey_usft.las: LAS 1.2, point format 3, GeoTIFF keys in US survey feet,
//   8-bit colours in the 16-bit fields.

'use strict';
const fs = require('fs');
const path = require('path');

const WKT =
  'COMPD_CS["NAD83 / Oregon GIC Lambert (ft) + NAVD88 height (ft)",PROJCS["NAD83 / Oregon GIC Lambert (ft)",' +
  'GEOGCS["NAD83",DATUM["North_American_Datum_1983",SPHEROID["GRS 1980",6378137,298.257222101]],' +
  'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic_2SP"],' +
  'PARAMETER["standard_parallel_1",43],PARAMETER["standard_parallel_2",45.5],PARAMETER["latitude_of_origin",41.75],' +
  'PARAMETER["central_meridian",-120.5],PARAMETER["false_easting",1312335.958],PARAMETER["false_northing",0],' +
  'UNIT["foot",0.3048,AUTHORITY["EPSG","9002"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","2992"]],' +
  'VERT_CS["NAVD88 height (ft)",VERT_DATUM["North American Vertical Datum 1988",2005],UNIT["foot",0.3048],' +
  'AXIS["Gravity-related height",UP]]]';

function lcg(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function vlr(user, record, data) {
  const h = Buffer.alloc(54);
  h.write(user, 2, 'latin1');
  h.writeUInt16LE(record, 18);
  h.writeUInt16LE(data.length, 20);
  return Buffer.concat([h, data]);
}

function survey({ minor, format, count, vlrs, encoding, wide, seed }) {
  const headerSize = minor >= 4 ? 375 : 227;
  const length = { 3: 34, 7: 36 }[format];
  const vlrBytes = Buffer.concat(vlrs);
  const offset = headerSize + vlrBytes.length;
  const h = Buffer.alloc(headerSize);
  h.write('LASF', 0, 'latin1');
  h.writeUInt16LE(encoding, 6);
  h.writeUInt8(1, 24);
  h.writeUInt8(minor, 25);
  h.writeUInt16LE(headerSize, 94);
  h.writeUInt32LE(offset, 96);
  h.writeUInt32LE(vlrs.length, 100);
  h.writeUInt8(format, 104);
  h.writeUInt16LE(length, 105);
  h.writeUInt32LE(minor >= 4 ? 0 : count, 107);
  const scale = [0.01, 0.01, 0.01], off = [636000, 848000, 0];
  for (let a = 0; a < 3; ++a) {
    h.writeDoubleLE(scale[a], 131 + 8 * a);
    h.writeDoubleLE(off[a], 155 + 8 * a);
  }
  if (minor >= 4) h.writeBigUInt64LE(BigInt(count), 247);
  const rand = lcg(seed);
  const recs = Buffer.alloc(count * length);
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < count; ++i) {
    const r = i * length;
    const xyz = [
      Math.round((636001 + 1121 * rand() - off[0]) / scale[0]),
      Math.round((848935 + 493 * rand() - off[1]) / scale[1]),
      Math.round((406 + 120 * rand() - off[2]) / scale[2]),
    ];
    for (let a = 0; a < 3; ++a) {
      recs.writeInt32LE(xyz[a], r + 4 * a);
      const v = xyz[a] * scale[a] + off[a];
      lo[a] = Math.min(lo[a], v);
      hi[a] = Math.max(hi[a], v);
    }
    recs.writeUInt16LE(Math.floor(rand() * 65536), r + 12);
    const cls = 1 + Math.floor(rand() * 9);
    const gps = 2.5e8 + i * 0.013 + rand();
    const rgb = [0, 1, 2].map(() => (wide ? Math.floor(rand() * 65536) : Math.floor(rand() * 256)));
    if (format >= 6) {
      recs.writeUInt8(1 | (1 << 4), r + 14);
      recs.writeUInt8(cls, r + 16);
      recs.writeDoubleLE(gps, r + 22);
      for (let c = 0; c < 3; ++c) recs.writeUInt16LE(rgb[c], r + 30 + 2 * c);
    } else {
      recs.writeUInt8(1 | (1 << 3), r + 14);
      recs.writeUInt8(cls, r + 15);
      recs.writeDoubleLE(gps, r + 20);
      for (let c = 0; c < 3; ++c) recs.writeUInt16LE(rgb[c], r + 28 + 2 * c);
    }
  }
  for (let a = 0; a < 3; ++a) {
    h.writeDoubleLE(hi[a], 179 + 16 * a);
    h.writeDoubleLE(lo[a], 187 + 16 * a);
  }
  return Buffer.concat([h, vlrBytes, recs]);
}

const dir = process.argv[2];
const wkt = Buffer.concat([Buffer.from(WKT, 'latin1'), Buffer.alloc(1)]);
fs.writeFileSync(
  path.join(dir, 'survey_ft.las'),
  survey({ minor: 4, format: 7, count: 6000, vlrs: [vlr('LASF_Projection', 2112, wkt)], encoding: 16, wide: true, seed: 7 }));
const keys = Buffer.alloc(32);
[1, 1, 0, 3, 3072, 0, 1, 2992, 3076, 0, 1, 9003, 4099, 0, 1, 9003].forEach((v, i) => keys.writeUInt16LE(v, 2 * i));
fs.writeFileSync(
  path.join(dir, 'survey_usft.las'),
  survey({ minor: 2, format: 3, count: 3000, vlrs: [vlr('LASF_Projection', 34735, keys)], encoding: 0, wide: false, seed: 11 }));
