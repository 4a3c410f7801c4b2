// mapclip serve in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. The page is opened on the medium sample map, a town is
// searched, a polygon drawn by clicks, the preview compared with the
// command line's clip of the exported polygon, the cut made and compared
// byte for byte with that clip; a cut of a larger map is cancelled halfway
// and leaves nothing behind. Screenshots go to MAPCLIP_SCREENSHOTS.
//
// Environment: MAPCLIP_PROGRAM (the mapclip program), MAPCLIP_WEB_MODULES
// (the node_modules folder scripts/setup-serve filled), MAPCLIP_CHROMIUM
// (optional: chromium's path; else chromium on PATH), MAPCLIP_SCREENSHOTS.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');

const program = process.env.MAPCLIP_PROGRAM;
const modules = process.env.MAPCLIP_WEB_MODULES;
const shots = process.env.MAPCLIP_SCREENSHOTS || path.join(os.tmpdir(), 'mapclip-serve-screenshots');
const puppeteer = createRequire(path.join(modules || '.', 'x.js'))('puppeteer-core');

function findChromium() {
  if (process.env.MAPCLIP_CHROMIUM) return process.env.MAPCLIP_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  throw new Error('chromium not found: install it (scripts/setup) or set MAPCLIP_CHROMIUM');
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mapclip-serve-browser-'));
fs.mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function mapclip(...args) {
  return execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// Starts mapclip serve and resolves with its page's address.
function serve(map, out, pauseMs) {
  const child = spawn(program, ['serve', map, '--out', out, '--port', '0', '--cut-pause', String(pauseMs)],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let printed = '';
  const address = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      printed += d;
      const m = printed.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) resolve(m[0]);
    });
    child.stderr.on('data', (d) => { printed += d; });
    child.on('exit', (code) => reject(new Error('mapclip serve ended (' + code + '): ' + printed)));
  });
  return { child, address };
}

async function stop(server) {
  if (server.child.exitCode !== null) return server.child.exitCode;
  const ended = new Promise((resolve) => server.child.on('exit', (code) => resolve(code)));
  server.child.kill('SIGINT');
  return ended;
}

function filesOf(dir) {
  const files = {};
  for (const name of fs.readdirSync(dir).sort()) files[name] = fs.readFileSync(path.join(dir, name));
  return files;
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // An event stream the page closes once its cut has ended counts as failed.
  page.on('requestfailed', (r) => { if (!r.url().endsWith('/events')) problems.push('failed: ' + r.url()); });
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  return { page, problems };
}

// Waits until the page's map has drawn every tile it asked for.
async function settled(page) {
  await page.waitForFunction(() => !document.querySelector('.leaflet-tile-loading'), { timeout: 20000 });
  await sleep(300);
}

// The pixel position of host coordinates on the page.
function screenOf(page, x, y) {
  return page.evaluate((hx, hy) => {
    const p = window.mapclipPage.map.latLngToContainerPoint([hy, hx]);
    const box = document.getElementById('map').getBoundingClientRect();
    return { x: box.left + p.x, y: box.top + p.y };
  }, x, y);
}

async function drawPolygon(page, points) {
  await page.click('.leaflet-draw-draw-polygon');
  for (const p of points) {
    await page.mouse.click(p.x, p.y);
    await sleep(120);
  }
  // Clicking the first point again closes the ring.
  await page.mouse.click(points[0].x, points[0].y);
  await page.waitForFunction(() => !document.getElementById('preview').hidden, { timeout: 10000 });
}

let browser;
const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'mapclip-chromium-'));

test.before(async () => {
  mapclip('generate', path.join(work, 'maps', 'sample'), '--size', 'medium');
  mapclip('generate', path.join(work, 'maps', 'large'), '--size', 'large');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + userData];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args, userDataDir: userData });
});

test.after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(userData, { recursive: true, force: true });
});

test('search, draw a polygon, preview, cut: the same bytes as clip of the exported polygon', async () => {
  const out = path.join(work, 'cuts');
  const server = serve(path.join(work, 'maps', 'sample'), out, 15);
  try {
    const { page, problems } = await openPage(browser, await server.address);
    await settled(page);
    await page.screenshot({ path: path.join(shots, 'serve-zoomed-out.png') });

    // Search with the map's own search; the map moves to the town.
    await page.type('#search-text', 'Mühldorf');
    await page.click('#search-form button[type=submit]');
    await page.waitForSelector('#search-results li');
    const found = await page.$$eval('#search-results li', (items) => items.map((i) => i.textContent));
    assert.ok(found.length >= 1 && found.every((t) => t.startsWith('Mühldorf')), found.join('; '));
    const place = await page.evaluate(() => window.mapclipPage.place);
    // The map flies there with a zoom animation: its centre is the town's
    // once the animation has ended.
    await page.waitForFunction((p) => {
      const c = window.mapclipPage.map.getCenter();
      return Math.abs(c.lng - p.x) < 1 && Math.abs(c.lat - p.y) < 1;
    }, { timeout: 10000 }, place);
    await page.evaluate(() => window.mapclipPage.map.setZoom(3));
    await settled(page);
    assert.match(await page.$eval('#level-name', (e) => e.textContent), /base level/);
    await page.screenshot({ path: path.join(shots, 'serve-zoomed-in.png') });

    // A polygon of five clicks around the town, two to three tiles out.
    const t = 1250;
    const corners = [[-2.6, -1.9], [1.4, -2.8], [2.9, 0.3], [0.6, 2.7], [-2.2, 1.6]];
    const points = [];
    for (const [dx, dy] of corners) points.push(await screenOf(page, place.x + dx * t, place.y + dy * t));
    await drawPolygon(page, points);
    const single = Number(await page.$eval('#preview-whole', (e) => e.textContent));
    // With "add a ring", a triangle drawn inside becomes a hole.
    await page.click('#add-ring');
    const hole = [];
    for (const [dx, dy] of [[-1.6, -1.2], [1.1, -1.4], [0.2, 1.3]]) hole.push(await screenOf(page, place.x + dx * t, place.y + dy * t));
    await page.click('.leaflet-draw-draw-polygon');
    for (const p of hole) {
      await page.mouse.click(p.x, p.y);
      await sleep(120);
    }
    await page.mouse.click(hole[0].x, hole[0].y);
    await page.waitForFunction(() => window.mapclipPage.rings && window.mapclipPage.rings.length === 2, { timeout: 10000 });
    await settled(page);
    await page.screenshot({ path: path.join(shots, 'serve-region.png') });
    const whole = Number(await page.$eval('#preview-whole', (e) => e.textContent));
    const clipped = Number(await page.$eval('#preview-clipped', (e) => e.textContent));
    assert.ok(whole > 0 && clipped > 0 && whole < single, `whole ${whole} (${single} without the hole), clipped ${clipped}`);

    // The exported polygon, cut by the command line.
    const polygon = await page.$eval('#export-text', (e) => e.value);
    const polygonFile = path.join(work, 'drawn.poly');
    fs.writeFileSync(polygonFile, polygon);
    const cli = path.join(work, 'cli');
    const report = JSON.parse(mapclip('clip', path.join(work, 'maps', 'sample'), path.join(cli, 'drawn'),
      '--polygon', polygonFile, '--name', 'Drawn by clicks', '--threshold', '4', '--json', '--no-progress'));
    assert.strictEqual(report.cuts[0].answers.whole, whole);
    assert.strictEqual(report.cuts[0].answers.clipped, clipped);

    // The same cut from the page, its progress followed to the end.
    await page.$eval('#target', (e) => { e.value = ''; });
    await page.type('#target', 'drawn');
    await page.type('#visible-name', 'Drawn by clicks');
    await page.$eval('#threshold', (e) => { e.value = '4'; });
    await page.click('#cut-button');
    const figures = [];
    let shot = false;
    for (let k = 0; k < 600; ++k) {
      const state = await page.evaluate(() => ({
        figure: document.getElementById('progress').value, state: window.mapclipPage.cut && window.mapclipPage.cut.state,
      }));
      if (figures[figures.length - 1] !== state.figure) figures.push(state.figure);
      if (!shot && state.figure >= 30 && state.state === 'running') {
        await page.screenshot({ path: path.join(shots, 'serve-cutting.png') });
        shot = true;
      }
      if (state.state && state.state !== 'running') break;
      await sleep(20);
    }
    assert.strictEqual(await page.evaluate(() => window.mapclipPage.cut.state), 'done',
      await page.$eval('#cut-state', (e) => e.textContent));
    assert.strictEqual(figures[figures.length - 1], 100);
    assert.ok(figures.length > 5, 'progress seen: ' + figures.join(' '));
    for (let k = 1; k < figures.length; ++k) assert.ok(figures[k] >= figures[k - 1], figures.join(' '));
    await page.waitForFunction(() => document.getElementById('cut-picture').complete &&
      document.getElementById('cut-picture').naturalWidth > 0, { timeout: 10000 });
    const summary = await page.$eval('#cut-summary', (e) => e.textContent);
    assert.match(summary, /verified: no problems/);
    await page.waitForFunction(() => /drawn: done/.test(document.getElementById('cut-list').textContent));
    await page.screenshot({ path: path.join(shots, 'serve-cut-done.png') });
    assert.deepStrictEqual(Object.keys(filesOf(out)), Object.keys(filesOf(cli)));
    assert.deepStrictEqual(filesOf(out), filesOf(cli));
    assert.deepStrictEqual(problems, []);
  } finally {
    assert.strictEqual(await stop(server), 0);
  }
});

test('a cut of a larger map cancelled halfway leaves nothing behind', async () => {
  const out = path.join(work, 'large-cuts');
  const server = serve(path.join(work, 'maps', 'large'), out, 25);
  try {
    const { page } = await openPage(browser, await server.address);
    await settled(page);
    // A polygon over most of the map.
    const extent = await page.evaluate(() => fetch('/api/info').then((r) => r.json()).then((i) => i.extent));
    const [l, t, r, b] = extent;
    const w = r - l, h = t - b;
    const points = [];
    for (const [fx, fy] of [[0.1, 0.1], [0.9, 0.15], [0.85, 0.9], [0.15, 0.85]])
      points.push(await screenOf(page, l + fx * w, b + fy * h));
    await drawPolygon(page, points);
    await page.click('#cut-button');
    await page.waitForFunction(() => document.getElementById('progress').value >= 25, { timeout: 30000 });
    // A second cut into the same target while the first runs is refused.
    const second = await page.evaluate(() => fetch('/api/cuts', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ region: { rings: window.mapclipPage.rings }, target: 'cut' }),
    }).then(async (r) => ({ status: r.status, body: await r.json() })));
    assert.strictEqual(second.status, 409, JSON.stringify(second));
    const at = await page.$eval('#progress', (e) => e.value);
    assert.ok(at < 75, 'the cut was at ' + at + ' when cancelled');
    await page.click('#cancel-button');
    await page.waitForFunction(() => window.mapclipPage.cut.state !== 'running', { timeout: 30000 });
    assert.strictEqual(await page.evaluate(() => window.mapclipPage.cut.state), 'cancelled');
    await page.waitForFunction(() => /cut: cancelled/.test(document.getElementById('cut-list').textContent));
    assert.deepStrictEqual(fs.readdirSync(out), []);
  } finally {
    assert.strictEqual(await stop(server), 0);
  }
  assert.deepStrictEqual(fs.readdirSync(out), []);
});

test('Ctrl-C stops the server while a cut runs: the cut is cancelled and its staging folder removed', async () => {
  const out = path.join(work, 'stopped-cuts');
  const server = serve(path.join(work, 'maps', 'sample'), out, 40);
  const url = new URL(await server.address);
  const headers = { 'Content-Type': 'application/json', 'X-Mapclip-Token': url.searchParams.get('token'), Origin: url.origin };
  const started = await fetch(new URL('/api/cuts', url), {
    method: 'POST', headers,
    body: JSON.stringify({ region: { rings: [[[-2975000, 6625000], [-2932500, 6625000], [-2950000, 6667500]]] }, target: 'stopped' }),
  });
  // The cut's staging folder: the prefix and six letters or digits. The
  // folder's staging lock (".mapclip-staging.lock") shares the prefix but
  // comes and goes while the run looks at earlier folders.
  const staging = () => fs.readdirSync(out).some((n) => /^\.mapclip-[a-z0-9]{6}$/.test(n));
  let began = false;
  try {
    assert.strictEqual(started.status, 201, await started.text());
    for (let k = 0; k < 200 && !began; ++k) {
      began = staging();
      if (!began) await sleep(20);
    }
    assert.ok(began, 'the cut never began');
  } finally {
    assert.strictEqual(await stop(server), 0);
  }
  assert.deepStrictEqual(fs.readdirSync(out), []);
});
