
// ---- Explodes ----------------------------------------------------------------------------
// One toggle per explode in the dock (pinned ones first). Each explode's
// factor glides to its target in 1.1 s; a group's translation is the sum
// over the explodes of x0 + (x1 - x0) * f over its rows.
const explodeList = Array.isArray(meta.explodes) ? meta.explodes : [];
const explodeUi = { dock: null, any: false, buttons: [], state: [] };
explodeUi.state = explodeList.map((x) => ({ f: Number(x.f0) || 0, target: (Number(x.f0) || 0) > 0.5 ? 1 : 0 }));
{
  const dock = document.createElement('div');
  dock.id = 'dock';
  explodeList.forEach((x, i) => {
    const b = document.createElement('button');
    b.className = 'xbtn';
    b.title = 'Explode / collapse';
    b.textContent = x.name || 'Explode';
    b.addEventListener('click', () => toggleExplode(i));
    dock.appendChild(b);
    explodeUi.buttons.push(b);
  });
  document.body.appendChild(dock);
  explodeUi.dock = dock;
  explodeUi.any = explodeList.length > 0;
  if (!explodeUi.any) dock.style.display = 'none';
}
function paintExplodeButtons() {
  explodeUi.buttons.forEach((b, i) => b.classList.toggle('on', explodeUi.state[i].target === 1));
}
function toggleExplode(i) {
  if (trainingActive() || !explodeUi.state[i]) return;
  explodeUi.state[i].target = explodeUi.state[i].target === 1 ? 0 : 1;
  paintExplodeButtons();
}
// The headset's thumbstick press: the next explode alone (none, first, ...,
// last, none).
function nextExplodeAlone() {
  if (trainingActive() || !explodeList.length) return;
  const open = explodeUi.state.findIndex((s) => s.target === 1);
  const next = open + 1 >= explodeList.length ? -1 : open + 1;
  explodeUi.state.forEach((s, i) => { s.target = i === next ? 1 : 0; });
  paintExplodeButtons();
}
// The translation of group g that the explodes give it now.
function explodeTranslation(g) {
  const t = new THREE.Vector3();
  explodeList.forEach((x, i) => {
    const f = explodeUi.state[i].f;
    for (const r of x.t || []) {
      if (r[0] !== g) continue;
      t.x += r[1] + (r[4] - r[1]) * f; t.y += r[2] + (r[5] - r[2]) * f; t.z += r[3] + (r[6] - r[3]) * f;
    }
  });
  return t;
}
function poseExplodedGroups() {
  const moved = new Set();
  for (const x of explodeList) for (const r of x.t || []) moved.add(r[0]);
  for (const g of moved) {
    const node = groupNodes.get(g);
    if (!node) continue;
    const t = explodeTranslation(g);
    setGroupMatrix(node, new THREE.Matrix4().makeTranslation(t.x, t.y, t.z));
  }
}
paintExplodeButtons();
if (explodeList.length) poseExplodedGroups();
frameHooks.push((dt) => {
  if (trainingActive()) return;
  let moving = false;
  for (const s of explodeUi.state) {
    if (s.f === s.target) continue;
    const step = dt / 1.1;
    s.f = s.target > s.f ? Math.min(s.target, s.f + step) : Math.max(s.target, s.f - step);
    moving = true;
  }
  if (moving) poseExplodedGroups();
});
buttonHooks.push((i, b) => {
  if (b !== 3 || trainingActive()) return false;
  nextExplodeAlone();
  return true;
});

// "#extest": the first explode opened fully, then "EXTEST " and
// {explodes, groups, t}: t is the translation of the first row's group.
if (location.hash.includes('extest') && explodeList.length) {
  toggleExplode(0);
  const wait = () => new Promise((r) => setTimeout(r, 100));
  (async () => {
    while (explodeUi.state[0].f < 1) await wait();
    await wait();
    const row = (explodeList[0].t || [])[0];
    const node = row ? groupNodes.get(row[0]) : null;
    const t = node ? new THREE.Vector3().setFromMatrixPosition(node.matrix).toArray() : null;
    console.log('EXTEST ' + JSON.stringify({ explodes: explodeList.length, groups: groupNodes.size, t }));
  })();
}
