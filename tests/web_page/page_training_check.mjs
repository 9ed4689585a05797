// Plays an exported page's training, explodes and parts list in headless
// Chromium and reports what a person would check, as one JSON line:
//   node page_training_check.mjs CHROMIUM PAGE.html SHOT_DIR SHARE_CODE
// 1. From the file: the VR / AR text, the centre pixel in steps 1 and 2 of
//    procedure 1 (played with the keys), the completion card, screenshots.
// 2. Served by a server of its own on 127.0.0.1 at /SHARE_CODE with
//    "#trtest": the TRTEST line and every POST to /results.
// 3. From the file with "#extest,pltest": the EXTEST and PLTEST lines and a
//    screenshot of the explode dock.
// Exit 3 when the browser cannot start, so the caller can skip.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, pixelAt } from './browser_support.mjs';

const [exe, pagePath, shotDir, code] = process.argv.slice(2);
const browser = await launchBrowser(exe);
const result = { started: true, errors: [], fileRequests: [], posts: [], logs: {} };
const fileUrl = pathToFileURL(pagePath).href;

// The server: the page at /CODE, POST /results recorded and answered.
const html = readFileSync(pagePath);
const server = createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/results') {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      result.posts.push({ headers: req.headers, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"ok":true}');
    });
    return;
  }
  if (req.url === '/' + code) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
    return;
  }
  res.writeHead(req.url === '/favicon.ico' ? 204 : 404);
  res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = 'http://127.0.0.1:' + server.address().port;

async function open(url, onRequest) {
  const page = await browser.newPage();
  page.on('console', (m) => {
    const t = m.text();
    if (m.type() === 'error') result.errors.push(t);
    for (const tag of ['TRTEST', 'EXTEST', 'PLTEST'])
      if (t.startsWith(tag + ' ')) result.logs[tag] = JSON.parse(t.slice(tag.length + 1));
  });
  page.on('pageerror', (e) => result.errors.push(String(e)));
  if (onRequest) page.on('request', (r) => onRequest(r.url()));
  await page.goto(url);
  await page.waitForFunction(() => !document.getElementById('load'), null, { timeout: 30000 });
  return page;
}

try {
  // 1. From the file, played with the keys.
  const p1 = await open(fileUrl, (url) => {
    if (!url.startsWith('data:') && !url.startsWith('blob:') && url !== fileUrl) result.fileRequests.push(url);
  });
  await p1.waitForFunction(() => {
    const el = document.querySelector('#list .xr');
    return el && !el.textContent.includes('checking');
  }, null, { timeout: 10000 });
  result.xrText = await p1.$eval('#list .xr', (e) => e.textContent);
  result.procButtons = await p1.$$eval('#list button.proc', (els) => els.map((e) => e.textContent));
  await p1.click('#list button.proc');
  await p1.waitForTimeout(700);  // the step's 0.3 s glide and a frame
  result.step1Pixel = await pixelAt(p1);
  result.step1Card = await p1.$eval('#tcard', (e) => e.innerText);
  await p1.screenshot({ path: join(shotDir, 'web_training_step.png') });
  await p1.keyboard.press('ArrowRight');
  await p1.waitForTimeout(700);
  result.step2Pixel = await pixelAt(p1);
  result.step2Card = await p1.$eval('#tcard', (e) => e.innerText);
  await p1.keyboard.press('Escape');  // a stop sends an unfinished result, but not from a file
  await p1.waitForTimeout(500);
  result.stoppedCardShown = await p1.$eval('#tcard', (e) => e.style.display !== 'none');
  await p1.close();

  // 2. Served over http with "#trtest".
  const p2 = await open(base + '/' + code + '#trtest');
  await p2.waitForFunction(() => document.getElementById('tdone') && document.getElementById('tdone').style.display === 'block',
    null, { timeout: 30000 });
  for (let i = 0; i < 60 && !result.logs.TRTEST; ++i) await p2.waitForTimeout(100);
  result.doneCard = await p2.$eval('#tdone', (e) => e.innerText);
  await p2.screenshot({ path: join(shotDir, 'web_training_done.png') });
  await p2.close();

  // 3. Explodes and the parts list.
  const p3 = await open(fileUrl + '#extest,pltest');
  for (let i = 0; i < 60 && !(result.logs.EXTEST && result.logs.PLTEST); ++i) await p3.waitForTimeout(100);
  result.dock = await p3.$$eval('#dock button', (els) => els.map((e) => ({ text: e.textContent, title: e.title, on: e.classList.contains('on') })));
  await p3.screenshot({ path: join(shotDir, 'web_explode_dock.png') });
  await p3.close();
} catch (err) {
  result.errors.push('check: ' + String(err).slice(0, 400));
}
await browser.close();
server.close();
console.log(JSON.stringify(result));
