
// ---- Training input: the panel section, the cards, pointer, keys, headset -------------
const stepCard = document.createElement('div');
stepCard.id = 'tcard';
document.body.appendChild(stepCard);
const doneCard = document.createElement('div');
doneCard.id = 'tdone';
document.body.appendChild(doneCard);
if (procs.length) {
  const head = sectionHead('Training');
  const box = document.createElement('div');
  box.className = 'training';
  box.innerHTML = '<label class="opt">Your name <input type="text" id="trainee" size="14"></label>';
  procs.forEach((p, i) => {
    const b = document.createElement('button');
    b.className = 'proc';
    b.textContent = (p.name || '') + ' \u00b7 ' + p.steps.length + ' steps';
    b.addEventListener('click', () => startProcedure(i));
    box.appendChild(b);
  });
  list.insertBefore(box, list.firstChild);
  list.insertBefore(head, box);
  trainingUi.name = box.querySelector('#trainee');
}

// The step card (bottom centre) and the completion card.
trainingUi.render = function () {
  stepCard.style.display = run && !run.finished ? 'block' : 'none';
  doneCard.style.display = run && run.finished ? 'block' : 'none';
  if (explodeUi.dock) explodeUi.dock.style.display = run || !explodeUi.any ? 'none' : '';
  if (!run) { drawHeadsetPanel(); return; }
  if (run.finished) {
    const r = run.result;
    doneCard.innerHTML = '<div class="ttitle">Training complete: ' + esc(r.procedure) + '</div>' +
      (r.trainee ? '<div>' + esc(r.trainee) + '</div>' : '') +
      '<div>' + r.stepsDone + ' of ' + r.stepsTotal + ' steps \u00b7 ' + Math.round(r.seconds) + ' s \u00b7 ' +
      r.mistakes + (r.mistakes === 1 ? ' mistake' : ' mistakes') + '</div>' +
      (run.sent ? '<div class="tok">Result sent to KORVAN.</div>' : '') +
      '<div class="tbtns"><button id="tdl">Download result</button><button id="tclose">Close</button></div>';
    const r0 = run.result;
    doneCard.querySelector('#tdl').addEventListener('click', () => downloadResult(r0));
    doneCard.querySelector('#tclose').addEventListener('click', stopTraining);
    drawHeadsetPanel();
    return;
  }
  const s = run.proc.steps[run.step];
  const n = run.proc.steps.length;
  const last = run.step + 1 === n;
  let html = '<div class="dim">Step ' + (run.step + 1) + ' of ' + n + ' \u00b7 ' + esc(run.proc.name) + '</div>' +
    '<div class="tbar"><div style="width:' + (100 * (run.step + 1) / n).toFixed(1) + '%"></div></div>' +
    '<div class="ttitle">' + esc(stepTitle(s, run.step)) + '</div>';
  if (s.text) html += '<div class="ttext">' + esc(s.text) + '</div>';
  if (TASK_LINE[s.adv]) html += '<div class="ttask">' + TASK_LINE[s.adv] + '</div>';
  if (s.adv === 4) {
    html += '<div class="ttask">' + esc(s.q) + '</div><div class="topts">';
    (s.opts || []).forEach((o, i) => {
      html += '<label><input type="radio" name="topt" value="' + i + '"' + (run.answer === i ? ' checked' : '') + '> ' + esc(o) + '</label>';
    });
    html += '</div><button id="tcheck">Check</button>';
  }
  if (run.feedback) html += '<div class="' + (run.done ? 'tok' : 'tbad') + '">' + esc(run.feedback) + '</div>';
  html += '<div class="tbtns"><button id="tback"' + (run.step === 0 ? ' disabled' : '') + '>&lt; Back</button>' +
    '<button id="tnext"' + (s.adv === 1 || !canGoOn() ? ' disabled' : '') + '>' + (last ? 'Finish' : 'Next &gt;') + '</button>' +
    '<button id="tstop">Stop</button></div>';
  stepCard.innerHTML = html;
  stepCard.querySelector('#tback').addEventListener('click', prevStep);
  stepCard.querySelector('#tnext').addEventListener('click', nextStep);
  stepCard.querySelector('#tstop').addEventListener('click', stopTraining);
  stepCard.querySelectorAll('input[name=topt]').forEach((el) =>
    el.addEventListener('change', () => { run.answer = Number(el.value); }));
  const check = stepCard.querySelector('#tcheck');
  if (check) check.addEventListener('click', () => answerQuestion(run.answer));
  drawHeadsetPanel();
};

// The tasks, whatever the input.
function pickGroup(g) {
  if (!trainingActive() || run.done) return;
  const s = run.proc.steps[run.step];
  if (s.adv !== 2) return;
  if (g >= 0 && (s.tgt || []).includes(g) && groupNodes.get(g) && groupNodes.get(g).visible) taskDone('Correct');
  else taskMistake('Not that one - try again', g);
}
// A dragged target group let go with its current matrix.
function dropGroup(g) {
  if (!trainingActive() || run.done) return;
  const s = run.proc.steps[run.step];
  if (s.adv !== 3 || !(s.tgt || []).includes(g)) return;
  const node = groupNodes.get(g);
  const B = stepMatrix(s, g);
  const c = groupCentre(g).centre;
  const dist = c.clone().applyMatrix4(node.matrix).distanceTo(c.clone().applyMatrix4(B));
  if (dist <= s.tol) {
    setGroupMatrix(node, B);
    goalRing.visible = false;
    taskDone('In place');
  } else {
    taskMistake('Not there yet (' + (dist * mpu).toFixed(2) + ' m off)');
  }
}
function answerQuestion(i) {
  if (!trainingActive() || run.done) return;
  const s = run.proc.steps[run.step];
  if (s.adv !== 4 || i < 0) return;
  run.answer = i;
  if (i === s.correct) taskDone('Correct'); else taskMistake('Not quite - try again');
}

// Desktop: a left click picks, a left drag on a target part moves it in the
// plane through the hit point facing the camera.
const trainDrag = { g: -1, plane: new THREE.Plane(), start: new THREE.Vector3(), matrix: new THREE.Matrix4(), x: 0, y: 0 };
function rayAt(x, y) {
  raycaster.setFromCamera(new THREE.Vector2(x / window.innerWidth * 2 - 1, -(y / window.innerHeight) * 2 + 1), camera);
  return raycaster.ray;
}
const worldPoint = (p) => p.clone().applyMatrix4(new THREE.Matrix4().copy(world.matrixWorld).invert());
canvas.addEventListener('pointerdown', (e) => {
  if (!trainingActive() || e.button !== 0) return;
  trainDrag.x = e.clientX; trainDrag.y = e.clientY;
  const s = run.proc.steps[run.step];
  if (s.adv !== 3 || run.done) return;
  const hit = pickPoint(e.clientX, e.clientY);
  const g = hit && hit.object ? hit.object.userData.group : undefined;
  if (g === undefined || !(s.tgt || []).includes(g)) return;
  trainDrag.g = g;
  trainDrag.start.copy(hit.point);
  trainDrag.plane.setFromNormalAndCoplanarPoint(camera.getWorldDirection(new THREE.Vector3()), hit.point);
  trainDrag.matrix.copy(groupNodes.get(g).matrix);
  e.stopImmediatePropagation();
}, true);
canvas.addEventListener('pointermove', (e) => {
  if (trainDrag.g < 0) return;
  const p = rayAt(e.clientX, e.clientY).intersectPlane(trainDrag.plane, new THREE.Vector3());
  if (!p) return;
  const d = worldPoint(p).sub(worldPoint(trainDrag.start));
  setGroupMatrix(groupNodes.get(trainDrag.g), new THREE.Matrix4().makeTranslation(d.x, d.y, d.z).multiply(trainDrag.matrix));
  e.stopImmediatePropagation();
}, true);
canvas.addEventListener('pointerup', (e) => {
  if (e.button !== 0 || !trainingActive()) return;
  if (trainDrag.g >= 0) { const g = trainDrag.g; trainDrag.g = -1; dropGroup(g); return; }
  if (Math.hypot(e.clientX - trainDrag.x, e.clientY - trainDrag.y) >= 5) return;
  const hit = pickPoint(e.clientX, e.clientY);
  pickGroup(hit && hit.object && hit.object.userData.group !== undefined ? hit.object.userData.group : -1);
}, true);

keyHandlers.unshift((e) => {
  if (!run) return false;
  if (run.finished) {
    if (e.key === 'Escape') { stopTraining(); return true; }
    return false;
  }
  switch (e.key) {
    case 'ArrowRight': case 'Enter': case ' ': case 'PageDown': nextStep(); return true;
    case 'ArrowLeft': case 'PageUp': prevStep(); return true;
    case 'Escape': stopTraining(); return true;
  }
  return false;
});

// Headset: a floating panel with the same content, the trigger presses its
// buttons or picks a part, the grip grabs a target part.
const panel = { canvas: document.createElement('canvas'), mesh: null, buttons: [], placedStep: -1 };
panel.canvas.width = 1024; panel.canvas.height = 560;
{
  const tex = new THREE.CanvasTexture(panel.canvas);
  tex.colorSpace = THREE.SRGBColorSpace;
  panel.mesh = new THREE.Mesh(new THREE.PlaneGeometry(0.8, 0.4375), new THREE.MeshBasicMaterial({ map: tex, transparent: true }));
  panel.mesh.visible = false;
  panel.mesh.renderOrder = 40;
  scene.add(panel.mesh);
}
function drawHeadsetPanel() {
  const g = panel.canvas.getContext('2d');
  g.clearRect(0, 0, 1024, 560);
  panel.buttons = [];
  if (!run || !xr.session) { panel.mesh.visible = false; return; }
  g.fillStyle = 'rgba(24,26,29,0.94)';
  g.beginPath(); g.roundRect(0, 0, 1024, 560, 24); g.fill();
  g.fillStyle = '#e6e8eb';
  g.textBaseline = 'top';
  const lines = [];
  if (run.finished) {
    const r = run.result;
    lines.push(['600 44px system-ui', 'Training complete: ' + r.procedure]);
    lines.push(['32px system-ui', r.stepsDone + ' of ' + r.stepsTotal + ' steps, ' + Math.round(r.seconds) + ' s, ' +
      r.mistakes + (r.mistakes === 1 ? ' mistake' : ' mistakes')]);
    if (run.sent) lines.push(['32px system-ui', 'Result sent to KORVAN.']);
  } else {
    const s = run.proc.steps[run.step];
    lines.push(['28px system-ui', 'Step ' + (run.step + 1) + ' of ' + run.proc.steps.length + ' \u00b7 ' + run.proc.name]);
    lines.push(['600 40px system-ui', stepTitle(s, run.step)]);
    for (const t of String(s.text || '').split('\n').slice(0, 4)) lines.push(['30px system-ui', t]);
    if (s.adv === 2) lines.push(['30px system-ui', 'Point at the right part, pull the trigger']);
    if (s.adv === 3) lines.push(['30px system-ui', 'Grab the part (grip), put it on the green ring']);
    if (s.adv === 4) lines.push(['30px system-ui', s.q || '']);
    if (run.feedback) lines.push(['30px system-ui', run.feedback]);
  }
  let y = 28;
  for (const [font, text] of lines) { g.font = font; g.fillText(text, 32, y, 960); y += parseInt(font.replace(/^\D*/, ''), 10) + 14; }
  const buttons = [];
  if (run.finished) buttons.push(['Close', stopTraining]);
  else {
    const s = run.proc.steps[run.step];
    if (s.adv === 4) (s.opts || []).forEach((o, i) => buttons.push([o, () => answerQuestion(i)]));
    buttons.push(['< Back', prevStep], [run.step + 1 === run.proc.steps.length ? 'Finish' : 'Next >', nextStep], ['Stop', stopTraining]);
  }
  let x = 32;
  g.font = '30px system-ui';
  for (const [label, act] of buttons) {
    const w = Math.min(300, g.measureText(label).width + 40);
    g.fillStyle = '#2c3036'; g.fillRect(x, 480, w, 56);
    g.fillStyle = '#e6e8eb'; g.fillText(label, x + 20, 492, w - 40);
    panel.buttons.push({ x, y: 480, w, h: 56, act });
    x += w + 16;
  }
  panel.mesh.material.map.needsUpdate = true;
  panel.mesh.visible = true;
}
function placeHeadsetPanel(h) {
  panel.mesh.position.copy(h.head).addScaledVector(h.fwd, 1.1).add(new THREE.Vector3(0, -0.25, 0));
  panel.mesh.lookAt(h.head.x, h.head.y - 0.25, h.head.z);
}
const grabbed = new Map();  // controller index -> {g, start (controller inverse), matrix}
headsetHooks.push((dt, now, h) => {
  if (!run || !xr.session) { panel.mesh.visible = false; return; }
  const key = run.finished ? -2 : run.step;
  if (panel.placedStep !== key) { panel.placedStep = key; drawHeadsetPanel(); placeHeadsetPanel(h); }
  const sources = Array.from(xr.session.inputSources);
  sources.forEach((src, i) => {
    const ctrl = renderer.xr.getController(i);
    const gp = src.gamepad;
    const grip = gp && gp.buttons[1] && gp.buttons[1].pressed;
    const held = grabbed.get(i);
    if (held && !grip) { grabbed.delete(i); dropGroup(held.g); return; }
    if (held) {
      const worldInv = new THREE.Matrix4().copy(world.matrixWorld).invert();
      const m = worldInv.multiply(ctrl.matrixWorld).multiply(held.start).multiply(world.matrixWorld).multiply(held.matrix);
      setGroupMatrix(groupNodes.get(held.g), m);
      return;
    }
    if (!grip || !trainingActive() || run.done) return;
    const s = run.proc.steps[run.step];
    if (s.adv !== 3) return;
    const hit = controllerHit(ctrl, cadMeshes.filter((m) => m.parent && m.parent.visible && (s.tgt || []).includes(m.userData.group)));
    if (hit) grabbed.set(i, { g: hit.object.userData.group, start: new THREE.Matrix4().copy(ctrl.matrixWorld).invert(),
                              matrix: groupNodes.get(hit.object.userData.group).matrix.clone() });
  });
});
function controllerHit(ctrl, objects) {
  const r = new THREE.Raycaster();
  const m = new THREE.Matrix4().extractRotation(ctrl.matrixWorld);
  r.ray.origin.setFromMatrixPosition(ctrl.matrixWorld);
  r.ray.direction.set(0, 0, -1).applyMatrix4(m);
  r.far = 3;
  const hits = r.intersectObjects(objects, false);
  return hits.length ? hits[0] : null;
}
buttonHooks.push((i, b) => {
  if (!run) return false;
  if (b === 4) { nextStep(); return true; }
  if (b === 5) { prevStep(); return true; }
  if (b !== 0) return false;
  const ctrl = renderer.xr.getController(i);
  const onPanel = panel.mesh.visible ? controllerHit(ctrl, [panel.mesh]) : null;
  if (onPanel && onPanel.uv) {
    const x = onPanel.uv.x * 1024, y = (1 - onPanel.uv.y) * 560;
    for (const btn of panel.buttons) if (x >= btn.x && x <= btn.x + btn.w && y >= btn.y && y <= btn.y + btn.h) { btn.act(); break; }
    return true;
  }
  if (trainingActive() && run.proc.steps[run.step].adv === 2) {
    const hit = controllerHit(ctrl, cadMeshes.filter((m) => m.parent && m.parent.visible && cad.visible));
    pickGroup(hit && hit.object.userData.group !== undefined ? hit.object.userData.group : -1);
    return true;
  }
  return false;
});

// "#trtest": procedure 1 played with the right actions (a drop too far
// first in drag steps), then "TRTEST " and {finished, groups, res}.
if (location.hash.includes('trtest') && procs.length) {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    await pause(300);
    startProcedure(0);
    for (let guard = 0; run && !run.finished && guard < 200; ++guard) {
      await pause(250);
      if (!run || run.finished) break;
      const s = run.proc.steps[run.step];
      const at = run.step;
      finishTweens();
      if (s.adv === 2) pickGroup(groupsOf(s.tgt)[0]);
      else if (s.adv === 3) {
        const g = groupsOf(s.tgt)[0];
        if (g !== undefined) {
          const B = stepMatrix(s, g);
          const far = Math.max(1, 10 * s.tol);
          setGroupMatrix(groupNodes.get(g), new THREE.Matrix4().makeTranslation(far, far, far).multiply(B));
          dropGroup(g);
          setGroupMatrix(groupNodes.get(g), B);
          dropGroup(g);
        }
      } else if (s.adv === 4) answerQuestion(s.correct);
      if (s.adv === 0) nextStep();
      while (run && !run.finished && run.step === at) await pause(100);
    }
    await pause(400);
    for (let k = 0; k < 40 && run && run.sendTried && !run.sent; ++k) await pause(100);
    console.log('TRTEST ' + JSON.stringify({ finished: !!(run && run.finished), groups: groupNodes.size,
                                            res: run ? run.result : null, sent: !!(run && run.sent) }));
  })();
}
