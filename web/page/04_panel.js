
// ---- Side panel and camera moves ---------------------------------------------------
const side = document.getElementById('side');
const list = document.getElementById('list');
const toggle = document.getElementById('toggle');
toggle.addEventListener('click', () => {
  side.classList.toggle('hidden');
  toggle.classList.toggle('out', side.classList.contains('hidden'));
});
{
  const hdr = document.getElementById('hdr');
  let html = '';
  if (meta.logo) html += '<img alt="" src="data:image/png;base64,' + meta.logo + '">';
  html += '<h1>' + esc(meta.title) + '</h1><div class="sub">' + esc(meta.subtitle) + '</div>';
  hdr.innerHTML = html;
}
// A section heading of the list, not yet placed.
function sectionHead(title) {
  const el = document.createElement('div');
  el.className = 'sec';
  el.textContent = title;
  return el;
}
function section(title) { return list.appendChild(sectionHead(title)); }

const views = meta.views || [];
const viewRows = [];
let currentView = -1;
function goToView(i) {
  if (!views.length) return;
  currentView = ((i % views.length) + views.length) % views.length;
  viewRows.forEach((r, k) => r.classList.toggle('cur', k === currentView));
  flyTo(views[currentView], 900);
}
if (views.length) {
  section('Views');
  views.forEach((v, i) => {
    const row = document.createElement('div');
    row.className = 'row view';
    row.innerHTML = (v.thumb ? '<img class="thumb" alt="" src="data:image/png;base64,' + v.thumb + '">'
                             : '<div class="thumb"></div>') + '<span class="vname">' + esc((i + 1) + '. ' + v.name) + '</span>';
    row.addEventListener('click', () => goToView(i));
    list.appendChild(row);
    viewRows.push(row);
  });
} else {
  document.getElementById('hint').style.display = 'none';
}

// Filled by the issues section; built into the panel after it.
const issueUi = { build: null };
// Keys typed into fields are theirs; a running training takes keys first.
const keyHandlers = [];  // (event) -> true when used
window.addEventListener('keydown', (e) => {
  const tag = e.target && e.target.tagName;
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') return;
  if (e.key === 'Shift' && fly.on) { fly.keys.add('shift'); return; }
  for (const h of keyHandlers) if (h(e)) { e.preventDefault(); return; }
  if (flyKey(e)) { e.preventDefault(); return; }
  switch (e.key) {
    case 'ArrowRight': case 'PageDown': case ' ':
      if (views.length) { goToView(currentView + 1); e.preventDefault(); }
      break;
    case 'ArrowLeft': case 'PageUp':
      if (views.length) { goToView(currentView - 1); e.preventDefault(); }
      break;
    case 'Escape': closeCard(); break;
    case 'Home': userMoved(); goHome(); e.preventDefault(); break;
  }
});
window.addEventListener('keyup', (e) => { if (e.key === 'Shift') fly.keys.delete('shift'); });
