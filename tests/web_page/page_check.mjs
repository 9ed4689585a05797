// Opens an exported page in headless Chromium (WebGL through SwiftShader)
// and reports what a person would check, as one JSON line on stdout:
//   node page_check.mjs CHROMIUM PAGE.html SHOT.png
// Exit 3 when the browser cannot start, so the caller can skip.
import { pathToFileURL } from 'node:url';
import { launchBrowser, pixelAt } from './browser_support.mjs';

const [exe, page_path, shot] = process.argv.slice(2);
const browser = await launchBrowser(exe);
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
    return await pixelAt(page);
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
