// The explorer page in the system's Chromium, opened from a file:// URL:
// the sample dropped on it gives the golden codes bit for bit, hovering a
// bar shows its decoded classes and thresholds, a file out of order is
// refused with the tool's own message, and a million bars chart. Screenshots
// go to TESKORIN_SCREENSHOTS (default build/js-browser); TESKORIN_TOOL, the
// native tool, gives the messages to match.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";
import { load } from "../../src/index.js";
import { fromRepo, readBars, readGolden, sameBits } from "../helpers.mjs";

const shots = process.env.TESKORIN_SCREENSHOTS ?? fileURLToPath(fromRepo("build/js-browser"));
mkdirSync(shots, { recursive: true });
const page_url = new URL("../../explorer/index.html", import.meta.url).href;
const sample = readFileSync(fromRepo("examples/daily-bars.csv"), "utf8");
let browser, page;

before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.setViewport({ width: 1260, height: 900 });
  await page.goto(page_url);
  await page.evaluate(() => window.teskorinExplorer.ready.then(() => true));
  assert.deepEqual(problems, []);
});
after(() => browser?.close());

// Drops `text` on the page as the file `name`, as a person's drop does.
async function drop(name, text) {
  return page.evaluate(async (name, text) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], name, { type: "text/csv" }));
    document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    return window.teskorinExplorer.lastOpen;
  }, name, text);
}

const pageColumn = (which) =>
  page.evaluate((which) => Array.from(new Uint32Array(Float32Array.from(window.teskorinExplorer.data[which]).buffer)), which);
const floatsOf = (bits) => new Float32Array(Uint32Array.from(bits).buffer);

test("the sample dropped on the page: its codes and weights are the golden file's, bit for bit", async () => {
  const opened = await drop("daily-bars.csv", sample);
  assert.deepEqual(opened, { ok: true, bars: 5550 });
  const golden = readGolden("tests/golden/daily-bars.csv");
  sameBits(assert, floatsOf(await pageColumn("code")), golden.code, "page codes");
  sameBits(assert, floatsOf(await pageColumn("weight")), golden.weight, "page weights");
  assert.equal(await page.evaluate(() => window.teskorinExplorer.simd), true);
  const first = await page.evaluate(() => window.teskorinExplorer.timings.firstChart);
  console.log(`# explorer, time to first chart of the sample, the page's first file: ${first.toFixed(0)} ms`);
  await page.screenshot({ path: join(shots, "explorer-sample.png") });
});

test("hovering a bar shows its decoded classes and its six thresholds", async () => {
  await drop("daily-bars.csv", sample);
  const teskorin = await load();
  const bars = readBars("examples/daily-bars.csv");
  const { code, weight } = teskorin.candles(bars);
  const thresholds = teskorin.thresholds(bars);
  for (const bar of [5549, 5500, 5440]) {
    const point = await page.evaluate((k) => window.teskorinExplorer.pointOfBar(k), bar);
    await page.mouse.move(point.x, point.y);
    await page.waitForFunction((k) => document.getElementById("tip").dataset.bar === String(k), {}, bar);
    const rows = await page.$$eval("#tip tr", (trs) => Object.fromEntries(trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent])));
    const classes = teskorin.decode(code[bar]);
    assert.equal(rows.CandleCode, `${code[bar]} (${classes.label})`);
    assert.equal(rows.direction, classes.direction);
    assert.equal(rows.body, classes.body);
    assert.equal(rows["upper shadow"], classes.upperShadow);
    assert.equal(rows["lower shadow"], classes.lowerShadow);
    assert.equal(rows.CandleWeight, String(weight[bar]));
    assert.match(rows.bar, new RegExp(`^${bar + 1}  \\d{4}-\\d{2}-\\d{2}$`));
    const names = ["body lower", "body upper", "upper shadow lower", "upper shadow upper", "lower shadow lower", "lower shadow upper"];
    const keys = ["bodyLower", "bodyUpper", "upperShadowLower", "upperShadowUpper", "lowerShadowLower", "lowerShadowUpper"];
    // Each shown as the shortest decimal that reads back as the same float.
    names.forEach((name, t) => {
      const shown = rows[name], value = thresholds[keys[t]][bar];
      assert.equal(Math.fround(Number(shown)), value, `${name} of bar ${bar}: ${shown}`);
      assert.ok(shown.replace(/^0\.|e.*$|\./g, "").length <= 9, shown);
    });
    assert.equal(rows["open / high / low / close"], ["open", "high", "low", "close"].map((p) => lines[bar + 1].split(",")[["date", "open", "high", "low", "close"].indexOf(p)]).map((t) => String(Number(t))).join(" / "));
  }
  await page.screenshot({ path: join(shots, "explorer-hover.png") });
  // A bar of the warm-up has no value, and says why.
  await page.evaluate(() => window.teskorinExplorer.setView(0, 120));
  const point = await page.evaluate(() => window.teskorinExplorer.pointOfBar(10));
  await page.mouse.move(point.x, point.y);
  await page.waitForFunction(() => document.getElementById("tip").dataset.bar === "10");
  assert.match(await page.$eval("#tip", (t) => t.textContent), /no value \(the first 55 bars\)/);
});

test("wheel zooms about the bar under the pointer, dragging and the arrow keys pan, the button shows all", async () => {
  await drop("daily-bars.csv", sample);
  const view = () => page.evaluate(() => window.teskorinExplorer.view);
  const at = (k) => page.evaluate((k) => window.teskorinExplorer.pointOfBar(k), k);
  assert.deepEqual(await view(), { start: 5430, span: 120 });
  const before = await at(5480);
  await page.mouse.move(before.x, before.y);
  await page.mouse.wheel({ deltaY: -400 });
  await page.waitForFunction(() => window.teskorinExplorer.view.span < 120);
  const after = await at(5480);
  assert.ok(Math.abs(after.x - before.x) < 1, `bar 5480 moved from ${before.x} to ${after.x}`);
  const zoomed = await view();
  await page.mouse.down();
  await page.mouse.move(before.x + 200, before.y, { steps: 5 });
  await page.mouse.up();
  const dragged = await view();
  assert.ok(dragged.start < zoomed.start - 5 && dragged.span === zoomed.span, JSON.stringify({ zoomed, dragged }));
  await page.keyboard.press("ArrowLeft");
  assert.ok((await view()).start < dragged.start);
  await page.click("#all");
  assert.deepEqual(await view(), { start: 0, span: 5550 });
  await page.mouse.move(5, 5);
  await page.screenshot({ path: join(shots, "explorer-whole-sample.png") });
});

// Files the tool refuses, and the tool's messages for them.
const lines = sample.trimEnd().split("\n");
const refused = {
  "daily-bars-reversed.csv": [lines[0], ...lines.slice(1).reverse()].join("\n") + "\n",
  "repeated-day.csv": [lines[0], lines[1], lines[2], lines[2], lines[3]].join("\n") + "\n",
  "huge-price.csv": "Date,Open,High,Low,Close\n2024-01-02,1,2,0.5,1e39\n",
  "missing-close.csv": "Date,Open,High,Low\n2024-01-02,1,2,0.5\n",
  "bad-number.csv": "Date,Open,High,Low,Close\n2024-01-02,1,2,zero,1\n",
};

function toolMessage(name, text) {
  const tool = process.env.TESKORIN_TOOL;
  if (!tool) return null;
  const dir = join(shots, "refused");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), text);
  try {
    execFileSync(tool, [name], { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  } catch (e) {
    return e.stderr.toString().trimEnd();
  }
  assert.fail(`the tool read ${name}`);
}

test("files out of order or malformed are refused with the tool's message, nothing charted", async () => {
  for (const [name, text] of Object.entries(refused)) {
    const opened = await drop(name, text);
    assert.equal(opened.ok, false, name);
    assert.equal(await page.evaluate(() => window.teskorinExplorer.data), null);
    const expected = toolMessage(name, text);
    if (expected !== null) assert.equal(opened.message, expected, name);
    else assert.match(opened.message, new RegExp(`^teskorin: ${name.replace(".", "\\.")}:\\d+:\\d+: `));
  }
  assert.match((await drop("daily-bars-reversed.csv", refused["daily-bars-reversed.csv"])).message,
    /^teskorin: daily-bars-reversed\.csv:3:1: .*oldest first/);
  await page.screenshot({ path: join(shots, "explorer-refused.png") });
});

test("a million bars: charted, panned and zoomed; the time to first chart reported", async () => {
  const n = 1000000, rows = ["Datetime,Open,High,Low,Close"];
  let price = 100, seed = 12345;
  const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const start = Date.UTC(2020, 0, 1) / 1000;
  for (let k = 0; k < n; k++) {
    const open = price, close = Math.max(1, open + (next() - 0.5));
    const high = Math.max(open, close) + next() * 0.3, low = Math.min(open, close) - next() * 0.3;
    rows.push(`${start + 60 * k},${open.toFixed(2)},${high.toFixed(2)},${low.toFixed(2)},${close.toFixed(2)}`);
    price = close;
  }
  const text = rows.join("\n") + "\n";
  const opened = await drop("million.csv", text);
  assert.deepEqual(opened, { ok: true, bars: n });
  const first = await page.evaluate(() => ({ ...window.teskorinExplorer.timings }));
  // Zoomed out to the whole file: a min/max per pixel column.
  const whole = await page.evaluate(() => {
    const t0 = performance.now();
    window.teskorinExplorer.setView(0, 1000000);
    return performance.now() - t0;
  });
  await page.screenshot({ path: join(shots, "explorer-million.png") });
  const point = await page.evaluate(() => window.teskorinExplorer.pointOfBar(777777));
  await page.mouse.move(point.x, point.y);
  await page.waitForFunction(() => document.getElementById("tip").style.display === "block");
  const sampleFirst = await (async () => {
    await drop("daily-bars.csv", sample);
    return page.evaluate(() => window.teskorinExplorer.timings.firstChart);
  })();
  console.log(`# explorer, time to first chart: sample ${sampleFirst.toFixed(0)} ms; ` +
    `1,000,000 bars (${(text.length / 1e6).toFixed(0)} MB) ${first.firstChart.toFixed(0)} ms ` +
    `(read and computed ${first.computed.toFixed(0)} ms); whole file redrawn ${whole.toFixed(0)} ms`);
});

// js/ over HTTP, as any static server gives it: the right types, nothing else.
async function serve() {
  const root = fileURLToPath(new URL("../../", import.meta.url));
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".csv": "text/csv" };
  const server = createServer((request, response) => {
    const path = normalize(join(root, decodeURIComponent(new URL(request.url, "http://x").pathname)));
    if (!path.startsWith(root)) return response.writeHead(403).end();
    try {
      const body = readFileSync(path);
      response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

test("over HTTP: the page's sample button, and the package imported as an ES module fetching its .wasm", async () => {
  const { server, base } = await serve();
  try {
    const web = await browser.newPage();
    await web.goto(base + "explorer/index.html");
    await web.evaluate(() => window.teskorinExplorer.ready.then(() => true));
    await web.click("#sample");
    await web.waitForFunction(() => window.teskorinExplorer.data !== null);
    const golden = readGolden("tests/golden/daily-bars.csv");
    const codes = await web.evaluate(() => Array.from(new Uint32Array(Float32Array.from(window.teskorinExplorer.data.code).buffer)));
    sameBits(assert, floatsOf(codes), golden.code, "codes of the sample opened by its button");

    // The package in a page of its own: its loader fetches the .wasm by URL.
    const bars = readBars("examples/daily-bars.csv");
    const plain = Object.fromEntries(Object.entries(bars).map(([k, v]) => [k, Array.from(v)]));
    const result = await web.evaluate(async (base, bars) => {
      const { load } = await import(base + "src/index.js");
      const out = {};
      for (const simd of [true, false]) {
        const teskorin = await load({ simd });
        const { code, weight } = teskorin.candles(bars);
        out[teskorin.path] = [Array.from(new Uint32Array(code.buffer)), Array.from(new Uint32Array(weight.buffer))];
      }
      return out;
    }, base, plain);
    assert.deepEqual(Object.keys(result).sort(), ["portable", "simd128"]);
    for (const [path, [code, weight]] of Object.entries(result)) {
      sameBits(assert, floatsOf(code), golden.code, `codes of the package in Chromium, ${path}`);
      sameBits(assert, floatsOf(weight), golden.weight, `weights of the package in Chromium, ${path}`);
    }
    await web.close();
  } finally {
    server.close();
  }
});
