// The page of mapclip serve: the map in its own host coordinates (Leaflet's
// simple, non-geographic coordinate system: latitude is host y, longitude
// host x), drawn tile by tile from the server's per-tile geometry, with the
// map's own search, a drawn region and its preview, and cuts with their
// progress. The token travels in a cookie the page's first answer set.
'use strict';

(async function () {
  const $ = (id) => document.getElementById(id);
  const page = { map: null, rings: null, preview: null, place: null, cut: null };
  window.mapclipPage = page;

  async function api(path, body) {
    const options = body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    };
    const response = await fetch(path, options);
    let answer = null;
    try { answer = await response.json(); } catch (e) { answer = { error: 'the server answered no JSON' }; }
    if (!response.ok) throw new Error(answer && answer.error ? answer.error : 'HTTP ' + response.status);
    return answer;
  }
  function say(id, text, isError) {
    const element = $(id);
    element.textContent = text || '';
    element.classList.toggle('error', !!isError);
  }

  const info = await api('/api/info');
  const hostTile = info.hostTile;          // a base tile's side in host units
  const unit = info.hostPerUnit;           // host units per level unit
  const span = info.tileSpan;              // level units per tile side, scale 1
  const offset = info.offset;              // host coordinates of level units (0, 0)
  $('map-name').textContent = info.map;
  $('out-folder').textContent = info.out;
  $('threshold').value = info.threshold;
  $('threshold').max = info.maxThreshold;

  // Host coordinates -> pixels: K pixels per host unit at zoom 0 (a base
  // tile is 8 pixels), centred on the map so that pixel values stay small.
  const K = 8 / hostTile;
  const extent = info.extent || [offset[0], offset[1] + hostTile, offset[0] + hostTile, offset[1]];
  const cx = (extent[0] + extent[2]) / 2, cy = (extent[1] + extent[3]) / 2;
  const crs = L.extend({}, L.CRS.Simple, { transformation: new L.Transformation(K, -K * cx, -K, K * cy) });
  const map = L.map('map', { crs, minZoom: -8, maxZoom: 8, zoomSnap: 1, attributionControl: false });
  page.map = map;
  map.fitBounds([[extent[3], extent[0]], [extent[1], extent[2]]]);
  L.control.scale({ metric: false, imperial: false }).addTo(map);

  // The level drawn at a zoom: base tiles when a base tile is at least 64
  // pixels wide, overview 2 when one of its tiles is at least 40, else
  // overview 1.
  function levelFor(zoom) {
    const px = 8 * Math.pow(2, zoom);
    if (px >= 64) return 0;
    if (px * 10 >= 40) return 1;
    return 2;
  }
  const levelNames = ['base level (.bin)', 'overview level 2 (.ov2)', 'overview level 1 (.ov1)'];
  function showLevel() { $('level-name').textContent = 'drawn: ' + levelNames[levelFor(map.getZoom())] + ', zoom ' + map.getZoom(); }
  map.on('zoomend', showLevel);
  showLevel();

  // Which tiles each level holds, so that only those are asked for.
  const present = [new Set(), new Set(), new Set()];
  await Promise.all([0, 1, 2].map(async (level) => {
    const grid = await api('/api/grid/' + level);
    for (const row of grid.rows) {
      for (let k = 1; k + 1 < row.length; k += 2) {
        for (let x = row[k]; x <= row[k + 1]; ++x) present[level].add(x + ',' + row[0]);
      }
    }
  }));

  const tileCache = new Map();
  function mapTile(level, x, y) {
    const key = level + '/' + x + '/' + y;
    let entry = tileCache.get(key);
    if (!entry) {
      entry = fetch('/api/tile/' + key).then((r) => (r.ok ? r.json() : null)).catch(() => null);
      tileCache.set(key, entry);
      if (tileCache.size > 6000) tileCache.delete(tileCache.keys().next().value);
    }
    return entry;
  }

  const lineStyles = [
    ['#d9482b', 3], ['#e8912e', 2.5], ['#e8c23a', 2], ['#9a9a9a', 1.5], ['#b5b5b5', 0.8], ['#b5b5b5', 0.8],
    ['#b5b5b5', 0.8], ['#a0825a', 0.5, true], ['#a0825a', 0.5, true], ['#a0825a', 0.5, true], ['#c8c8c8', 0.4],
  ];
  const areaColours = { 1: '#a9cfee', 2: '#bcdba6' };

  // One canvas of Leaflet's grid: the map tiles of the level drawn that it
  // covers (and, for the towns' labels, those beside it), drawn in the
  // same world positions on every canvas, so a label across an edge shows
  // whole.
  const MapLayer = L.GridLayer.extend({
    createTile(coords, done) {
      const size = this.getTileSize();
      const canvas = document.createElement('canvas');
      canvas.width = size.x;
      canvas.height = size.y;
      const z = coords.z, level = levelFor(z), scale = info.levels[level].scale;
      const k = K * Math.pow(2, z);
      const nw = map.unproject([coords.x * size.x, coords.y * size.y], z);
      const left = nw.lng, top = nw.lat;
      const tileHost = unit * scale * span;
      const marginX = 140 / k, marginY = 24 / k;
      const ix0 = Math.floor((left - marginX - offset[0]) / tileHost);
      const ix1 = Math.floor((left + size.x / k + marginX - offset[0]) / tileHost);
      const iy0 = Math.floor((top - size.y / k - marginY - offset[1]) / tileHost);
      const iy1 = Math.floor((top + marginY - offset[1]) / tileHost);
      const wanted = [];
      for (let x = ix0; x <= ix1; ++x) {
        for (let y = iy0; y <= iy1; ++y) {
          if (!present[level].has(x + ',' + y)) continue;
          const inside = (offset[0] + (x + 1) * tileHost > left && offset[0] + x * tileHost < left + size.x / k &&
            offset[1] + (y + 1) * tileHost > top - size.y / k && offset[1] + y * tileHost < top);
          wanted.push(mapTile(level, x, y).then((t) => (t ? { t, inside } : null)));
        }
      }
      Promise.all(wanted).then((tiles) => {
        draw(canvas.getContext('2d'), tiles.filter((t) => t && t.t.present), scale, k, left, top, level, z);
        done(null, canvas);
      });
      return canvas;
    },
  });

  function draw(g, tiles, scale, k, left, top, level, zoom) {
    const px = (tx, lx) => (offset[0] + unit * scale * (tx * span + lx) - left) * k;
    const py = (ty, ly) => (top - (offset[1] + unit * scale * (ty * span + ly))) * k;
    const tileHost = unit * scale * span;
    g.fillStyle = '#f6f3ea';
    for (const { t, inside } of tiles) {
      if (inside) g.fillRect(px(t.x, 0), py(t.y, span), tileHost * k + 0.5, tileHost * k + 0.5);
    }
    for (const { t, inside } of tiles) {
      if (!inside) continue;
      for (const a of t.areas) {
        g.fillStyle = areaColours[a[0]] || '#d9d6cc';
        g.beginPath();
        for (let n = 1; n + 1 < a.length; n += 2) {
          const X = px(t.x, a[n]), Y = py(t.y, a[n + 1]);
          if (n === 1) g.moveTo(X, Y); else g.lineTo(X, Y);
        }
        g.closePath();
        g.fill();
      }
    }
    const widen = Math.max(0.6, Math.min(2.5, k * hostTile / 128));
    g.lineCap = 'round';
    g.lineJoin = 'round';
    for (let c = 10; c >= 0; --c) {
      const [colour, width, dashed] = lineStyles[c];
      g.strokeStyle = colour;
      g.lineWidth = width * widen;
      g.setLineDash(dashed ? [2 * widen, 2 * widen] : []);
      g.beginPath();
      for (const { t, inside } of tiles) {
        if (!inside) continue;
        for (const l of t.lines) {
          if (Math.min(l[0], 10) !== c) continue;
          for (let n = 1; n + 1 < l.length; n += 2) {
            const X = px(t.x, l[n]), Y = py(t.y, l[n + 1]);
            if (n === 1) g.moveTo(X, Y); else g.lineTo(X, Y);
          }
        }
      }
      g.stroke();
    }
    g.setLineDash([]);
    g.strokeStyle = 'rgba(138,138,138,0.45)';
    g.lineWidth = 0.5;
    for (const { t, inside } of tiles) {
      if (inside) g.strokeRect(px(t.x, 0), py(t.y, span), tileHost * k, tileHost * k);
    }
    // Towns: a dot each; a label for the more important ones (the lower
    // classes) as the zoom allows, all of them once base tiles are drawn.
    const labelled = level === 0 ? 15 : zoom + 3;
    g.textBaseline = 'middle';
    for (const { t } of tiles) {
      for (const [cls, lx, ly, name] of t.towns) {
        const X = px(t.x, lx), Y = py(t.y, ly);
        const r = cls <= 2 ? 3.5 : cls <= 5 ? 2.5 : 1.8;
        g.fillStyle = '#333';
        g.beginPath();
        g.arc(X, Y, r, 0, 2 * Math.PI);
        g.fill();
        if (cls > labelled || !name) continue;
        g.font = (cls <= 2 ? 'bold 13px' : cls <= 5 ? '12px' : '10px') + ' sans-serif';
        g.lineWidth = 3;
        g.strokeStyle = '#fff';
        g.strokeText(name, X + r + 2, Y);
        g.fillStyle = '#1f1f1f';
        g.fillText(name, X + r + 2, Y);
      }
    }
  }

  // A grid layer's zooms default to 0 and up; this map's go below 0.
  const zooms = { minZoom: map.getMinZoom(), maxZoom: map.getMaxZoom() };
  new MapLayer({ tileSize: 256, updateWhenZooming: false, keepBuffer: 2, ...zooms }).addTo(map);

  // The preview: the base tiles the region takes whole (green) or clips
  // (orange), drawn from the server's runs.
  let runsByRow = new Map();
  const PreviewLayer = L.GridLayer.extend({
    createTile(coords) {
      const size = this.getTileSize();
      const canvas = document.createElement('canvas');
      canvas.width = size.x;
      canvas.height = size.y;
      if (!runsByRow.size) return canvas;
      const k = K * Math.pow(2, coords.z);
      const nw = map.unproject([coords.x * size.x, coords.y * size.y], coords.z);
      const left = nw.lng, top = nw.lat;
      const y0 = Math.floor((top - size.y / k - offset[1]) / hostTile), y1 = Math.floor((top - offset[1]) / hostTile);
      const g = canvas.getContext('2d');
      for (let y = y0; y <= y1; ++y) {
        for (const [x0, x1, answer] of runsByRow.get(y) || []) {
          g.fillStyle = answer === 0 ? 'rgba(46,158,58,0.28)' : 'rgba(240,138,18,0.4)';
          g.fillRect((offset[0] + x0 * hostTile - left) * k, (top - (offset[1] + (y + 1) * hostTile)) * k,
            (x1 - x0 + 1) * hostTile * k, hostTile * k);
        }
      }
      return canvas;
    },
  });
  const previewLayer = new PreviewLayer({ tileSize: 256, pane: 'overlayPane', ...zooms }).addTo(map);
  let outline = null;

  // Drawing: Leaflet.draw's rectangle, polygon and circle.
  const drawn = new L.FeatureGroup().addTo(map);
  map.addControl(new L.Control.Draw({
    position: 'topleft',
    draw: { polyline: false, marker: false, circlemarker: false, polygon: { allowIntersection: true, showArea: false },
      rectangle: { showArea: false }, circle: { showRadius: false } },
  }));
  const round = (v) => Math.round(v);
  map.on(L.Draw.Event.CREATED, (e) => {
    let region;
    if (e.layerType === 'circle') {
      const c = e.layer.getLatLng();
      region = { circle: { x: round(c.lng), y: round(c.lat), r: Math.max(1, e.layer.getRadius()) } };
    } else {
      const latlngs = e.layer.getLatLngs()[0];
      region = { rings: [latlngs.map((p) => [round(p.lng), round(p.lat)])] };
    }
    if ($('add-ring').checked && page.rings) {
      // The new shape's ring joins the region's: the server turns a circle
      // into its ring, as for any region.
      api('/api/preview', { region }).then((p) => setRegion({ rings: page.rings.concat(p.rings) }))
        .catch((err) => say('region-message', err.message, true));
    } else {
      setRegion(region);
    }
  });

  async function setRegion(region) {
    try {
      const p = await api('/api/preview', { region });
      page.rings = p.rings;
      page.preview = p;
      say('region-message', p.rings.length + (p.rings.length === 1 ? ' ring, ' : ' rings, ') +
        p.rings.reduce((n, r) => n + r.length, 0) + ' points');
      runsByRow = new Map();
      for (const [y, x0, x1, answer] of p.runs) {
        if (!runsByRow.has(y)) runsByRow.set(y, []);
        runsByRow.get(y).push([x0, x1, answer]);
      }
      previewLayer.redraw();
      if (outline) outline.remove();
      outline = L.polygon(p.rings.map((r) => r.map(([x, y]) => [y, x])), {
        color: '#b0239a', weight: 2, dashArray: '8 4', fill: false, interactive: false,
      }).addTo(map);
      $('export-text').value = p.polygon;
      $('export-text').hidden = false;
      for (const id of ['export-poly', 'export-geojson', 'clear-region', 'cut-button']) $(id).disabled = false;
      if (page.cut && page.cut.state === 'running') $('cut-button').disabled = true;
      showPreview();
    } catch (err) {
      say('region-message', err.message, true);
    }
  }
  function showPreview() {
    if (!page.preview) return;
    $('preview').hidden = false;
    $('preview-whole').textContent = page.preview.whole;
    $('preview-clipped').textContent = page.preview.clipped;
    $('preview-threshold').textContent = $('threshold').value;
    $('preview-name').textContent = $('visible-name').value || $('target').value;
  }
  for (const id of ['threshold', 'visible-name', 'target']) $(id).addEventListener('input', showPreview);

  $('clear-region').addEventListener('click', () => {
    page.rings = page.preview = null;
    runsByRow = new Map();
    previewLayer.redraw();
    if (outline) outline.remove();
    outline = null;
    $('preview').hidden = true;
    $('export-text').hidden = true;
    for (const id of ['export-poly', 'export-geojson', 'clear-region', 'cut-button']) $(id).disabled = true;
    say('region-message', '');
  });

  function download(name, text, type) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }
  $('export-poly').addEventListener('click', () => download(($('target').value || 'region') + '.poly', page.preview.polygon, 'text/plain'));
  $('export-geojson').addEventListener('click', () => download(($('target').value || 'region') + '.geojson', page.preview.geojson, 'application/geo+json'));
  $('import-file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    if (!file) return;
    setRegion({ text: await file.text(), name: file.name });
    e.target.value = '';
  });

  // Search with the map's own town, postal-code and street search.
  const placeMarker = L.circleMarker([0, 0], { radius: 7, color: '#1a56c4', weight: 3, fill: false });
  $('search-kind').addEventListener('change', () => { $('search-town').hidden = $('search-kind').value !== 'street'; });
  $('search-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const kind = $('search-kind').value;
    const query = new URLSearchParams({ kind, q: $('search-text').value });
    if (kind === 'street') query.set('town', $('search-town').value);
    const list = $('search-results');
    list.textContent = '';
    try {
      const found = await api('/api/find?' + query);
      say('search-message', found.count === 0 ? 'nothing found' :
        found.count + (found.count === 1 ? ' found' : ' found') + (found.count > found.places.length ? ', the first ' + found.places.length + ' shown' : ''));
      found.places.forEach((p, n) => {
        const item = document.createElement('li');
        item.textContent = p.fullName + (p.country ? ' (' + p.country + ')' : '') + (p.placed ? ', tile ' + p.tile.join(',') : ', not placed');
        item.addEventListener('click', () => choose(p, item));
        list.appendChild(item);
        if (n === 0) choose(p, item);
      });
    } catch (err) {
      say('search-message', err.message, true);
    }
  });
  function choose(p, item) {
    for (const other of $('search-results').children) other.classList.remove('chosen');
    item.classList.add('chosen');
    if (!p.placed) return;
    page.place = p;
    map.setView([p.y, p.x], Math.max(map.getZoom(), 4));
    placeMarker.setLatLng([p.y, p.x]).addTo(map);
    $('around-button').disabled = false;
    $('around-button').textContent = 'around ' + p.name;
  }
  $('around-button').addEventListener('click', () => {
    const tiles = parseFloat($('around-radius').value);
    if (!(tiles > 0) || !page.place) return say('region-message', 'give the radius in tiles, above 0', true);
    const region = { circle: { x: page.place.x, y: page.place.y, r: tiles * hostTile } };
    if ($('add-ring').checked && page.rings) {
      api('/api/preview', { region }).then((p) => setRegion({ rings: page.rings.concat(p.rings) }))
        .catch((err) => say('region-message', err.message, true));
    } else {
      setRegion(region);
    }
  });

  // Cuts: started in a child process, followed through server-sent events.
  const cutItems = new Map();
  function showInList(c) {
    let item = cutItems.get(c.id);
    if (!item) {
      item = document.createElement('li');
      cutItems.set(c.id, item);
      $('cut-list').appendChild(item);
    }
    item.textContent = info.out + c.target + ': ' + c.state + (c.state === 'running' ? ' ' + c.figure + '%' : '') +
      (c.state === 'done' && c.cut && c.cut.answers ? ' (' + c.cut.answers.whole + ' whole, ' + c.cut.answers.clipped + ' clipped)' : '');
  }
  async function refreshCuts() {
    const { cuts } = await api('/api/cuts');
    for (const c of cuts) showInList(c);
  }
  function follow(id) {
    const events = new EventSource('/api/cuts/' + id + '/events');
    events.onmessage = (e) => {
      const s = JSON.parse(e.data);
      page.cut = s;
      showInList(s);
      $('progress').value = s.figure;
      say('cut-state', s.state === 'running' ? s.figure + '%, ' + s.stage : s.state, s.state === 'failed');
      if (s.state === 'running') return;
      events.close();
      $('cancel-button').disabled = true;
      $('cut-button').disabled = !page.rings;
      const lines = [];
      if (s.line) lines.push(s.line);
      if (s.cut && s.cut.verified) lines.push('verify: ' + s.cut.verified.problems + ' problems, ' + s.cut.verified.notes + ' notes');
      if (s.cut && s.cut.answers) lines.push('tiles: ' + s.cut.answers.whole + ' whole, ' + s.cut.answers.clipped + ' clipped');
      if (s.messages) lines.push(s.messages.trim());
      $('cut-summary').textContent = lines.filter((l) => l).join('\n');
      $('cut-summary').hidden = false;
      if (s.state === 'done') {
        $('cut-picture').src = '/api/cuts/' + id + '/picture';
        $('cut-picture').hidden = false;
      }
      refreshCuts();
    };
    events.onerror = () => {
      if (page.cut && page.cut.state !== 'running') return;
      say('cut-state', 'lost the server', true);
      events.close();
    };
  }
  $('cut-button').addEventListener('click', async () => {
    if (!page.rings) return;
    $('cut-summary').hidden = true;
    $('cut-picture').hidden = true;
    $('progress').value = 0;
    try {
      const { id } = await api('/api/cuts', {
        region: { rings: page.rings }, target: $('target').value, name: $('visible-name').value,
        threshold: parseInt($('threshold').value, 10), overwrite: $('overwrite').checked,
      });
      page.cut = { id, state: 'running', figure: 0 };
      $('cut-button').disabled = true;
      $('cancel-button').disabled = false;
      say('cut-state', 'started');
      follow(id);
      refreshCuts();
    } catch (err) {
      say('cut-state', err.message, true);
    }
  });
  $('cancel-button').addEventListener('click', async () => {
    if (!page.cut) return;
    try {
      await api('/api/cuts/' + page.cut.id + '/cancel', {});
      say('cut-state', 'cancelling');
    } catch (err) {
      say('cut-state', err.message, true);
    }
  });
  refreshCuts();
  document.body.dataset.ready = 'true';
})().catch((err) => {
  document.body.dataset.ready = 'failed';
  document.body.insertAdjacentHTML('afterbegin', '<p style="color:#b00020">The page could not start: ' +
    String(err.message).replace(/[<&]/g, '') + '</p>');
});
