
// ---- Frame loop ---------------------------------------------------------------------
const tmp = new THREE.Vector3();
// Puts an overlay element at a scene point; hidden behind the camera.
function place(el, p, show) {
  tmp.copy(p).applyMatrix4(world.matrixWorld).project(camera);
  const behind = tmp.z > 1 || tmp.z < -1;
  if (!show || behind) { el.style.display = 'none'; return; }
  el.style.display = '';
  el.style.left = ((tmp.x + 1) / 2 * window.innerWidth) + 'px';
  el.style.top = ((1 - tmp.y) / 2 * window.innerHeight) + 'px';
}
function resize() {
  renderer.setSize(window.innerWidth, window.innerHeight);
  camera.aspect = window.innerWidth / window.innerHeight;
  camera.updateProjectionMatrix();
  const ratio = renderer.getPixelRatio();
  splats.viewport.set(window.innerWidth * ratio, window.innerHeight * ratio);
}
window.addEventListener('resize', resize);
resize();
Object.assign(view, viewFrom(meta.camera || {}));
let lastTime = -1;
renderer.setAnimationLoop((now) => {
  const dt = lastTime < 0 ? 0 : Math.min(0.1, (now - lastTime) / 1000);
  lastTime = now;
  for (const h of frameHooks) h(dt, now);
  if (renderer.xr.isPresenting) {
    headsetFrame(dt, now);
    sortSplats(renderer.xr.getCamera());
    renderer.render(scene, camera);
    return;
  }
  if (flight) stepFlight(now);
  applyView();
  camera.near = Math.max(view.dist * 0.001, 0.0001);
  camera.far = view.dist * 200 + 10;
  camera.updateProjectionMatrix();
  camera.updateMatrixWorld();
  sortSplats(camera);
  renderer.render(scene, camera);
  for (const p of pins) place(p.el, p.pos, pinsShown && (issueFilter < 0 || statusOf(issues[p.issue].status) === issueFilter));
  for (const l of measureLabels) place(l.el, l.pos, measuresShown);
  for (const h of overlayHooks) h(now);
});
document.getElementById('load').remove();
