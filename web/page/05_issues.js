
// The "Show" heading, so later sections can go in above it.
let showSectionHead = null;

// ---- Issues ----------------------------------------------------------------------
const issues = meta.issues || [];
const STATUS = ['Open', 'In progress', 'Resolved'];
const PRIORITY = ['Low', 'Medium', 'High'];
const pinLayer = document.getElementById('pins');
const card = document.getElementById('card');
const cardBody = document.getElementById('cardbody');
const pins = [];
let issueFilter = -1;
let pinsShown = true;
function closeCard() { card.classList.remove('open'); }
document.getElementById('cardx').addEventListener('click', closeCard);
const statusOf = (s) => (s >= 0 && s <= 2 ? s : 0);
function openCard(i) {
  const it = issues[i];
  const s = statusOf(it.status);
  let html = '<h3>#' + esc(it.number) + '&nbsp;' + esc(it.title) + '</h3>' +
    '<span class="badge s' + s + '">' + STATUS[s] + '</span> <span class="badge" style="background:#2c3036">' +
    esc(PRIORITY[it.priority] || PRIORITY[0]) + ' priority</span>';
  if (it.shot) html += '<img alt="" src="data:image/png;base64,' + it.shot + '">';
  if (it.comment) html += '<div class="comment">' + esc(it.comment) + '</div>';
  if (it.on) html += '<div><span class="dim">On</span> ' + esc(it.on) + '</div>';
  html += '<div class="dim">' + esc([it.author, it.date].filter((x) => x).join(' \u00b7 ')) + '</div>';
  html += '<button id="cardgo">Go to view</button>';
  cardBody.innerHTML = html;
  document.getElementById('cardgo').addEventListener('click', () => flyTo(it.view, 900));
  card.classList.add('open');
}
const issueRows = [];
if (issues.length) {
  const head = section('Issues');
  const select = document.createElement('select');
  select.innerHTML = '<option value="-1">All issues</option><option value="0">Open</option>' +
    '<option value="1">In progress</option><option value="2">Resolved</option>';
  select.style.marginLeft = '8px';
  select.addEventListener('change', () => {
    issueFilter = Number(select.value);
    issueRows.forEach((r, i) => { r.style.display = issueFilter < 0 || statusOf(issues[i].status) === issueFilter ? '' : 'none'; });
  });
  head.appendChild(select);
  issues.forEach((it, i) => {
    const s = statusOf(it.status);
    const row = document.createElement('div');
    row.className = 'row issue';
    let sub = STATUS[s] + ' \u00b7 ' + (PRIORITY[it.priority] || PRIORITY[0]);
    if (it.on) sub += ' \u00b7 ' + it.on;
    row.innerHTML = '<span class="badge s' + s + '">' + esc(it.number) + '</span><div><div class="ititle">' +
      esc(it.title) + '</div><div class="dim">' + esc(sub) + '</div></div>';
    row.addEventListener('click', () => { openCard(i); flyTo(it.view, 900); });
    list.appendChild(row);
    issueRows.push(row);
    const pin = document.createElement('div');
    pin.className = 'pin';
    pin.innerHTML = '<span class="badge s' + s + '">' + esc(it.number) + '</span><span class="stem"></span>';
    pin.addEventListener('click', (e) => { e.stopPropagation(); openCard(i); });
    pinLayer.appendChild(pin);
    pins.push({ el: pin, pos: v3(it.pos), issue: i });
  });
}

// The "Show" section: only the boxes whose content exists.
{
  const boxes = [];
  if (splats.mesh) boxes.push(['Scan', (on) => { splats.mesh.visible = on; }]);
  if (cadMeshes.length) boxes.push(['CAD', (on) => { cad.visible = on; }]);
  if (issues.length) boxes.push(['Issue pins', (on) => { pinsShown = on; }]);
  if ((meta.measures || []).length) boxes.push(['Measurements', (on) => { measureGroup.visible = on; measuresShown = on; }]);
  if (boxes.length || splats.mesh) showSectionHead = section('Show');
  for (const [name, set] of boxes) {
    const row = document.createElement('label');
    row.className = 'opt';
    row.innerHTML = '<input type="checkbox" checked> ' + esc(name);
    row.querySelector('input').addEventListener('change', (e) => set(e.target.checked));
    list.appendChild(row);
  }
  if (splats.mesh) {
    const row = document.createElement('label');
    row.className = 'opt';
    row.innerHTML = 'Splat size <input type="range" min="0.3" max="3" step="0.05" value="1">';
    row.querySelector('input').addEventListener('input', (e) => { splatUniforms.uSize.value = Number(e.target.value); });
    list.appendChild(row);
  }
}
var measuresShown = true;
