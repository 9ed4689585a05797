
// ---- Training ---------------------------------------------------------------------------
// Plays the exported procedures: each step's "d" poses every group (16
// column-major values per group), "v" shows or hides it, and the step's
// task (click, drag, question) must be done before a task step goes on. The
// result goes back to KORVAN when the page came from its server.
const trainingDoc = meta.training && Array.isArray(meta.training.procs) ? meta.training : null;
const procs = trainingDoc ? trainingDoc.procs : [];
let run = null;  // the training run, null when none
const TASK_LINE = { 2: 'Click the right part', 3: 'Drag the part into place (green ring)' };
const trainingUi = { card: null, done: null, name: null, labels: [] };
function trainingActive() { return !!run && !run.finished; }
const stepTitle = (s, i) => (s && s.title ? s.title : 'Step ' + (i + 1));
const stepMatrix = (s, g) => new THREE.Matrix4().fromArray(s.d, 16 * g);
const groupsOf = (list) => (list || []).filter((g) => groupNodes.has(g));

// The box centre of a group's meshes in their exported pose.
function groupCentre(g) {
  const box = new THREE.Box3();
  for (const m of groupNodes.get(g).children) if (m.geometry && m.geometry.boundingBox) box.union(m.geometry.boundingBox);
  return { centre: box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3()),
           half: box.isEmpty() ? 0 : box.getSize(new THREE.Vector3()).length() / 2 };
}
function setGroupMatrix(node, m) {
  node.matrix.copy(m);
  node.matrixWorldNeedsUpdate = true;
}

// Emissive glow of whole groups; the parts list and training share it.
function setGlow(groups, r, g, b) {
  for (const n of groups) {
    const node = groupNodes.get(n);
    if (!node) continue;
    for (const m of node.children) if (m.material && m.material.emissive) m.material.emissive.setRGB(r, g, b);
  }
}
function clearGlow() {
  for (const node of groupNodes.values())
    for (const m of node.children) if (m.material && m.material.emissive) m.material.emissive.setRGB(0, 0, 0);
}

// The green ring that marks a drag step's goal, facing the viewer.
const goalRing = new THREE.Mesh(new THREE.RingGeometry(0.85, 1, 48),
  new THREE.MeshBasicMaterial({ color: 0x50dc78, side: THREE.DoubleSide, depthTest: false, depthWrite: false, transparent: true }));
goalRing.renderOrder = 20;
goalRing.visible = false;
world.add(goalRing);

// The page's own result record.
function newResult(proc) {
  const date = new Date().toISOString().slice(0, 16).replace('T', ' ');
  return { trainee: trainingUi.name ? trainingUi.name.value : '', procedure: proc.name || '', date, seconds: 0,
           mistakes: 0, stepsDone: 0, stepsTotal: proc.steps.length, completed: false, steps: [] };
}

function startProcedure(pi) {
  const proc = procs[pi];
  if (!proc || !proc.steps.length) return;
  if (run) stopTraining();
  run = { pi, proc, step: -1, start: 0, mistakes: 0, done: false, doneAt: 0, feedback: '', answer: -1,
          wrong: -1, wrongUntil: 0, tweens: [], glideEnd: 0, result: newResult(proc), sendTried: false, sent: false,
          finished: false };
  closeCard();
  enterStep(0, true);
}

function enterStep(i, animate) {
  const s = run.proc.steps[i];
  clearGlow();
  const now = performance.now();
  Object.assign(run, { step: i, start: now, mistakes: 0, done: false, doneAt: 0, feedback: '', answer: -1, wrong: -1,
                       wrongUntil: 0, tweens: [] });
  if (s.cam) {
    if (xr.session) headsetPlaceAt(viewFrom(s.cam)); else flyTo(s.cam, 1200);
  }
  const targets = new Set(s.tgt || []);
  const seconds = Math.max(0.05, s.dur || 0);
  let glides = false;
  for (const [g, node] of groupNodes) {
    if (16 * g + 15 >= (s.d || []).length) continue;
    const B = stepMatrix(s, g);
    const shown = !!(s.v && s.v[g]);
    if (s.adv === 3 && targets.has(g)) { node.visible = true; continue; }
    if (animate && s.dur > 0) {
      if (shown) node.visible = true;
      const from = { p: new THREE.Vector3(), q: new THREE.Quaternion(), s: new THREE.Vector3() };
      node.matrix.decompose(from.p, from.q, from.s);
      const to = { p: new THREE.Vector3(), q: new THREE.Quaternion(), s: new THREE.Vector3() };
      B.decompose(to.p, to.q, to.s);
      run.tweens.push({ node, from, to, B, shown, start: now, ms: seconds * 1000 });
      glides = true;
    } else {
      setGroupMatrix(node, B);
      node.visible = shown;
    }
  }
  run.glideEnd = glides ? now + seconds * 1000 : now;
  showStepLabels(s);
  placeGoalRing(s);
  trainingUi.render();
}

// Step labels: yellow text on dark, over the view (sprites in the headset).
function showStepLabels(s) {
  clearStepLabels();
  const layer = document.getElementById('labels');
  for (const l of s.labels || []) {
    const el = document.createElement('div');
    el.className = 'tlabel';
    el.textContent = l.t;
    layer.appendChild(el);
    const item = { el, pos: v3(l.p), sprite: null };
    if (xr.session) {
      item.sprite = textSprite(String(l.t), 0.09, '#ffdc50', 'rgba(18,20,22,0.85)');
      item.sprite.position.copy(item.pos);
      world.add(item.sprite);
    }
    trainingUi.labels.push(item);
  }
}
function clearStepLabels() {
  for (const l of trainingUi.labels) {
    l.el.remove();
    if (l.sprite) { world.remove(l.sprite); l.sprite.material.map.dispose(); l.sprite.material.dispose(); }
  }
  trainingUi.labels = [];
}
function placeGoalRing(s) {
  const first = groupsOf(s.tgt)[0];
  if (s.adv !== 3 || first === undefined) { goalRing.visible = false; return; }
  const c = groupCentre(first);
  goalRing.position.copy(c.centre).applyMatrix4(stepMatrix(s, first));
  goalRing.scale.setScalar(Math.max(0.6 * c.half, 0.001));
  goalRing.visible = true;
}

// The task of the current step is done: on 1200 ms later.
function taskDone(text) {
  run.done = true;
  run.doneAt = performance.now();
  run.feedback = text;
  trainingUi.render();
}
function taskMistake(text, group) {
  run.mistakes += 1;
  run.feedback = text;
  if (group !== undefined && group >= 0) { run.wrong = group; run.wrongUntil = performance.now() + 700; }
  trainingUi.render();
}
function canGoOn() {
  if (!run || run.finished) return false;
  const s = run.proc.steps[run.step];
  return s.adv === 0 || run.done;
}
function recordStep() {
  const s = run.proc.steps[run.step];
  const seconds = (performance.now() - run.start) / 1000;
  const r = run.result;
  let entry = r.steps.find((e) => e.index === run.step);
  if (!entry) {
    entry = { index: run.step, title: stepTitle(s, run.step), seconds: 0, mistakes: 0 };
    r.steps.push(entry);
    r.stepsDone += 1;
  }
  entry.seconds += seconds;
  entry.mistakes += run.mistakes;
  r.seconds = r.steps.reduce((a, e) => a + e.seconds, 0);
  r.mistakes = r.steps.reduce((a, e) => a + e.mistakes, 0);
}
function nextStep() {
  if (!canGoOn()) return;
  finishTweens();
  recordStep();
  if (run.step + 1 < run.proc.steps.length) { enterStep(run.step + 1, true); return; }
  run.finished = true;
  run.result.completed = true;
  endStepView();
  sendResult();
  trainingUi.render();
}
function prevStep() {
  if (!run || run.finished || run.step <= 0) return;
  finishTweens();
  enterStep(run.step - 1, true);
}
function finishTweens() {
  for (const t of run.tweens) { setGroupMatrix(t.node, t.B); t.node.visible = t.shown; }
  run.tweens = [];
}
function endStepView() {
  clearGlow();
  clearStepLabels();
  goalRing.visible = false;
}
// Stop, Close or Escape: an unfinished run sends its result once; the parts
// stay where the last step left them.
function stopTraining() {
  if (!run) return;
  if (!run.finished) { finishTweens(); run.result.completed = false; }
  if (!run.sendTried) sendResult();
  endStepView();
  run = null;
  trainingUi.render();
}

// Pages from KORVAN's server post their result to it; from a file, never.
function sendResult() {
  if (!run || run.sendTried) return;
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
  run.sendTried = true;
  const r = run.result;
  const sent = Object.assign({}, r, { steps: r.steps.map((e) => ({ title: e.title, seconds: e.seconds, mistakes: e.mistakes })) });
  const headers = { 'Content-Type': 'application/json' };
  if (meta.shareToken) headers['X-Korvan-Share'] = location.pathname.replace(/^\/+/, '').split('/')[0] + ':' + meta.shareToken;
  const mine = run;
  fetch('/results', { method: 'POST', headers, body: JSON.stringify(sent) })
    .then((resp) => { if (resp.ok) { mine.sent = true; trainingUi.render(); } })
    .catch(() => {});
}
function downloadResult(r) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([JSON.stringify(r, null, 1)], { type: 'application/json' }));
  a.download = 'training_result.json';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

// Each frame: the glides, the highlight pulse, the wrong flash and the
// advancing by time.
frameHooks.push((dt, now) => {
  if (!run || run.finished) return;
  for (const t of run.tweens) {
    const k = Math.min(1, (now - t.start) / t.ms);
    const e = k * k * (3 - 2 * k);
    const p = t.from.p.clone().lerp(t.to.p, e), s = t.from.s.clone().lerp(t.to.s, e);
    const q = t.from.q.clone().slerp(t.to.q, e);
    if (k >= 1) { setGroupMatrix(t.node, t.B); t.node.visible = t.shown; }
    else setGroupMatrix(t.node, new THREE.Matrix4().compose(p, q, s));
    t.over = k >= 1;
  }
  run.tweens = run.tweens.filter((t) => !t.over);
  const s = run.proc.steps[run.step];
  const pulse = 0.3 + 0.3 * Math.sin(now / 180);
  clearGlow();
  setGlow(groupsOf(s.hl), pulse, 0.3 * pulse, 0.05);
  if (run.wrong >= 0 && now < run.wrongUntil) setGlow([run.wrong], 0.9, 0, 0);
  if (s.adv === 1 && !run.tweens.length && now >= run.glideEnd + (s.wait || 0) * 1000) { run.done = true; nextStep(); return; }
  if (s.adv >= 2 && run.done && now >= run.doneAt + 1200) nextStep();
});
overlayHooks.push(() => {
  for (const l of trainingUi.labels) place(l.el, l.pos, true);
  if (goalRing.visible) goalRing.lookAt(camera.position);
});
headsetHooks.push((dt, now, h) => {
  if (goalRing.visible) goalRing.lookAt(h.head);
});
