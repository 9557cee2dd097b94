// The explorer: a dropped CSV read by the tool's own reader and computed by
// the library, both compiled to WebAssembly, drawn on a canvas in the tool's
// chart layout. A classic script, not a module: a page opened from a file://
// URL may load scripts but neither import modules nor fetch files.
"use strict";
(() => {
  // The tool's chart (tools/teskorin/chart.cpp): one 1200 x 700 frame.
  const W = 1200, H = 700, LEFT = 92, RIGHT = 1140;
  const PRICE_TOP = 64, PRICE_BOTTOM = 386, WEIGHT_TOP = 404, WEIGHT_BOTTOM = 524;
  const CODE_TOP = 544, CODE_BOTTOM = 634, AXIS_Y = 654, THIN_FROM = 300;
  const RISING = "#1a9850", FALLING = "#d73027", DOJI = "#4d4d4d", BLANK = "#eeeeee";
  const PLOT = RIGHT - LEFT;
  const INITIAL_BARS = 120; // the tool's --last default
  const MIN_BARS = 10;
  const THRESHOLD_NAMES = ["body lower", "body upper", "upper shadow lower", "upper shadow upper",
                           "lower shadow lower", "lower shadow upper"];
  // A module with one SIMD128 instruction: valid only where the engine has SIMD.
  const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                     10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);
  const NO_VALUE_BITS = 0x7f7fc99e;

  const $ = (id) => document.getElementById(id);
  const canvas = $("chart"), ctx = canvas.getContext("2d"), tip = $("tip");
  let stderr = [];
  let data = null; // {name, n, open, high, low, close, code, weight, labels}
  let view = { start: 0, span: INITIAL_BARS };
  const timings = {};

  const simd = WebAssembly.validate(SIMD_PROBE);
  const ready = new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = simd ? "teskorin-explorer-simd.js" : "teskorin-explorer.js";
    script.onload = () =>
      TeskorinExplorerModule({ print: (l) => stderr.push(l), printErr: (l) => stderr.push(l) })
        .then((m) => {
          m.FS.mkdir("/input");
          m.FS.chdir("/input");
          resolve(m);
        }, reject);
    script.onerror = () => reject(new Error(`cannot load ${script.src}: run js/scripts/build.sh first`));
    document.head.appendChild(script);
  });

  function status(text, error) {
    $("status").textContent = text;
    $("status").className = error ? "error" : "";
  }

  // The column `which` of the loaded file, copied out of the module's memory.
  function column(m, which, n) {
    const at = m._teskorin_explorer_column(which) >>> 2;
    const values = m.HEAPF32.slice(at, at + n);
    if (which >= 4) {
      const bits = new Uint32Array(values.buffer);
      for (let k = 0; k < n; k++) if (bits[k] === NO_VALUE_BITS) values[k] = NaN;
    }
    return values;
  }

  // Reads `bytes` as the file `name`, as the tool reads it, and charts it.
  async function openFile(name, bytes) {
    const started = performance.now();
    const m = await ready;
    stderr = [];
    $("warnings").textContent = "";
    tip.style.display = "none";
    delete tip.dataset.bar;
    // The file's own name, as the tool names it in its messages.
    const file = name && name !== "." && name !== ".." ? name.replace(/\//g, "_") : "input.csv";
    m.FS.writeFile(file, bytes);
    const encoded = new TextEncoder().encode(file + "\0");
    const path = m._malloc(encoded.length) >>> 0;
    m.HEAPU8.set(encoded, path);
    const n = m._teskorin_explorer_read(path);
    m._free(path);
    m.FS.unlink(file);
    const warnings = stderr.filter((l) => l.startsWith("teskorin: warning:"));
    $("warnings").textContent = warnings.join("\n");
    if (n < 0) {
      data = null;
      $("all").disabled = true;
      draw();
      status(stderr.filter((l) => !warnings.includes(l)).join("\n"), true);
      return { ok: false, message: $("status").textContent };
    }
    const labelsAt = m._teskorin_explorer_labels() >>> 0; // past 2 GiB, a negative number
    const labelText = new TextDecoder().decode(m.HEAPU8.subarray(labelsAt, labelsAt + m._teskorin_explorer_labels_size()));
    const labels = labelText.split("\n");
    labels.pop();
    data = { name: file, n, open: column(m, 0, n), high: column(m, 1, n), low: column(m, 2, n),
             close: column(m, 3, n), code: column(m, 4, n), weight: column(m, 5, n), labels };
    timings.computed = performance.now() - started;
    view = { start: Math.max(0, n - INITIAL_BARS), span: Math.max(MIN_BARS, Math.min(INITIAL_BARS, n)) };
    $("all").disabled = false;
    draw();
    timings.firstChart = performance.now() - started;
    status(`${file}: ${n.toLocaleString("en")} bars, read, computed and drawn in ${timings.firstChart.toFixed(0)} ms ` +
           `(${simd ? "SIMD128" : "portable"} WebAssembly)`);
    return { ok: true, bars: n };
  }

  function colourOf(k) {
    return data.close[k] > data.open[k] ? RISING : data.close[k] < data.open[k] ? FALLING : DOJI;
  }
  const finite = Number.isFinite;
  const yWeight = (w) => (WEIGHT_TOP + WEIGHT_BOTTOM) / 2 - (w / 128) * (WEIGHT_BOTTOM - WEIGHT_TOP) / 2;
  const yCode = (c) => CODE_BOTTOM - 4 - (c / 127) * (CODE_BOTTOM - CODE_TOP - 8);

  function niceTicks(lo, hi, count) {
    const raw = (hi - lo) / count, power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= raw) || raw;
    const ticks = [];
    for (let t = Math.ceil(lo / step) * step; t <= hi && ticks.length < 25; t += step) ticks.push(t);
    const digits = Math.max(0, Math.min(20, -Math.floor(Math.log10(step)) + 1));
    return ticks.map((t) => ({ y: t, label: Math.abs(t) >= 1e6 || (t !== 0 && Math.abs(t) < 1e-4) ? t.toPrecision(4) : t.toFixed(digits) }));
  }

  // The visible bars: [first, last), each x from its bar index.
  function visible() {
    const first = Math.max(0, Math.floor(view.start));
    const last = Math.min(data.n, Math.ceil(view.start + view.span));
    const slot = PLOT / view.span;
    const x = (k) => LEFT + (k - view.start + 0.5) * slot;
    return { first, last, slot, x };
  }

  function frame() {
    const scale = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(W * scale)) {
      canvas.width = Math.round(W * scale);
      canvas.height = Math.round(H * scale);
    }
    ctx.setTransform(canvas.width / W, 0, 0, canvas.height / H, 0, 0);
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, W, H);
    ctx.font = "12px sans-serif";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = "#222";
    ctx.font = "bold 16px sans-serif";
    ctx.fillText(data ? `${data.name}: bars ${Math.floor(view.start) + 1} to ${Math.min(data.n, Math.ceil(view.start + view.span))} of ${data.n}` : "Teskorin explorer", LEFT, 24);
    ctx.font = "12px sans-serif";
    let lx = LEFT;
    for (const [label, colour] of [["white (rising)", RISING], ["black (falling)", FALLING], ["doji", DOJI]]) {
      ctx.fillStyle = colour;
      ctx.fillRect(lx, 37, 11, 11);
      ctx.fillStyle = "#222";
      ctx.fillText(label, lx + 15, 47);
      lx += 15 + ctx.measureText(label).width + 18;
    }
    ctx.fillStyle = "#555";
    ctx.fillText("CandleWeight: bars from zero; CandleCode: a marker at its value; hover a candle for its values", lx, 47);
    ctx.strokeStyle = "#cccccc";
    ctx.lineWidth = 1;
    for (const [top, bottom] of [[PRICE_TOP, PRICE_BOTTOM], [WEIGHT_TOP, WEIGHT_BOTTOM], [CODE_TOP, CODE_BOTTOM]])
      ctx.strokeRect(LEFT + 0.5, top + 0.5, PLOT, bottom - top);
    ctx.fillStyle = "#444";
    for (const [name, top, bottom] of [["price", PRICE_TOP, PRICE_BOTTOM], ["weight", WEIGHT_TOP, WEIGHT_BOTTOM], ["code", CODE_TOP, CODE_BOTTOM]]) {
      ctx.save();
      ctx.translate(16, (top + bottom) / 2);
      ctx.rotate(-Math.PI / 2);
      ctx.textAlign = "center";
      ctx.fillText(name, 0, 0);
      ctx.restore();
    }
    ctx.textAlign = "right";
    for (const w of [-124, 0, 124]) {
      hline(yWeight(w), w === 0 ? "#999999" : "#eeeeee");
      ctx.fillStyle = "#444";
      ctx.fillText(String(w), LEFT - 6, yWeight(w) + 4);
    }
    for (const c of [0, 64, 127]) {
      hline(yCode(c), "#eeeeee");
      ctx.fillStyle = "#444";
      ctx.fillText(String(c), LEFT - 6, yCode(c) + 4);
    }
    ctx.textAlign = "left";
  }

  function hline(y, colour) {
    ctx.strokeStyle = colour;
    ctx.beginPath();
    ctx.moveTo(LEFT, Math.round(y) + 0.5);
    ctx.lineTo(RIGHT, Math.round(y) + 0.5);
    ctx.stroke();
  }

  function vline(x, y0, y1, colour, width) {
    ctx.strokeStyle = colour;
    ctx.lineWidth = width;
    ctx.beginPath();
    ctx.moveTo(x, y0);
    ctx.lineTo(x, y1);
    ctx.stroke();
  }

  function draw() {
    frame();
    if (!data || data.n === 0) return;
    const { first, last, slot, x } = visible();
    let lo = Infinity, hi = -Infinity;
    for (let k = first; k < last; k++) {
      const l = data.low[k], h = data.high[k];
      if (finite(l) && finite(h) && finite(data.open[k]) && finite(data.close[k])) {
        if (l < lo) lo = l;
        if (h > hi) hi = h;
      }
    }
    if (!(lo <= hi)) (lo = 0), (hi = 1);
    if (lo === hi) {
      const half = Math.max(1, Math.abs(lo) / 100);
      lo -= half;
      hi += half;
    }
    const pad = (hi - lo) * 0.04;
    lo -= pad;
    hi += pad;
    const yPrice = (p) => PRICE_BOTTOM - ((p - lo) / (hi - lo)) * (PRICE_BOTTOM - PRICE_TOP);
    ctx.textAlign = "right";
    for (const t of niceTicks(lo, hi, 6)) {
      hline(yPrice(t.y), "#eeeeee");
      ctx.fillStyle = "#444";
      ctx.fillText(t.label, LEFT - 6, yPrice(t.y) + 4);
    }
    ctx.textAlign = "left";
    timeAxis(first, last, slot, x);
    ctx.save();
    ctx.beginPath();
    ctx.rect(LEFT, 0, PLOT, H);
    ctx.clip();
    if (slot >= 1) drawBars(first, last, slot, x, yPrice);
    else drawColumns(first, last, yPrice);
    ctx.restore();
  }

  // One bar at a time: candles (lines from THIN_FROM bars on), weights, codes.
  function drawBars(first, last, slot, x, yPrice) {
    const body = Math.max(1, slot * 0.62), thin = view.span >= THIN_FROM, r = Math.min(3, Math.max(0.8, slot * 0.35));
    ctx.fillStyle = BLANK;
    for (let k = first; k < last; k++)
      if (!finite(data.weight[k])) {
        ctx.fillRect(x(k) - slot / 2, WEIGHT_TOP, slot, WEIGHT_BOTTOM - WEIGHT_TOP);
        ctx.fillRect(x(k) - slot / 2, CODE_TOP, slot, CODE_BOTTOM - CODE_TOP);
      }
    const yZero = yWeight(0);
    for (let k = first; k < last; k++) {
      const o = data.open[k], h = data.high[k], l = data.low[k], c = data.close[k];
      const colour = colourOf(k);
      if (finite(o) && finite(h) && finite(l) && finite(c)) {
        vline(x(k), yPrice(h), yPrice(l), colour, 1);
        if (!thin) {
          ctx.fillStyle = colour;
          const top = yPrice(Math.max(o, c)), bottom = yPrice(Math.min(o, c));
          if (o === c) ctx.fillRect(x(k) - body / 2, top - 0.75, body, 1.5);
          else ctx.fillRect(x(k) - body / 2, top, body, Math.max(1, bottom - top));
        }
      }
      ctx.fillStyle = colour;
      if (finite(data.weight[k])) {
        const y = yWeight(data.weight[k]);
        ctx.fillRect(x(k) - body / 2, Math.min(y, yZero), body, Math.abs(y - yZero));
      }
      if (finite(data.code[k])) {
        ctx.beginPath();
        ctx.arc(x(k), yCode(data.code[k]), r, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
  }

  // More bars than pixels: per pixel column the range of prices, weights
  // and codes its bars span, coloured as its last bar.
  function drawColumns(first, last, yPrice) {
    const perPixel = view.span / PLOT, yZero = yWeight(0);
    for (let px = 0; px < PLOT; px++) {
      const b0 = Math.max(first, Math.floor(view.start + px * perPixel));
      const b1 = Math.min(last, Math.max(b0 + 1, Math.floor(view.start + (px + 1) * perPixel)));
      if (b0 >= b1) continue;
      let lo = Infinity, hi = -Infinity, wLo = Infinity, wHi = -Infinity, cLo = Infinity, cHi = -Infinity;
      for (let k = b0; k < b1; k++) {
        const l = data.low[k], h = data.high[k], w = data.weight[k], c = data.code[k];
        if (finite(l) && finite(h) && finite(data.open[k]) && finite(data.close[k])) {
          if (l < lo) lo = l;
          if (h > hi) hi = h;
        }
        if (w < wLo) wLo = w;
        if (w > wHi) wHi = w;
        if (c < cLo) cLo = c;
        if (c > cHi) cHi = c;
      }
      const x = LEFT + px + 0.5, colour = colourOf(b1 - 1);
      if (!(wLo <= wHi)) {
        ctx.fillStyle = BLANK;
        ctx.fillRect(x - 0.5, WEIGHT_TOP, 1, WEIGHT_BOTTOM - WEIGHT_TOP);
        ctx.fillRect(x - 0.5, CODE_TOP, 1, CODE_BOTTOM - CODE_TOP);
      } else {
        vline(x, Math.min(yZero, yWeight(wHi)), Math.max(yZero, yWeight(wLo)), colour, 1);
        vline(x, yCode(cHi) - 1, yCode(cLo) + 1, colour, 1);
      }
      if (lo <= hi) vline(x, yPrice(hi), yPrice(lo) + 0.5, colour, 1);
    }
  }

  function timeAxis(first, last, slot, x) {
    if (last <= first) return;
    const sample = data.labels[first] || "";
    const width = Math.min(20, Math.max(4, sample.length)) * 7.2 + 14;
    const every = Math.max(1, Math.ceil(width / slot));
    const start = Math.ceil(first / every) * every;
    ctx.textAlign = "center";
    for (let k = start; k < last; k += every) {
      const px = x(k);
      if (px - width / 2 < 0 || px + width / 2 > W) continue;
      vline(Math.round(px) + 0.5, PRICE_TOP, CODE_BOTTOM, "#f0f0f0", 1);
      vline(Math.round(px) + 0.5, CODE_BOTTOM, CODE_BOTTOM + 5, "#888", 1);
      ctx.fillStyle = "#444";
      ctx.fillText((data.labels[k] || String(k)).slice(0, 20), px, AXIS_Y);
    }
    ctx.textAlign = "left";
  }

  // The bar under a point of the canvas (in its 1200 x 700 frame), or -1.
  function barAt(fx) {
    if (!data || fx < LEFT || fx >= RIGHT) return -1;
    const k = Math.floor(view.start + ((fx - LEFT) / PLOT) * view.span);
    return k >= 0 && k < data.n ? k : -1;
  }

  function frameX(event) {
    const rect = canvas.getBoundingClientRect();
    return { fx: ((event.clientX - rect.left) / rect.width) * W, fy: ((event.clientY - rect.top) / rect.height) * H, rect };
  }

  async function describeBar(k) {
    const m = await ready;
    const six = m._malloc(24) >>> 0;
    m._teskorin_explorer_thresholds(k, six);
    const thresholds = Array.from(m.HEAPF32.subarray(six >>> 2, (six >>> 2) + 6), (v) =>
      new Uint32Array(Float32Array.of(v).buffer)[0] === NO_VALUE_BITS ? NaN : v);
    m._free(six);
    const classes = TeskorinDecode.decode(finite(data.code[k]) ? data.code[k] : NaN);
    return { bar: k, label: data.labels[k], open: data.open[k], high: data.high[k], low: data.low[k], close: data.close[k],
             code: data.code[k], weight: data.weight[k], classes, thresholds };
  }

  // The shortest decimal that reads back as the same float, as a host
  // would print it (47.38, not 47.380001068115234).
  function single(v) {
    if (!finite(v)) return Number.isNaN(v) ? "none" : String(v);
    for (let digits = 1; digits < 9; digits++) {
      const text = String(Number(v.toPrecision(digits)));
      if (Math.fround(Number(text)) === v) return text;
    }
    return String(Number(v.toPrecision(9)));
  }

  function cell(name, value) {
    const row = document.createElement("tr");
    for (const text of [name, value]) {
      const td = document.createElement("td");
      td.textContent = text;
      row.appendChild(td);
    }
    return row;
  }

  let hoverSerial = 0;
  async function hover(event) {
    const { fx, rect } = frameX(event);
    const k = barAt(fx);
    if (k < 0 || dragging) {
      tip.style.display = "none";
      return;
    }
    const serial = ++hoverSerial;
    const d = await describeBar(k);
    if (serial !== hoverSerial) return;
    const table = document.createElement("table");
    table.appendChild(cell("bar", `${k + 1}${d.label ? "  " + d.label : ""}`));
    table.appendChild(cell("open / high / low / close", [d.open, d.high, d.low, d.close].map(single).join(" / ")));
    if (d.classes) {
      table.appendChild(cell("CandleCode", `${d.code} (${d.classes.label})`));
      table.appendChild(cell("direction", d.classes.direction));
      table.appendChild(cell("body", d.classes.body));
      table.appendChild(cell("upper shadow", d.classes.upperShadow));
      table.appendChild(cell("lower shadow", d.classes.lowerShadow));
      table.appendChild(cell("CandleWeight", String(d.weight)));
    } else {
      table.appendChild(cell("CandleCode", k < 55 ? "no value (the first 55 bars)" : "no value (a missing price in the bar's 55-bar window)"));
    }
    d.thresholds.forEach((v, t) => table.appendChild(cell(THRESHOLD_NAMES[t], single(v))));
    tip.replaceChildren(table);
    tip.dataset.bar = String(k);
    tip.style.display = "block";
    const main = tip.parentElement.getBoundingClientRect();
    const left = event.clientX - main.left + 16;
    tip.style.left = `${Math.min(left, rect.right - main.left - tip.offsetWidth - 4)}px`;
    tip.style.top = `${event.clientY - main.top + 16}px`;
  }

  // Panning and zooming, the bar under the pointer staying put.
  function zoom(factor, fx) {
    if (!data) return;
    const at = view.start + ((fx - LEFT) / PLOT) * view.span;
    const span = Math.min(Math.max(data.n, MIN_BARS), Math.max(MIN_BARS, view.span * factor));
    view = clampView(at - ((fx - LEFT) / PLOT) * span, span);
    draw();
  }
  function clampView(start, span) {
    return { start: Math.max(Math.min(start, data.n - span), Math.min(0, data.n - span)), span };
  }
  function pan(bars) {
    if (!data) return;
    view = clampView(view.start + bars, view.span);
    draw();
  }

  let dragging = null;
  canvas.addEventListener("pointerdown", (e) => {
    dragging = { x: e.clientX, start: view.start };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener("pointermove", (e) => {
    if (dragging && data) {
      const { rect } = frameX(e);
      view = clampView(dragging.start - ((e.clientX - dragging.x) / rect.width) * W / PLOT * view.span, view.span);
      draw();
    } else hover(e);
  });
  canvas.addEventListener("pointerup", () => (dragging = null));
  canvas.addEventListener("pointerleave", () => (tip.style.display = "none"));
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    zoom(Math.exp(e.deltaY * 0.0015), frameX(e).fx);
  }, { passive: false });
  document.addEventListener("keydown", (e) => {
    if (!data) return;
    if (e.key === "+" || e.key === "=") zoom(0.8, (LEFT + RIGHT) / 2);
    else if (e.key === "-") zoom(1.25, (LEFT + RIGHT) / 2);
    else if (e.key === "ArrowLeft") pan(-view.span / 10);
    else if (e.key === "ArrowRight") pan(view.span / 10);
  });
  $("all").addEventListener("click", () => {
    view = { start: 0, span: Math.max(MIN_BARS, data.n) };
    draw();
  });

  async function openDropped(file) {
    status(`reading ${file.name}…`);
    return openFile(file.name, new Uint8Array(await file.arrayBuffer()));
  }
  $("file").addEventListener("change", (e) => e.target.files[0] && openDropped(e.target.files[0]));
  $("sample").addEventListener("click", () => openFile(window.TESKORIN_SAMPLE.name, new TextEncoder().encode(window.TESKORIN_SAMPLE.text)));
  document.addEventListener("dragover", (e) => {
    e.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", (e) => {
    if (!e.relatedTarget) document.body.classList.remove("dragging");
  });
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    document.body.classList.remove("dragging");
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) window.teskorinExplorer.lastOpen = openDropped(file);
  });
  window.addEventListener("resize", () => data && draw());
  frame();

  // For scripts and tests: the loaded bars and where each is drawn.
  window.teskorinExplorer = {
    ready,
    simd,
    timings,
    openFile,
    describeBar,
    get data() { return data; },
    get view() { return { ...view }; },
    setView(start, span) {
      view = clampView(start, Math.max(MIN_BARS, span));
      draw();
    },
    // The client coordinates of bar k's centre, in the price pane.
    pointOfBar(k) {
      const rect = canvas.getBoundingClientRect();
      const fx = LEFT + ((k + 0.5 - view.start) / view.span) * PLOT;
      return { x: rect.left + (fx / W) * rect.width, y: rect.top + ((PRICE_TOP + PRICE_BOTTOM) / 2 / H) * rect.height };
    },
  };
})();
