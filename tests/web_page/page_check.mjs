// Opens an exported page in headless Chromium (WebGL through SwiftShader)
// and reports what a person would check, as one JSON line on stdout:
//   node page_check.mjs CHROMIUM PAGE.html SHOT.png
// Exit 3 when the browser cannot start, so the caller can skip.
import { chromium } from 'playwright-core';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [exe, page_path, shot] = process.argv.slice(2);
const args = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
  '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
let browser;
try {
  browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'korvan-chromium-')),
    { executablePath: exe, args, headless: true, viewport: { width: 800, height: 600 } });
} catch (err) {
  console.log(JSON.stringify({ started: false, error: String(err).slice(0, 400) }));
  process.exit(3);
}
const result = { started: true, errors: [], requests: [] };
try {
  const page = browser.pages()[0] || await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') result.errors.push(m.text()); });
  page.on('pageerror', (e) => result.errors.push(String(e)));
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith('data:') && !url.startsWith('blob:') && url !== pathToFileURL(page_path).href) result.requests.push(url);
  });
  await page.goto(pathToFileURL(page_path).href);
  await page.waitForFunction(() => !document.getElementById('load'), null, { timeout: 30000 });
  // The pixel at the middle of the canvas, read from a screenshot.
  const centre = async () => {
    await page.waitForTimeout(1600);  // the 900 ms flight and a sort
    const png = await page.screenshot({ clip: { x: 400, y: 300, width: 1, height: 1 } });
    return await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = c.height = 1;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return Array.from(g.getImageData(0, 0, 1, 1).data);
    }, png.toString('base64'));
  };
  result.rows = await page.$$eval('#list .row.view .vname', (els) => els.map((e) => e.textContent));
  result.scanBox = await page.$$eval('#list label.opt', (els) => els.some((e) => e.textContent.trim() === 'Scan'));
  result.views = [];
  for (let i = 0; i < result.rows.length; ++i) {
    await page.keyboard.press('ArrowRight');
    const current = await page.$$eval('#list .row.view', (els) => els.findIndex((e) => e.classList.contains('cur')));
    result.views.push({ current, pixel: await centre() });
  }
  if (shot) await page.screenshot({ path: shot });
  const pin = await page.$('#pins .pin');
  if (pin && await pin.isVisible()) {
    await pin.click();
    result.card = await page.$eval('#cardbody h3', (e) => e.textContent);
  }
} catch (err) {
  result.errors.push('check: ' + String(err).slice(0, 400));
}
await browser.close();
console.log(JSON.stringify(result));
