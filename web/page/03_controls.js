
// ---- Camera controls ------------------------------------------------------------
// The camera is a target, a unit direction from the eye to it, an up vector
// and a distance; the eye is target - dir * dist.
const view = { target: new THREE.Vector3(), dir: new THREE.Vector3(0, 0, 1), up: new THREE.Vector3(0, 1, 0), dist: 5 };
let flight = null;  // {from, to, start, ms}
const Z = new THREE.Vector3(0, 0, 1);

function viewFrom(v) {
  return { target: v3(v.target), dir: v3(v.dir).normalize(), up: v3(v.up).normalize(), dist: v.dist > 0 ? v.dist : 5 };
}
function applyView() {
  const eye = view.target.clone().addScaledVector(view.dir, -view.dist);
  camera.position.copy(eye);
  camera.up.copy(view.up);
  camera.lookAt(view.target);
}
// Turns dir about +Z and the right axis, keeping pitch within 89 degrees and
// the horizon level.
function levelTurn(yaw, pitch) {
  const d = view.dir.clone().applyAxisAngle(Z, yaw);
  let p = Math.asin(Math.max(-1, Math.min(1, d.z))) + pitch;
  const lim = 89 * Math.PI / 180;
  p = Math.max(-lim, Math.min(lim, p));
  let h = new THREE.Vector2(d.x, d.y);
  if (h.lengthSq() < 1e-12) h.set(view.up.x, view.up.y);
  if (h.lengthSq() < 1e-12) h.set(0, 1);
  h.normalize();
  view.dir.set(h.x * Math.cos(p), h.y * Math.cos(p), Math.sin(p)).normalize();
  const right = new THREE.Vector3().crossVectors(view.dir, Z).normalize();
  view.up.crossVectors(right, view.dir).normalize();
}
function flyTo(v, ms) {
  flight = { from: { target: view.target.clone(), dir: view.dir.clone(), up: view.up.clone(), dist: view.dist },
             to: viewFrom(v), start: performance.now(), ms: ms || 900 };
}
function stepFlight(now) {
  const k = Math.min(1, (now - flight.start) / flight.ms);
  const e = k * k * (3 - 2 * k);
  const a = flight.from, b = flight.to;
  view.target.lerpVectors(a.target, b.target, e);
  view.dir.lerpVectors(a.dir, b.dir, e).normalize();
  view.up.lerpVectors(a.up, b.up, e).normalize();
  view.dist = a.dist * Math.pow(b.dist / a.dist, e);
  if (k >= 1) flight = null;
}

// The scene's size: CAD bounds joined with every k-th splat centre.
const sceneDiagonal = (() => {
  const box = cadBox.clone();
  if (splats.count) {
    const k = Math.max(1, Math.floor(splats.count / 200000));
    const p = new THREE.Vector3();
    for (let i = 0; i < splats.count; i += k) box.expandByPoint(p.fromArray(splats.positions, 3 * i));
  }
  return box.isEmpty() ? 10 : box.getSize(new THREE.Vector3()).length();
})();

const raycaster = new THREE.Raycaster();
// The point under a window position: the nearest visible CAD triangle, else
// the front-most splat whose centre lies within 5 pixels of the ray.
function pickPoint(x, y) {
  const ndc = new THREE.Vector2(x / window.innerWidth * 2 - 1, -(y / window.innerHeight) * 2 + 1);
  raycaster.setFromCamera(ndc, camera);
  const hits = raycaster.intersectObjects(cadMeshes.filter((m) => m.visible && cad.visible && (!m.parent || m.parent.visible)), false);
  if (hits.length) return { point: hits[0].point, object: hits[0].object };
  if (splats.mesh && splats.mesh.visible) {
    const p = new THREE.Vector3();
    let best = null, bestDepth = Infinity;
    const k = Math.max(1, Math.floor(splats.count / 400000));
    for (let i = 0; i < splats.count; i += k) {
      p.fromArray(splats.positions, 3 * i);
      const c = p.clone().project(camera);
      if (c.z < -1 || c.z > 1) continue;
      const sx = (c.x + 1) / 2 * window.innerWidth, sy = (1 - c.y) / 2 * window.innerHeight;
      if ((sx - x) * (sx - x) + (sy - y) * (sy - y) > 25) continue;
      const depth = p.distanceTo(camera.position);
      if (depth < bestDepth) { bestDepth = depth; best = p.clone(); }
    }
    if (best) return { point: best, object: null };
  }
  return null;
}
// Makes a picked point the orbit target; the camera keeps its place.
function pivotAt(x, y) {
  const hit = pickPoint(x, y);
  if (!hit) return;
  const eye = view.target.clone().addScaledVector(view.dir, -view.dist);
  const d = hit.point.clone().sub(eye);
  const len = d.length();
  if (len < 1e-6) return;
  view.target.copy(hit.point);
  view.dist = len;
  view.dir.copy(d.divideScalar(len));
  levelTurn(0, 0);
}

const drag = { button: -1, x: 0, y: 0 };
const fly = { on: false, keys: new Set(), factor: 1, vel: new THREE.Vector3() };
const userMoved = () => { flight = null; };
const canvas = renderer.domElement;
canvas.addEventListener('contextmenu', (e) => e.preventDefault());
canvas.addEventListener('pointerdown', (e) => {
  if (e.pointerType === 'touch') return;
  userMoved();
  drag.button = e.button; drag.x = e.clientX; drag.y = e.clientY;
  if (e.button === 2) pivotAt(e.clientX, e.clientY);
  canvas.setPointerCapture(e.pointerId);
});
canvas.addEventListener('pointermove', (e) => {
  if (e.pointerType === 'touch') return;
  if (fly.on) {
    levelTurn(-e.movementX * 0.0025, -e.movementY * 0.0025);
    return;
  }
  const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
  drag.x = e.clientX; drag.y = e.clientY;
  if (drag.button === 2) orbit(dx, dy);
  else if (drag.button === 1) pan(dx, dy);
});
canvas.addEventListener('pointerup', (e) => { if (e.pointerType !== 'touch') drag.button = -1; });
function orbit(dx, dy) {
  userMoved();
  const eyeKeep = false;
  levelTurn(-dx * 0.005, -dy * 0.005);
  return eyeKeep;
}
function pan(dx, dy) {
  userMoved();
  const right = new THREE.Vector3().crossVectors(view.dir, view.up).normalize();
  const s = view.dist * 0.002;
  view.target.addScaledVector(right, -dx * s).addScaledVector(view.up, dy * s);
}
canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  const unit = e.deltaMode === 1 ? 1 / 3 : e.deltaMode === 2 ? 1 : 1 / 100;
  const notches = -e.deltaY * unit;
  if (fly.on) { fly.factor = Math.max(0.02, Math.min(50, fly.factor * Math.pow(1.25, notches))); return; }
  userMoved();
  view.dist = Math.max(0.1, Math.min(500, view.dist * Math.exp(-notches * 0.15)));
}, { passive: false });

// Touch: one finger orbits, two pan and pinch.
const touches = new Map();
let pinch = null;
canvas.addEventListener('pointerdown', (e) => {
  if (e.pointerType !== 'touch') return;
  userMoved();
  touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (touches.size === 1) pivotAt(e.clientX, e.clientY);
  pinch = null;
});
canvas.addEventListener('pointermove', (e) => {
  if (e.pointerType !== 'touch' || !touches.has(e.pointerId)) return;
  const last = touches.get(e.pointerId);
  const dx = e.clientX - last.x, dy = e.clientY - last.y;
  touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (touches.size === 1) { orbit(dx, dy); return; }
  const [a, b] = [...touches.values()];
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, span = Math.hypot(a.x - b.x, a.y - b.y);
  if (pinch) {
    pan(mid.x - pinch.x, mid.y - pinch.y);
    if (span > 1 && pinch.span > 1) view.dist = Math.max(0.1, Math.min(500, view.dist * pinch.span / span));
  }
  pinch = { x: mid.x, y: mid.y, span };
});
const touchEnd = (e) => { touches.delete(e.pointerId); pinch = null; };
canvas.addEventListener('pointerup', touchEnd);
canvas.addEventListener('pointercancel', touchEnd);

// Drone fly: W/S/A/D/Q/E while the right button holds an orbit.
const FLY_KEYS = new Set(['w', 'a', 's', 'd', 'q', 'e']);
function startFly() {
  levelTurn(0, 0);
  fly.on = true;
  fly.vel.set(0, 0, 0);
  if (canvas.requestPointerLock) { try { canvas.requestPointerLock(); } catch (err) { /* stays unlocked */ } }
}
function endFly() {
  if (!fly.on) return;
  fly.on = false;
  fly.keys.clear();
  if (document.pointerLockElement === canvas) document.exitPointerLock();
}
document.addEventListener('pointerlockchange', () => { if (document.pointerLockElement !== canvas && fly.on) endFly(); });
window.addEventListener('blur', endFly);
window.addEventListener('keyup', (e) => fly.keys.delete(e.key.toLowerCase()));
function flyKey(e) {
  const k = e.key.toLowerCase();
  if (!FLY_KEYS.has(k)) return false;
  if (!fly.on && drag.button === 2) startFly();
  if (!fly.on) return false;
  fly.keys.add(k);
  return true;
}
frameHooks.push((dt) => {
  if (!fly.on) return;
  const speed = Math.max(0.5, Math.min(500, sceneDiagonal * 0.1)) * fly.factor * (fly.keys.has('shift') ? 4 : 1);
  const fwd = view.dir.clone(), right = new THREE.Vector3().crossVectors(view.dir, Z).normalize();
  const want = new THREE.Vector3();
  if (fly.keys.has('w')) want.add(fwd);
  if (fly.keys.has('s')) want.sub(fwd);
  if (fly.keys.has('d')) want.add(right);
  if (fly.keys.has('a')) want.sub(right);
  if (fly.keys.has('e')) want.add(Z);
  if (fly.keys.has('q')) want.sub(Z);
  if (want.lengthSq() > 0) want.normalize().multiplyScalar(speed);
  fly.vel.lerp(want, 1 - Math.exp(-8 * dt));
  view.target.addScaledVector(fly.vel, dt);
});
function goHome() { flyTo(meta.camera, 900); }
