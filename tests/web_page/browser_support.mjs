// What the page check scripts share: headless Chromium with WebGL through
// SwiftShader, and the colour of one window pixel read from a screenshot.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The browser with an 800 x 600 window; when it cannot start, one JSON line
// {started: false, error} and exit 3, so the caller can skip. Its profile
// folder goes when the script ends, however it ends.
export async function launchBrowser(exe) {
  const args = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const profile = mkdtempSync(join(tmpdir(), 'korvan-chromium-'));
  process.on('exit', () => rmSync(profile, { recursive: true, force: true }));
  try {
    return await chromium.launchPersistentContext(profile,
      { executablePath: exe, args, headless: true, viewport: { width: 800, height: 600 } });
  } catch (err) {
    console.log(JSON.stringify({ started: false, error: String(err).slice(0, 400) }));
    process.exit(3);
  }
}

// [r, g, b, a] of the pixel at (x, y), the middle of the window by default.
export async function pixelAt(page, x = 400, y = 300) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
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
}
