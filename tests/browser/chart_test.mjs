// The tool's charts in a real browser: the system's Chromium, driven by
// puppeteer-core, loads charts of the sample, of 60 bars, of intraday bars
// and of hostile labels, and checks from the rendered page that no two text
// labels overlap, every candle lies inside the plot area, and each tooltip
// names its bar. Saves a screenshot of each.
//
//   node chart_test.mjs TOOL SAMPLE.csv OUT_DIR
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";

const [tool, sample, outDir] = process.argv.slice(2).map((p) => resolve(p));
mkdirSync(outDir, { recursive: true });
let passed = 0, failed = 0;
const check = (ok, what) => {
  if (ok) passed++;
  else { failed++; console.log(`FAILED: ${what}`); }
};

// The example series' prices (open, high, low and close, in that order),
// one line a bar.
const example = readFileSync(new URL("../data/example-series.csv", import.meta.url), "utf8")
  .trim().split("\n").slice(1);
// The first n bars of the example series, each row's leading fields from `stamp`.
function bars(n, header, stamp) {
  if (example.length < n) throw new Error(`the example series holds ${example.length} bars, not ${n}`);
  return [header, ...example.slice(0, n).map((prices, k) => `${stamp(k)},${prices}`)].join("\n") + "\n";
}
const pad = (v) => String(v).padStart(2, "0");
const day = (k) => new Date(Date.UTC(2024, 0, 1 + k)).toISOString().slice(0, 10);
const hostile = [Buffer.from([0x32, 0x30, 0xe9, 0x74, 0xe9]), Buffer.from("<&>\"'"),
                 Buffer.from("ctl\x07\x01"), Buffer.from("x".repeat(300))];
const cases = [
  { name: "sample", csv: null },
  { name: "sixty-bars", csv: bars(60, "Date,Open,High,Low,Close", day) },
  { name: "intraday", csv: bars(200, "Date,Time,Open,High,Low,Close",
      (k) => `${day(3 + Math.floor(k / 78))},${pad(9 + Math.floor((30 + (k % 78) * 5) / 60))}:${pad((30 + (k % 78) * 5) % 60)}`) },
  { name: "hostile-labels", csv: Buffer.concat([Buffer.from("Date,Open,High,Low,Close\n"),
      ...Array.from({ length: 90 }, (_, k) => Buffer.concat([hostile[k % 4], Buffer.from(`,1,2,0.5,1.${k % 9}\n`)]))]) },
];

const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  for (const c of cases) {
    const source = c.csv === null ? sample : join(outDir, `${c.name}.csv`);
    if (c.csv !== null) writeFileSync(source, c.csv);
    const svg = join(outDir, `${c.name}.svg`);
    // Hostile labels are no times: the tool orders bars by them unless told not to.
    const order = c.name === "hostile-labels" ? ["--no-order-check"] : [];
    execFileSync(tool, [source, "-o", join(outDir, `${c.name}.out.csv`), "--chart", svg, "--last", "120", ...order]);
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 700 });
    await page.goto("file://" + svg);
    const facts = await page.evaluate(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
      const texts = [...document.querySelectorAll("text")].map((t) => ({ text: t.textContent, ...box(t) }))
        .filter((t) => t.w > 0 && t.h > 0);
      const plot = box(document.querySelector("rect.pane"));
      const candles = [...document.querySelectorAll("g.candle")].map((g) => ({
        title: g.querySelector("title")?.textContent ?? "", ...box(g) }));
      return { texts, plot, candles, parseError: !!document.querySelector("parsererror") };
    });
    check(!facts.parseError, `${c.name}: the SVG parses`);
    let overlaps = 0;
    for (let i = 0; i < facts.texts.length; i++)
      for (let j = i + 1; j < facts.texts.length; j++) {
        const a = facts.texts[i], b = facts.texts[j];
        const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
        const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
        if (w > 0.5 && h > 0.5) {
          overlaps++;
          if (overlaps <= 3) console.log(`  ${c.name}: "${a.text}" overlaps "${b.text}"`);
        }
      }
    check(overlaps === 0, `${c.name}: no two text labels overlap (${overlaps} overlaps)`);
    const outside = facts.candles.filter((k) => k.x < facts.plot.x - 0.5 || k.y < facts.plot.y - 0.5 ||
      k.x + k.w > facts.plot.x + facts.plot.w + 0.5 || k.y + k.h > facts.plot.y + facts.plot.h + 0.5);
    check(facts.candles.length > 0 && outside.length === 0, `${c.name}: every candle inside the plot area`);
    // Each tooltip names its bar: the label the CSV gives it (as far as the
    // chart can show it), its prices and its values.
    const rows = readFileSync(source, "latin1").trim().split("\n").slice(1).slice(-120);
    const named = facts.candles.every((k, i) => {
      const label = c.name === "sample" || c.name === "sixty-bars" ? rows[i].split(",")[0]
        : c.name === "intraday" ? rows[i].split(",").slice(0, 2).join(" ") : null;
      return k.title.includes(": open ") && (label === null || k.title.startsWith(label + ":")) &&
        (k.title.includes("CandleCode") || k.title.includes("no value"));
    });
    check(named, `${c.name}: each tooltip names its bar`);
    await page.screenshot({ path: join(outDir, `${c.name}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
