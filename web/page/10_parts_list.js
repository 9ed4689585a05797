
// ---- Parts list and numbered labels ------------------------------------------------------
// Labels are the callouts numbered 1 or more: a badge at the anchor's screen
// point plus the offset "o", joined to it by an orange leader line; the
// anchor follows the translation of the label's first group.
const partLabels = (Array.isArray(meta.callouts) ? meta.callouts : []).filter((c) => c.n > 0);
const partsUi = { open: false, active: -1, panel: null, rows: [], badges: [], svg: null, lines: [], dots: [] };
if (partLabels.length) {
  const b = document.createElement('button');
  b.id = 'plbtn';
  b.textContent = 'Parts list';
  b.addEventListener('click', () => setPartsList(!partsUi.open));
  explodeUi.dock.appendChild(b);
  explodeUi.any = true;
  explodeUi.dock.style.display = '';
  const panelEl = document.createElement('div');
  panelEl.id = 'plist';
  panelEl.innerHTML = '<div class="ttitle">Parts list</div>';
  partLabels.forEach((l, i) => {
    const row = document.createElement('div');
    row.className = 'plrow';
    row.title = l.t;
    row.innerHTML = '<span class="pln">' + esc(l.n) + '</span><span class="plt">' + esc(l.t) + '</span>';
    row.addEventListener('click', () => activateLabel(i));
    panelEl.appendChild(row);
    partsUi.rows.push(row);
  });
  document.body.appendChild(panelEl);
  partsUi.panel = panelEl;
  const NS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(NS, 'svg');
  svg.id = 'plsvg';
  document.getElementById('labels').appendChild(svg);
  partsUi.svg = svg;
  partLabels.forEach((l, i) => {
    const line = document.createElementNS(NS, 'line');
    line.setAttribute('stroke', '#e0781e');
    line.setAttribute('stroke-width', '1.5');
    const dot = document.createElementNS(NS, 'circle');
    dot.setAttribute('r', '3');
    dot.setAttribute('fill', '#e0781e');
    svg.appendChild(line); svg.appendChild(dot);
    partsUi.lines.push(line); partsUi.dots.push(dot);
    const badge = document.createElement('div');
    badge.className = 'plbadge';
    badge.textContent = String(l.n);
    badge.addEventListener('click', (e) => { e.stopPropagation(); activateLabel(i); });
    document.getElementById('labels').appendChild(badge);
    partsUi.badges.push(badge);
  });
  setPartsList(false);
}
function setPartsList(open) {
  partsUi.open = open;
  if (partsUi.panel) partsUi.panel.style.display = open ? 'block' : 'none';
  const b = document.getElementById('plbtn');
  if (b) b.classList.toggle('on', open);
}
// Activating the active label again clears it.
function activateLabel(i) {
  if (trainingActive()) return;
  clearGlow();
  partsUi.rows.forEach((r) => r.classList.remove('cur'));
  if (partsUi.active === i) { partsUi.active = -1; return; }
  partsUi.active = i;
  setGlow(groupsOf(partLabels[i].g), 0.55, 0.25, 0.02);
  setPartsList(true);
  partsUi.rows[i].classList.add('cur');
  partsUi.rows[i].scrollIntoView({ block: 'nearest' });
}
// A left click (under 5 pixels of movement) on a labelled part outside
// training activates its label.
const labelClick = { x: 0, y: 0 };
canvas.addEventListener('pointerdown', (e) => { if (e.button === 0) { labelClick.x = e.clientX; labelClick.y = e.clientY; } });
canvas.addEventListener('pointerup', (e) => {
  if (e.button !== 0 || run || !partLabels.length) return;
  if (Math.hypot(e.clientX - labelClick.x, e.clientY - labelClick.y) >= 5) return;
  const hit = pickPoint(e.clientX, e.clientY);
  const g = hit && hit.object ? hit.object.userData.group : undefined;
  if (g === undefined) return;
  const i = partLabels.findIndex((l) => (l.g || []).includes(g));
  if (i >= 0) activateLabel(i);
});
const labelTmp = new THREE.Vector3();
overlayHooks.push(() => {
  if (!partLabels.length) return;
  const show = partsUi.open && !run && !xr.session;
  partsUi.svg.style.display = show ? '' : 'none';
  partLabels.forEach((l, i) => {
    const badge = partsUi.badges[i];
    const first = groupsOf(l.g)[0];
    labelTmp.copy(v3(l.p));
    if (first !== undefined) labelTmp.add(new THREE.Vector3().setFromMatrixPosition(groupNodes.get(first).matrix));
    labelTmp.applyMatrix4(world.matrixWorld).project(camera);
    const behind = labelTmp.z > 1 || labelTmp.z < -1;
    if (!show || behind) {
      badge.style.display = 'none';
      partsUi.lines[i].style.display = partsUi.dots[i].style.display = 'none';
      return;
    }
    const ax = (labelTmp.x + 1) / 2 * window.innerWidth, ay = (1 - labelTmp.y) / 2 * window.innerHeight;
    const o = l.o || [70, -50];
    const bx = ax + o[0], by = ay + o[1];
    badge.style.display = '';
    badge.style.left = bx + 'px';
    badge.style.top = by + 'px';
    badge.classList.toggle('cur', partsUi.active === i);
    partsUi.lines[i].style.display = partsUi.dots[i].style.display = '';
    partsUi.lines[i].setAttribute('x1', ax); partsUi.lines[i].setAttribute('y1', ay);
    partsUi.lines[i].setAttribute('x2', bx); partsUi.lines[i].setAttribute('y2', by);
    partsUi.dots[i].setAttribute('cx', ax); partsUi.dots[i].setAttribute('cy', ay);
  });
});

// "#pltest": the parts list opened, the second label activated, then
// "PLTEST " and {labels, active, glowGroups, shown}.
if (location.hash.includes('pltest') && partLabels.length) {
  setTimeout(() => {
    setPartsList(true);
    activateLabel(Math.min(1, partLabels.length - 1));
    setTimeout(() => {
      const glowGroups = [];
      for (const [g, node] of groupNodes)
        if (node.children.some((m) => m.material && m.material.emissive && m.material.emissive.r > 0.5)) glowGroups.push(g);
      glowGroups.sort((a, b) => a - b);
      const badges = partsUi.badges.filter((b) => b.style.display !== 'none').length;
      console.log('PLTEST ' + JSON.stringify({ labels: partLabels.length,
        active: partsUi.active >= 0 ? partLabels[partsUi.active].n : null, glowGroups, shown: partsUi.open, badges,
        row: partsUi.rows[partsUi.active] ? partsUi.rows[partsUi.active].classList.contains('cur') : false }));
    }, 300);
  }, 300);
}
