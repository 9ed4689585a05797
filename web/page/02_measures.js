
// ---- Measurement overlays -----------------------------------------------------
const measureGroup = new THREE.Group();
world.add(measureGroup);
const measureLabels = [];  // {el, pos (Vector3)} placed every frame
const dotTexture = (() => {
  const c = document.createElement('canvas');
  c.width = c.height = 32;
  const g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.beginPath(); g.arc(16, 16, 14, 0, Math.PI * 2); g.fill();
  return new THREE.CanvasTexture(c);
})();
for (const m of meta.measures || []) {
  const rgb = m.color || [1, 0.85, 0.3];
  const colour = new THREE.Color().setRGB(rgb[0], rgb[1], rgb[2], THREE.SRGBColorSpace);
  const onTop = (mat) => { mat.depthTest = false; mat.depthWrite = false; mat.transparent = true; return mat; };
  const add = (obj) => { obj.renderOrder = 10; obj.frustumCulled = false; measureGroup.add(obj); };
  const pts = (m.pts || []).map(v3);
  if (pts.length >= 2) {
    const g = new THREE.BufferGeometry().setFromPoints(m.closed ? pts.concat([pts[0]]) : pts);
    add(new THREE.Line(g, onTop(new THREE.LineBasicMaterial({ color: colour }))));
  }
  if (m.lines && m.lines.length >= 6) {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(m.lines, 3));
    add(new THREE.LineSegments(g, onTop(new THREE.LineBasicMaterial({ color: colour }))));
  }
  if (m.fill && m.fill.length >= 9) {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(m.fill, 3));
    add(new THREE.Mesh(g, onTop(new THREE.MeshBasicMaterial({ color: colour, opacity: 0.16, side: THREE.DoubleSide }))));
  }
  if (pts.length) {
    const g = new THREE.BufferGeometry().setFromPoints(pts);
    add(new THREE.Points(g, onTop(new THREE.PointsMaterial({
      color: colour, size: 12, sizeAttenuation: false, map: dotTexture, alphaTest: 0.5 }))));
  }
  const layer = document.getElementById('labels');
  if (m.label) {
    let anchor = new THREE.Vector3();
    if (pts.length) { for (const p of pts) anchor.add(p); anchor.divideScalar(pts.length); }
    else if (m.lines && m.lines.length >= 3) {
      const k = m.lines.length / 3;
      for (let i = 0; i < k; ++i) anchor.add(new THREE.Vector3(m.lines[3 * i], m.lines[3 * i + 1], m.lines[3 * i + 2]));
      anchor.divideScalar(k);
    }
    const el = document.createElement('div');
    el.className = 'mlabel';
    el.innerHTML = esc(m.label);
    layer.appendChild(el);
    measureLabels.push({ el, pos: anchor });
  }
  for (const t of m.tags || []) {
    const el = document.createElement('div');
    el.className = 'mtag';
    el.innerHTML = esc(t.t);
    layer.appendChild(el);
    measureLabels.push({ el, pos: v3(t.p) });
  }
}
