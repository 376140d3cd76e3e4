/*
 * Holds the station page's document, stylesheet and script as string literals, handed out as views
 * that stay valid for the whole program. The document is an empty frame of named elements; the
 * script fills them from the station's state and builds one tile for each socket, and the
 * stylesheet colours a tile by the class that the script takes from the socket's state. Ids, class
 * names and state words therefore tie the three together, and a name changed in one must be
 * changed in the others.
 */
#include "programs/varnix-gang/station_page_assets.h"

namespace gang {

// The page holds no text of the station's own: every label, port, message
// and name reaches it as JSON and goes into the document as text
// (textContent), never as markup. Its script and style are files of their
// own, so that the page's policy can forbid every inline script.
std::string_view station_page_html() {
  // The script finds its places by id, and a missing one would stop a drawing midway, since
  // setting text on null throws. It is loaded with defer, so the tiles and offline elements exist
  // when it looks them up at its start. The dashes and zeros stand until the first state arrives.
  // The offline banner begins hidden and depends on that attribute: a display rule for it in the
  // stylesheet would override the hiding.
  return R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Станция программирования</title>
<link rel="stylesheet" href="/page.css">
<script src="/page.js" defer></script>
</head>
<body>
<header>
  <div id="job">
    <span class="field"><span class="name">Изделие</span> <span id="product">—</span></span>
    <span class="field"><span class="name">Заказ</span> <span id="work-order">—</span></span>
    <span class="field"><span class="name">Оператор</span> <span id="operator">—</span></span>
    <span class="field"><span class="name">Образ</span> <span id="image">—</span>
      <span id="image-sha" class="sha"></span></span>
  </div>
  <div id="counts">
    <span class="field"><span class="name">Годных</span> <span id="passed">0</span></span>
    <span class="field"><span class="name">Брак</span> <span id="failed">0</span></span>
    <span class="field"><span class="name">С первого раза</span> <span id="yield">—</span></span>
    <span id="status"></span>
  </div>
</header>
<div id="offline" hidden>НЕТ СВЯЗИ СО СТАНЦИЕЙ — повторное подключение…</div>
<main id="tiles"></main>
</body>
</html>
)";
}

// A waiting tile has no rule of its own and keeps the plain grey; running, passed, failed,
// unfinished and off each change it. The columns follow the window's width, none planned narrower
// than 420 px: a main area 1920 px wide has 1888 px inside its padding, which holds four columns
// with 16 px gaps, each 460 px wide.
std::string_view station_page_css() {
  // Each tile carries a transparent 6 px border from the start, so that the running colour does
  // not shift its contents. When a tile is short of height, only cause and action give way: their
  // two-class selectors outrank the rule that forbids the tile's parts to shrink. The verdict's
  // automatic top margin pushes it, and what follows it, to the bottom.
  return R"(* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; background: #1b1d21; color: #f2f2f2;
  font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
body { display: flex; flex-direction: column; }
header { display: flex; flex-wrap: wrap; justify-content: space-between; gap: 8px 32px;
  padding: 14px 24px; background: #2a2d33; font-size: 26px; }
header .name { color: #a8adb7; }
header .field { margin-right: 28px; white-space: nowrap; }
header .sha { font-family: "DejaVu Sans Mono", monospace; color: #c8ccd4; }
#status { color: #ffd866; }
#offline { background: #b8860b; color: #000; font-size: 34px; font-weight: bold;
  text-align: center; padding: 10px; }
main { flex: 1; min-height: 0; display: grid; gap: 16px; padding: 16px;
  grid-template-columns: repeat(auto-fit, minmax(420px, 1fr)); grid-auto-rows: minmax(260px, 1fr); }
.tile { border-radius: 14px; padding: 16px 22px; background: #3a3e46; display: flex;
  flex-direction: column; overflow: hidden; border: 6px solid transparent; min-height: 0; }
.tile .label { font-size: 84px; font-weight: bold; line-height: 1; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
.tile .port { font-size: 20px; color: #c8ccd4; overflow: hidden; text-overflow: ellipsis;
  white-space: nowrap; margin-top: 4px; }
.tile .verdict { font-size: 72px; font-weight: bold; margin-top: auto; line-height: 1.1; }
.tile .phase { font-size: 40px; margin-top: 10px; }
.tile .bar { height: 26px; background: #22252a; border-radius: 8px; margin-top: 10px;
  overflow: hidden; }
.tile .bar > div { height: 100%; width: 0; background: #4f9cff; }
.tile > div { flex-shrink: 0; }
.tile .cause { font-size: 22px; margin-top: 8px; flex-shrink: 1; overflow: hidden;
  display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 2; }
.tile .action { font-size: 26px; font-weight: bold; margin-top: 6px; flex-shrink: 1;
  overflow: hidden; display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 3; }
.tile .counts { font-size: 22px; color: #c8ccd4; margin-top: 8px; }
.tile.running { border-color: #4f9cff; }
.tile.passed { background: #1f7a35; }
.tile.passed .bar > div { background: #9be7ac; }
.tile.failed, .tile.unfinished { background: #a1262b; }
.tile.failed .bar > div, .tile.unfinished .bar > div { background: #ffb3b3; }
.tile.off { opacity: 0.55; }
)";
}

// Tiles are matched to sockets by position and reused, with surplus ones removed from the end. A
// part is created the first time it is asked for, so the order of the calls in drawTile is the
// order on the screen. A port name is cut by whole code points: for a length of 34 it keeps 11 at
// the front and 22 at the end around the ellipsis.
std::string_view station_page_js() {
  // The bar's percentage is rounded down, so 37 of 120 gives 30 and 100 is reached only when done
  // meets total; with no total, a passed board shows a full bar and others an empty one. The
  // first-pass yield is rounded to nearest, 7 of 9 giving 78, and stays a dash before any board
  // has ended. The first fetch may fail silently because the event stream brings the state as
  // well, and each message from it also hides the offline banner.
  return R"('use strict';
// Draws the station from its state, as /state and /events give it. Texts
// from the station go in as text only.
(function () {
  const tiles = document.getElementById('tiles');
  const offline = document.getElementById('offline');

  function text(id, value) {
    document.getElementById(id).textContent = value === undefined || value === null || value === '' ? '—' : String(value);
  }

  function part(tile, cls) {
    let node = tile.querySelector(':scope > .' + cls);
    if (!node) {
      node = document.createElement('div');
      node.className = cls;
      tile.appendChild(node);
    }
    return node;
  }

  // A long port name loses its middle: its end (the adapter's serial
  // number) tells the sockets apart.
  function shortened(name, length) {
    const chars = Array.from(name || '');
    if (chars.length <= length) return name || '';
    const head = Math.floor((length - 1) / 3);
    return chars.slice(0, head).join('') + '…' + chars.slice(chars.length - (length - 1 - head)).join('');
  }

  function verdict(socket) {
    if (socket.verdict) return socket.verdict;
    if (socket.state === 'off') return 'ОТКЛЮЧЕНО';
    return socket.phase_text || '';
  }

  function drawTile(tile, socket) {
    tile.className = 'tile ' + socket.state;
    part(tile, 'label').textContent = socket.label;
    const port = part(tile, 'port');
    port.textContent = shortened(socket.port, 34);
    port.title = socket.port;
    part(tile, 'phase').textContent = socket.state === 'running' ? socket.phase_text : '';
    const bar = part(tile, 'bar');
    let fill = bar.firstChild;
    if (!fill) { fill = document.createElement('div'); bar.appendChild(fill); }
    const percent = socket.total > 0 ? Math.min(100, Math.floor(socket.done * 100 / socket.total)) : (socket.state === 'passed' ? 100 : 0);
    fill.style.width = percent + '%';
    part(tile, 'verdict').textContent = verdict(socket);
    const failed = socket.state === 'failed' || socket.state === 'unfinished';
    part(tile, 'cause').textContent = failed ? (socket.cause || '') : '';
    part(tile, 'action').textContent = failed ? (socket.action || '') : '';
    part(tile, 'counts').textContent = 'годных ' + socket.passed + ' · брак ' + socket.failed;
  }

  function draw(state) {
    const job = state.station || {};
    text('product', job.product);
    text('work-order', job.work_order);
    text('operator', job.operator);
    text('image', job.image);
    document.getElementById('image-sha').textContent = job.image_sha256 ? job.image_sha256.slice(0, 12) : '';
    const totals = state.totals || {};
    text('passed', totals.passed);
    text('failed', totals.failed);
    text('yield', totals.boards > 0 ? Math.round(totals.first_pass * 100 / totals.boards) + ' %' : '');
    document.getElementById('status').textContent = state.status || '';
    const sockets = state.sockets || [];
    while (tiles.children.length > sockets.length) tiles.removeChild(tiles.lastChild);
    sockets.forEach(function (socket, i) {
      let tile = tiles.children[i];
      if (!tile) { tile = document.createElement('section'); tiles.appendChild(tile); }
      drawTile(tile, socket);
    });
  }

  fetch('/state').then(function (r) { return r.json(); }).then(draw).catch(function () {});
  const events = new EventSource('/events');
  events.onmessage = function (e) { offline.hidden = true; draw(JSON.parse(e.data)); };
  events.onopen = function () { offline.hidden = true; };
  // The browser tries the stream again by itself; until then the page says so.
  events.onerror = function () { offline.hidden = false; };
})();
)";
}

}  // namespace gang
