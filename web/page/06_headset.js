
// ---- Headset mode (WebXR VR and AR) -------------------------------------------------
// The world is placed at true scale so that the user stands at the eye of the
// current view 1.6 m above the real floor, facing along the view:
//   world = rig x base, base = T(0, 1.6, 0) RY(a) RX(-90deg) S(metresPerUnit) T(-eye)
const mpu = meta.metresPerUnit > 0 ? meta.metresPerUnit : 1;
const xr = {
  session: null, mode: '', rig: new THREE.Matrix4(), base: new THREE.Matrix4(),
  sprites: [], rays: [], pressed: new Map(), turnArmed: true,
};
const headsetHooks = [];  // (dt, now, frame state) per headset frame, after movement
const buttonHooks = [];   // (controller index, button index) on a press edge; true when used

// The base matrix for a camera pose {target, dir, dist}.
function headsetBase(v) {
  const dir = v3(v.dir).normalize();
  const eye = v3(v.target).addScaledVector(dir, -(v.dist > 0 ? v.dist : 5));
  const a = Math.atan2(dir.x, dir.y);  // atan2(dx, -dz) of (x, z, -y)
  return new THREE.Matrix4().makeTranslation(0, 1.6, 0)
    .multiply(new THREE.Matrix4().makeRotationY(a))
    .multiply(new THREE.Matrix4().makeRotationX(-Math.PI / 2))
    .multiply(new THREE.Matrix4().makeScale(mpu, mpu, mpu))
    .multiply(new THREE.Matrix4().makeTranslation(-eye.x, -eye.y, -eye.z));
}
function placeWorld() {
  world.matrixAutoUpdate = false;
  world.matrix.multiplyMatrices(xr.rig, xr.base);
  world.matrixWorldNeedsUpdate = true;
}
// In the headset a camera move places the world at that pose instead.
function headsetPlaceAt(v) {
  xr.base = headsetBase(v);
  xr.rig.identity();
  placeWorld();
}

// A camera-facing sprite with text, h metres high.
function textSprite(text, h, colour, background) {
  const c = document.createElement('canvas');
  const g = c.getContext('2d');
  g.font = '600 48px system-ui, sans-serif';
  const w = Math.ceil(g.measureText(text).width) + 40;
  c.width = w; c.height = 72;
  g.font = '600 48px system-ui, sans-serif';
  g.fillStyle = background;
  g.beginPath(); g.roundRect(0, 0, w, 72, 18); g.fill();
  g.fillStyle = colour;
  g.textBaseline = 'middle';
  g.fillText(text, 20, 38);
  const tex = new THREE.CanvasTexture(c);
  tex.colorSpace = THREE.SRGBColorSpace;
  const s = new THREE.Sprite(new THREE.SpriteMaterial({ map: tex, depthTest: false, transparent: true }));
  s.renderOrder = 30;
  const hs = h / mpu;
  s.scale.set(hs * w / 72, hs, 1);
  return s;
}
function addHeadsetSprites() {
  if (pinsShown) {
    for (const p of pins) {
      const it = issues[p.issue];
      const s = textSprite(String(it.number), 0.16, '#ffffff', ['#e64b37', '#f0af28', '#46b95a'][statusOf(it.status)]);
      s.position.copy(p.pos).add(new THREE.Vector3(0, 0, 0.15 / mpu));
      world.add(s); xr.sprites.push(s);
    }
  }
  if (measuresShown) {
    for (const l of measureLabels) {
      const s = textSprite(l.el.textContent, 0.09, '#e6e8eb', 'rgba(18,20,22,0.85)');
      s.position.copy(l.pos);
      world.add(s); xr.sprites.push(s);
    }
  }
}
function clearHeadsetSprites() {
  for (const s of xr.sprites) { world.remove(s); s.material.map.dispose(); s.material.dispose(); }
  xr.sprites = [];
}

const xrSection = { el: null, status: null };
{
  const head = sectionHead('VR / AR');
  const body = document.createElement('div');
  body.className = 'opt xr';
  body.innerHTML = 'checking&hellip;';
  if (showSectionHead) { list.insertBefore(head, showSectionHead); list.insertBefore(body, showSectionHead); }
  else { list.appendChild(head); list.appendChild(body); }
  xrSection.el = body;
}
async function fillHeadsetSection() {
  const body = xrSection.el;
  if (!navigator.xr) {
    body.textContent = 'Open this page in a headset browser (e.g. Quest Browser); headsets need it served over https.';
    return;
  }
  const supported = async (mode) => { try { return await navigator.xr.isSessionSupported(mode); } catch (err) { return false; } };
  const vr = await supported('immersive-vr'), ar = await supported('immersive-ar');
  if (!vr && !ar) {
    body.textContent = 'No VR / AR headset found. On a headset browser, open this page over https.';
    return;
  }
  body.innerHTML = '';
  body.style.flexWrap = 'wrap';
  for (const [mode, label] of [['immersive-vr', 'Enter VR'], ['immersive-ar', 'Enter AR']]) {
    if ((mode === 'immersive-vr' && !vr) || (mode === 'immersive-ar' && !ar)) continue;
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => enterHeadset(mode));
    body.appendChild(b);
  }
  const help = document.createElement('div');
  help.className = 'dim';
  help.textContent = 'Left stick: move (grip = fast). Right stick: turn, up / down. A / X: next view, B / Y: previous view.';
  body.appendChild(help);
  xrSection.status = document.createElement('div');
  xrSection.status.className = 'dim';
  body.appendChild(xrSection.status);
}
fillHeadsetSection();

async function enterHeadset(mode) {
  try {
    const session = await navigator.xr.requestSession(mode, { optionalFeatures: ['local-floor', 'bounded-floor', 'hand-tracking'] });
    xr.session = session; xr.mode = mode;
    camera.near = 0.02; camera.far = 20000; camera.updateProjectionMatrix();
    renderer.xr.setReferenceSpaceType('local-floor');
    await renderer.xr.setSession(session);
    session.addEventListener('end', leaveHeadset);
    const from = currentView >= 0 ? views[currentView] : view;
    headsetPlaceAt(from);
    if (mode === 'immersive-ar') renderer.setClearColor(0x000000, 0); else renderer.setClearColor(0x0e0f11, 1);
    addHeadsetSprites();
    for (let i = 0; i < 2; ++i) {
      const ctrl = renderer.xr.getController(i);
      const g = new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(), new THREE.Vector3(0, 0, -3)]);
      const ray = new THREE.Line(g, new THREE.LineBasicMaterial({ color: 0x9fd0ff }));
      ctrl.add(ray);
      scene.add(ctrl);
      xr.rays.push(ctrl);
    }
  } catch (err) {
    if (xrSection.status) xrSection.status.textContent = 'Could not start: ' + (err && err.message ? err.message : String(err));
  }
}
function leaveHeadset() {
  if (!xr.session) return;
  xr.session = null;
  clearHeadsetSprites();
  for (const c of xr.rays) { scene.remove(c); c.clear(); }
  xr.rays = [];
  world.matrix.identity();
  world.matrixWorldNeedsUpdate = true;
  renderer.setClearColor(0x0e0f11, 1);
  resize();
}

const tmpHead = new THREE.Vector3();
function headsetFrame(dt, now) {
  const cam = renderer.xr.getCamera();
  cam.updateMatrixWorld(true);
  const head = new THREE.Vector3().setFromMatrixPosition(cam.matrixWorld);
  const fwd = new THREE.Vector3(0, 0, -1).applyQuaternion(cam.getWorldQuaternion(new THREE.Quaternion()));
  fwd.y = 0;
  if (fwd.lengthSq() < 1e-8) fwd.set(0, 0, -1);
  fwd.normalize();
  const right = new THREE.Vector3(-fwd.z, 0, fwd.x);
  const move = new THREE.Vector3();
  const sources = xr.session ? Array.from(xr.session.inputSources) : [];
  sources.forEach((src, i) => {
    const gp = src.gamepad;
    if (!gp) return;
    const ax = gp.axes.length >= 4 ? [gp.axes[2], gp.axes[3]] : [gp.axes[0] || 0, gp.axes[1] || 0];
    const fast = gp.buttons[1] && gp.buttons[1].pressed;
    const speed = (fast ? 4 : 1.5) * dt;
    if (src.handedness === 'left') {
      const x = Math.abs(ax[0]) > 0.15 ? ax[0] : 0, y = Math.abs(ax[1]) > 0.15 ? ax[1] : 0;
      move.addScaledVector(right, x * speed).addScaledVector(fwd, -y * speed);
    } else if (src.handedness === 'right') {
      if (Math.abs(ax[0]) > 0.7 && xr.turnArmed) {
        xr.turnArmed = false;
        const turn = (ax[0] > 0 ? -1 : 1) * Math.PI / 6;
        const about = new THREE.Matrix4().makeTranslation(head.x, 0, head.z)
          .multiply(new THREE.Matrix4().makeRotationY(turn))
          .multiply(new THREE.Matrix4().makeTranslation(-head.x, 0, -head.z));
        xr.rig.premultiply(about);
      } else if (Math.abs(ax[0]) < 0.3) {
        xr.turnArmed = true;
      }
      if (Math.abs(ax[1]) > 0.2) move.y += -ax[1] * speed;
    }
    const key = src.handedness + i;
    const before = xr.pressed.get(key) || [];
    const nowPressed = gp.buttons.map((b) => b.pressed);
    nowPressed.forEach((p, b) => {
      if (!p || before[b]) return;
      for (const h of buttonHooks) if (h(i, b, src)) return;
      if (b === 4 && !trainingActive()) goToView(currentView + 1);
      if (b === 5 && !trainingActive()) goToView(currentView - 1);
    });
    xr.pressed.set(key, nowPressed);
  });
  // Moving the user is moving the world the other way.
  if (move.lengthSq() > 0) xr.rig.premultiply(new THREE.Matrix4().makeTranslation(-move.x, -move.y, -move.z));
  placeWorld();
  for (const h of headsetHooks) h(dt, now, { head, fwd });
  const eyeView = renderer.xr.getCamera().cameras[0];
  if (eyeView && eyeView.viewport) splats.viewport.set(eyeView.viewport.z, eyeView.viewport.w);
  tmpHead.copy(head);
}
// A view chosen in the panel while in the headset places the world there.
const desktopFlyTo = flyTo;
flyTo = function (v, ms) {
  if (xr.session) { headsetPlaceAt(viewFrom(v)); return; }
  desktopFlyTo(v, ms);
};
