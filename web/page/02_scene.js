// ---- Data: the meta JSON and the payload buffer ---------------------------
import * as THREE from 'three';

const meta = JSON.parse(document.getElementById('meta').textContent);
const binText = document.getElementById('bin').textContent.trim();
const payload = binText.length
  ? await (await fetch('data:application/octet-stream;base64,' + binText)).arrayBuffer()
  : new ArrayBuffer(0);
const f32 = (r) => new Float32Array(payload, r[0], r[1] >> 2);
const i8 = (r) => new Int8Array(payload, r[0], r[1]);
const u8 = (r) => new Uint8Array(payload, r[0], r[1]);
const u32 = (r) => new Uint32Array(payload, r[0], r[1] >> 2);

// Text of the meta put into markup.
const esc = (s) => String(s == null ? '' : s).replace(/[&<>"]/g,
  (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
const v3 = (a) => new THREE.Vector3(a[0], a[1], a[2]);
const frameHooks = [];  // (dt, now) per animation frame
const overlayHooks = [];  // (now) after each desktop frame is drawn: HTML overlays

// ---- Renderer and scene -------------------------------------------------------
const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
renderer.setSize(window.innerWidth, window.innerHeight);
renderer.xr.enabled = true;
renderer.setClearColor(0x0e0f11, 1);
document.body.insertBefore(renderer.domElement, document.body.firstChild);

const scene = new THREE.Scene();
const world = new THREE.Group();  // identity on the desktop
scene.add(world);
const camera = new THREE.PerspectiveCamera(meta.fov || 60, window.innerWidth / window.innerHeight, 0.01, 1000);
camera.up.set(0, 0, 1);
scene.add(camera);
const hemi = new THREE.HemisphereLight(0xffffff, 0x404048, 1.6);
hemi.position.set(0, 0, 1);
scene.add(hemi);
const sun = new THREE.DirectionalLight(0xffffff, 1.4);
sun.position.set(1, -1.5, 2.5);
scene.add(sun);
const headLight = new THREE.DirectionalLight(0xffffff, 0.8);
headLight.position.set(0, 0, 1);
camera.add(headLight);
camera.add(headLight.target);
headLight.target.position.set(0, 0, -1);

// ---- Textures and CAD ----------------------------------------------------------
const textures = (meta.textures || []).map((t) => {
  const img = new Image();
  const tex = new THREE.Texture(img);
  img.onload = () => { tex.needsUpdate = true; };
  img.src = URL.createObjectURL(new Blob([u8(t.data)], { type: t.mime }));
  tex.colorSpace = THREE.SRGBColorSpace;
  tex.flipY = false;
  tex.wrapS = tex.wrapT = THREE.RepeatWrapping;
  tex.anisotropy = 4;
  return tex;
});

const cad = new THREE.Group();
world.add(cad);
const groupNodes = new Map();  // group number -> node
const cadMeshes = [];
const cadBox = new THREE.Box3();
for (const m of meta.meshes || []) {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(f32(m.pos), 3));
  g.setAttribute('normal', new THREE.BufferAttribute(i8(m.nrm), 3, true));
  g.setIndex(new THREE.BufferAttribute(u32(m.idx), 1));
  const c = m.color || [0.8, 0.8, 0.8, 1];
  const mat = new THREE.MeshStandardMaterial({
    color: new THREE.Color().setRGB(c[0], c[1], c[2], THREE.SRGBColorSpace),
    roughness: 0.65, metalness: 0.08, side: THREE.DoubleSide,
  });
  if (m.uv && m.tex >= 0 && m.tex < textures.length) {
    g.setAttribute('uv', new THREE.BufferAttribute(f32(m.uv), 2));
    mat.map = textures[m.tex];
  }
  if (c[3] < 0.999) { mat.transparent = true; mat.opacity = c[3]; mat.depthWrite = false; }
  g.computeBoundingBox();
  g.computeBoundingSphere();
  cadBox.union(g.boundingBox);
  const mesh = new THREE.Mesh(g, mat);
  let parent = cad;
  if (m.group >= 0) {
    parent = groupNodes.get(m.group);
    if (!parent) {
      parent = new THREE.Group();
      parent.matrixAutoUpdate = false;
      parent.userData.group = m.group;
      groupNodes.set(m.group, parent);
      cad.add(parent);
    }
    // A part hidden in the scene starts hidden; a training step shows it.
    if (m.hidden) parent.visible = false;
    mesh.userData.group = m.group;
  }
  parent.add(mesh);
  cadMeshes.push(mesh);
}

// ---- Splats -------------------------------------------------------------------
const TEX_W = 2048;
const splats = { count: 0, mesh: null, positions: null, order: null, viewport: new THREE.Vector2(1, 1) };
const splatUniforms = {
  uCenter: { value: null }, uCovA: { value: null }, uCovB: { value: null }, uColor: { value: null },
  uViewport: { value: splats.viewport }, uSize: { value: 1.0 },
};
if (meta.splats && meta.splats.count > 0) {
  const s = meta.splats;
  const n = s.count;
  const pos = f32(s.pos);
  const scl = new Int16Array(payload, s.scale[0], n * 3);
  const rot = u8(s.rot);
  const rgba = u8(s.rgba);
  const rows = Math.ceil(n / TEX_W);
  const centre = new Float32Array(TEX_W * rows * 4);
  const covA = new Float32Array(TEX_W * rows * 4);
  const covB = new Float32Array(TEX_W * rows * 4);
  const colour = new Uint8Array(TEX_W * rows * 4);
  colour.set(rgba);
  const q = new THREE.Quaternion();
  const R = new THREE.Matrix3();
  const m4 = new THREE.Matrix4();
  for (let i = 0; i < n; ++i) {
    centre[4 * i] = pos[3 * i]; centre[4 * i + 1] = pos[3 * i + 1]; centre[4 * i + 2] = pos[3 * i + 2];
    const sx = Math.pow(2, scl[3 * i] / 1024), sy = Math.pow(2, scl[3 * i + 1] / 1024), sz = Math.pow(2, scl[3 * i + 2] / 1024);
    q.set(rot[4 * i] / 127.5 - 1, rot[4 * i + 1] / 127.5 - 1, rot[4 * i + 2] / 127.5 - 1, rot[4 * i + 3] / 127.5 - 1);
    if (q.lengthSq() > 0) q.normalize();
    R.setFromMatrix4(m4.makeRotationFromQuaternion(q));
    const e = R.elements;  // column-major: M = R diag(s)
    const M = [e[0] * sx, e[1] * sx, e[2] * sx, e[3] * sy, e[4] * sy, e[5] * sy, e[6] * sz, e[7] * sz, e[8] * sz];
    const row = (r, c) => M[r] * M[c] + M[r + 3] * M[c + 3] + M[r + 6] * M[c + 6];  // (M Mt)[r][c]
    covA[4 * i] = row(0, 0); covA[4 * i + 1] = row(0, 1); covA[4 * i + 2] = row(0, 2); covA[4 * i + 3] = row(1, 1);
    covB[4 * i] = row(1, 2); covB[4 * i + 1] = row(2, 2);
  }
  const dataTex = (data, type) => {
    const t = new THREE.DataTexture(data, TEX_W, rows, THREE.RGBAFormat, type);
    t.minFilter = t.magFilter = THREE.NearestFilter;
    t.generateMipmaps = false;
    t.needsUpdate = true;
    return t;
  };
  splatUniforms.uCenter.value = dataTex(centre, THREE.FloatType);
  splatUniforms.uCovA.value = dataTex(covA, THREE.FloatType);
  splatUniforms.uCovB.value = dataTex(covB, THREE.FloatType);
  splatUniforms.uColor.value = dataTex(colour, THREE.UnsignedByteType);

  const geo = new THREE.InstancedBufferGeometry();
  geo.setAttribute('position', new THREE.BufferAttribute(new Float32Array([-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0]), 3));
  geo.setIndex([0, 1, 2, 0, 2, 3]);
  const order = new Uint32Array(n);
  for (let i = 0; i < n; ++i) order[i] = i;
  const orderAttr = new THREE.InstancedBufferAttribute(order, 1);
  orderAttr.setUsage(THREE.DynamicDrawUsage);
  geo.setAttribute('splatIndex', orderAttr);
  geo.instanceCount = n;
  const mat = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    uniforms: splatUniforms,
    vertexShader: `
precision highp float; precision highp int;
uniform highp sampler2D uCenter, uCovA, uCovB, uColor;
uniform vec2 uViewport; uniform float uSize;
in uint splatIndex;
out vec4 vColor; out vec2 vPos;
void main() {
  ivec2 tc = ivec2(int(splatIndex % 2048u), int(splatIndex / 2048u));
  vec3 c = texelFetch(uCenter, tc, 0).xyz;
  vec4 t = modelViewMatrix * vec4(c, 1.0);
  gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
  if (t.z > -0.0001) return;
  vec4 clip = projectionMatrix * t;
  float lim = 1.3 * clip.w;
  if (abs(clip.x) > lim || abs(clip.y) > lim) return;
  vec4 a = texelFetch(uCovA, tc, 0); vec2 b = texelFetch(uCovB, tc, 0).xy;
  mat3 V = mat3(a.x, a.y, a.z, a.y, a.w, b.x, a.z, b.x, b.y) * (uSize * uSize);
  float fx = projectionMatrix[0][0] * uViewport.x * 0.5, fy = projectionMatrix[1][1] * uViewport.y * 0.5;
  float tz = -t.z;
  mat3 W = transpose(mat3(modelViewMatrix));
  vec3 r0 = W * vec3(fx / tz, 0.0, fx * t.x / (tz * tz));
  vec3 r1 = W * vec3(0.0, fy / tz, fy * t.y / (tz * tz));
  float ca = dot(r0, V * r0) + 0.3, cb = dot(r0, V * r1), cc = dot(r1, V * r1) + 0.3;
  float mid = 0.5 * (ca + cc), rad = length(vec2(0.5 * (ca - cc), cb));
  float l1 = mid + rad, l2 = max(mid - rad, 0.1);
  if (2.5 * sqrt(l1) > 0.3 * min(uViewport.x, uViewport.y)) return;
  vec2 e1 = abs(cb) < 1e-12 ? (ca >= cc ? vec2(1.0, 0.0) : vec2(0.0, 1.0)) : normalize(vec2(cb, l1 - ca));
  vec2 e2 = vec2(-e1.y, e1.x);
  vec2 px = position.x * min(3.0 * sqrt(l1), 2048.0) * e1 + position.y * min(3.0 * sqrt(l2), 2048.0) * e2;
  gl_Position = clip + vec4(px * 2.0 / uViewport * clip.w, 0.0, 0.0);
  vColor = texelFetch(uColor, tc, 0);
  vPos = position.xy * 3.0;
}`,
    fragmentShader: `
precision highp float;
in vec4 vColor; in vec2 vPos;
out vec4 fragColor;
void main() {
  float r2 = dot(vPos, vPos);
  if (r2 > 9.0) discard;
  float alpha = vColor.a * exp(-0.5 * r2);
  if (alpha < 1.0 / 255.0) discard;
  fragColor = vec4(vColor.rgb * alpha, alpha);
}`,
    transparent: true, depthTest: true, depthWrite: false,
    blending: THREE.CustomBlending, blendEquation: THREE.AddEquation,
    blendSrc: THREE.OneFactor, blendDst: THREE.OneMinusSrcAlphaFactor,
    blendSrcAlpha: THREE.OneFactor, blendDstAlpha: THREE.OneMinusSrcAlphaFactor,
  });
  const mesh = new THREE.Mesh(geo, mat);
  mesh.frustumCulled = false;
  mesh.renderOrder = 10;
  world.add(mesh);
  Object.assign(splats, { count: n, mesh, positions: pos, order: orderAttr });
}

// Back-to-front order of the splats for a view matrix: 16-bit depth keys
// between the nearest and farthest splat, counting sort, farthest first.
const sortSource = `
let P = null;
function sortFor(m) {
  const n = P.length / 3, depth = new Float32Array(n);
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < n; ++i) {
    const d = m[2] * P[3 * i] + m[6] * P[3 * i + 1] + m[10] * P[3 * i + 2] + m[14];
    depth[i] = d; if (d < lo) lo = d; if (d > hi) hi = d;
  }
  const scale = 65535 / Math.max(hi - lo, 1e-9), keys = new Uint16Array(n), counts = new Uint32Array(65536);
  for (let i = 0; i < n; ++i) { const k = Math.min(65535, Math.floor((depth[i] - lo) * scale)); keys[i] = k; counts[k]++; }
  for (let k = 1; k < 65536; ++k) counts[k] += counts[k - 1];
  const order = new Uint32Array(n);
  for (let i = n - 1; i >= 0; --i) order[--counts[keys[i]]] = i;
  return order;
}
`;
const sorter = { worker: null, busy: false, last: null };
if (splats.count > 0) {
  try {
    const code = sortSource + 'onmessage = (e) => { if (e.data.positions) { P = e.data.positions; return; }' +
      ' const order = sortFor(e.data.view); postMessage({ order }, [order.buffer]); };';
    sorter.worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    sorter.worker.postMessage({ positions: new Float32Array(splats.positions) });
    sorter.worker.onmessage = (e) => { splats.order.array.set(e.data.order); splats.order.needsUpdate = true; sorter.busy = false; };
  } catch (err) {
    sorter.worker = null;
  }
}
const sortLocal = new Function(sortSource + 'return (positions, m) => { P = positions; return sortFor(m); };')();
// Asks for a new order when the splat-to-view matrix moved by 1e-6 or more.
function sortSplats(cam) {
  if (!splats.mesh || !splats.mesh.visible || sorter.busy) return;
  const m = new THREE.Matrix4().multiplyMatrices(cam.matrixWorldInverse, splats.mesh.matrixWorld).elements;
  if (sorter.last && sorter.last.every((v, i) => Math.abs(v - m[i]) < 1e-6)) return;
  sorter.last = Float32Array.from(m);
  if (sorter.worker) {
    sorter.busy = true;
    sorter.worker.postMessage({ view: sorter.last });
  } else {
    splats.order.array.set(sortLocal(splats.positions, sorter.last));
    splats.order.needsUpdate = true;
  }
}
