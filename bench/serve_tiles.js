// Tile serving times of mapclip serve: per level, a sample of the tiles
// the level holds asked for one after the other (keep-alive, as a browser
// asks), and the tiles of whole screens (1280 x 800 pixels) asked for six
// at a time, as a browser does while the map pans.
//
//   node bench/serve_tiles.js URL [SAMPLE]
// URL: the address mapclip serve printed (token included).
'use strict';
const http = require('node:http');

const url = new URL(process.argv[2]);
const sample = Number(process.argv[3] || 400);
const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
const headers = { 'X-Mapclip-Token': url.searchParams.get('token') };

function get(path) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    http.get({ host: url.hostname, port: url.port, path, agent, headers }, (res) => {
      let bytes = 0;
      const chunks = [];
      res.on('data', (d) => { bytes += d.length; chunks.push(d); });
      res.on('end', () => resolve({ ms: Number(process.hrtime.bigint() - start) / 1e6, bytes, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}
const quantile = (values, q) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];

// A pseudo-random sample, the same each run.
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

(async () => {
  const info = JSON.parse((await get('/api/info')).body);
  console.log(`map ${info.map}: ${info.levels.map((l) => l.tiles + ' ' + l.suffix + ' tiles').join(', ')}`);
  console.log('| level | tiles asked | median ms | p95 ms | max ms | median KiB | max KiB |');
  console.log('|---|---|---|---|---|---|---|');
  const tilesOf = [];
  for (let level = 0; level < 3; ++level) {
    const grid = JSON.parse((await get('/api/grid/' + level)).body);
    const tiles = [];
    for (const row of grid.rows) for (let k = 1; k + 1 < row.length; k += 2) for (let x = row[k]; x <= row[k + 1]; ++x) tiles.push([x, row[0]]);
    tilesOf.push(tiles);
    const asked = tiles.length <= sample ? tiles : Array.from({ length: sample }, () => tiles[Math.floor(random() * tiles.length)]);
    const times = [], sizes = [];
    for (const [x, y] of asked) {
      const r = await get(`/api/tile/${level}/${x}/${y}`);
      times.push(r.ms);
      sizes.push(r.bytes / 1024);
    }
    console.log(`| ${info.levels[level].suffix} | ${asked.length} | ${quantile(times, 0.5).toFixed(2)} | ${quantile(times, 0.95).toFixed(2)} | ${Math.max(...times).toFixed(2)} | ${quantile(sizes, 0.5).toFixed(1)} | ${Math.max(...sizes).toFixed(1)} |`);
  }
  // Screens at the zoom where base tiles are drawn first (64 px a tile:
  // 20 x 13 tiles), six requests at a time.
  const base = tilesOf[0];
  const screens = 10, wall = [];
  for (let s = 0; s < screens; ++s) {
    const [cx, cy] = base[Math.floor(random() * base.length)];
    const wanted = [];
    for (let x = cx - 10; x < cx + 10; ++x) for (let y = cy - 7; y < cy + 6; ++y) wanted.push([x, y]);
    const start = process.hrtime.bigint();
    await Promise.all(wanted.map(([x, y]) => get(`/api/tile/0/${x}/${y}`)));
    wall.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  console.log(`a screen of 260 base tiles, 6 requests at a time: median ${quantile(wall, 0.5).toFixed(0)} ms, max ${Math.max(...wall).toFixed(0)} ms (${screens} screens)`);
  agent.destroy();
})();
