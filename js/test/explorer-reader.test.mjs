// The explorer's reader (the tool's input side compiled to WebAssembly)
// against the native tool, file by file: the same messages on standard
// error, and where the tool reads a file, the same codes and weights.
// TESKORIN_TOOL is the native tool; without it the comparisons are skipped.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { runInThisContext } from "node:vm";
import { fromRepo, random } from "./helpers.mjs";

// emscripten's script, as a page loads it, wrapped as CommonJS.
async function explorerModule(file) {
  const path = new URL(`../explorer/${file}`, import.meta.url);
  const wrapped = runInThisContext(`(function (module, exports, require, __filename, __dirname) {${readFileSync(path, "utf8")}\n})`);
  const module = { exports: {} };
  wrapped(module, module.exports, createRequire(path), path.pathname, new URL(".", path).pathname);
  const output = [];
  const m = await module.exports({ print: (l) => output.push(l), printErr: (l) => output.push(l) });
  m.FS.mkdir("/input");
  m.FS.chdir("/input");
  return {
    read(name, bytes) {
      output.length = 0;
      m.FS.writeFile(name, bytes);
      const encoded = new TextEncoder().encode(name + "\0");
      const at = m._malloc(encoded.length);
      m.HEAPU8.set(encoded, at);
      const n = m._teskorin_explorer_read(at);
      m._free(at);
      m.FS.unlink(name);
      const column = (k) => {
        const p = m._teskorin_explorer_column(k) >>> 2;
        return m.HEAPF32.slice(p, p + n);
      };
      return n < 0 ? { n, stderr: output.join("\n") } : { n, stderr: output.join("\n"), open: column(0), code: column(4), weight: column(5) };
    },
  };
}

const modules = [await explorerModule("teskorin-explorer-simd.js"), await explorerModule("teskorin-explorer.js")];
const tool = process.env.TESKORIN_TOOL;
const dir = mkdtempSync(join(tmpdir(), "teskorin-reader-"));
after(() => rmSync(dir, { recursive: true, force: true }));

function runTool(name, bytes) {
  writeFileSync(join(dir, name), bytes);
  const run = spawnSync(tool, [name], { cwd: dir, maxBuffer: 1 << 28 });
  return { status: run.status, out: run.stdout.toString(), stderr: run.stderr.toString().trimEnd() };
}

const sample = readFileSync(fromRepo("examples/daily-bars.csv"));
const text = sample.toString();
const rows = text.trimEnd().split("\n");
const files = {
  "daily-bars.csv": sample,
  "crlf.csv": text.replace(/\n/g, "\r\n"),
  "bom-semicolons.csv": "\ufeff" + text.replace(/,/g, ";"),
  "utf16.csv": Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("Date,Open,High,Low,Close\n", "utf16le")]),
  "reversed.csv": [rows[0], ...rows.slice(1).reverse()].join("\n"),
  "repeat.csv": [rows[0], rows[1], rows[1]].join("\n"),
  "header-only.csv": rows[0] + "\n",
  "empty.csv": "",
  "no-close.csv": "Date,Open,High,Low\n2024-01-02,1,2,0.5\n",
  "two-opens.csv": "Date,Open,open,High,Low,Close\n2024-01-02,1,1,2,0.5,1\n",
  "short-row.csv": "Date,Open,High,Low,Close\n2024-01-02,1,2,0.5\n",
  "long-row.csv": "Date,Open,High,Low,Close\n2024-01-02,1,2,0.5,1,9\n",
  "open-quote.csv": 'Date,Open,High,Low,Close\n2024-01-02,"1,2,0.5,1\n',
  "beyond-single.csv": "Date,Open,High,Low,Close\n2024-01-02,1,2,0.5,3.5e38\n",
  "beyond-double.csv": "Date,Open,High,Low,Close\n2024-01-02,1,2,0.5,1e400\n",
  "hex.csv": "Date,Open,High,Low,Close\n2024-01-02,0x10,2,0.5,1\n",
  "two-signs.csv": "Date,Open,High,Low,Close\n2024-01-02,+-1,2,0.5,1\n",
  "word.csv": "Date,Open,High,Low,Close\n2024-01-02,one,2,0.5,1\n",
  "bad-date.csv": "Date,Open,High,Low,Close\n2024-02-30,1,2,0.5,1\n",
  "mixed-stamps.csv": "Timestamp,Open,High,Low,Close\n2024-01-02T10:00Z,1,2,0.5,1\n2024-01-02T11:00,1,2,0.5,1\n",
  "control-bytes.csv": "Date,Open,High,Low,Close\n2024-01-02,1\x1b[31m,2,0.5,1\n",
  "contradiction.csv": "Date,Open,High,Low,Close\n" + Array.from({ length: 60 }, (_, k) => `2024-03-${String(1 + (k % 28)).padStart(2, "0")}T${String(k % 24).padStart(2, "0")}:00:00Z,1,${k === 5 ? 0.5 : 2},0.5,1.${k % 9}`).sort().join("\n"),
  // Prices that only a reader rounding once, straight to single precision,
  // reads right: just above the midpoint between 1 and the next float (one
  // rounding to double first lands on the midpoint, then goes to even, 1),
  // subnormal, below the float range (zero), the largest float, nan, inf.
  "prices.csv": "Date,Open,High,Low,Close\n" +
    ["1.00000005960464477539062500001", "1e-40", "1e-50", "-1e-50", "3.4028235e38", "nan", "inf", "-Infinity", "+2.5", " 7 "]
      .map((p, k) => `2024-01-${String(k + 1).padStart(2, "0")},${p},2,0.5,1`).join("\n") + "\n",
};

test("the explorer's reader refuses and warns as the tool does, and computes what it computes", { skip: tool ? false : "TESKORIN_TOOL is not set" }, () => {
  for (const [name, content] of Object.entries(files)) {
    const bytes = typeof content === "string" ? Buffer.from(content) : content;
    const expected = runTool(name, bytes);
    for (const m of modules) {
      const got = m.read(name, bytes);
      if (expected.status !== 0) {
        assert.equal(got.n, -1, `${name}: the tool refused it`);
        assert.equal(got.stderr, expected.stderr, name);
        continue;
      }
      assert.notEqual(got.n, -1, `${name}: ${got.stderr}`);
      assert.equal(got.stderr, expected.stderr, `${name}: warnings`);
      const lines = expected.out.replace(/\r\n?/g, "\n").trimEnd().split("\n").slice(1);
      assert.equal(got.n, lines.length, name);
      lines.forEach((line, k) => {
        const fields = line.split(/[,;]/);
        const [code, weight] = fields.slice(-2).map((f) => (f === "" ? 3.4e38 : Number(f)));
        assert.equal(got.code[k], Math.fround(code), `${name} bar ${k} code`);
        assert.equal(got.weight[k], Math.fround(weight), `${name} bar ${k} weight`);
      });
    }
  }
});

test("prices are read once, straight to single precision, as the tool reads them", () => {
  for (const m of modules) {
    const got = m.read("prices.csv", Buffer.from(files["prices.csv"]));
    assert.equal(got.n, 10, got.stderr);
    const expected = [1.0000001192092896, 9.99994610111476e-41, 0, -0, 3.4028234663852886e38, NaN, Infinity, -Infinity, 2.5, 7];
    expected.forEach((v, k) => assert.ok(Object.is(got.open[k], v), `price ${k}: ${got.open[k]}, expected ${v}`));
  }
});

// The float nearest the decimal `text` (ties to even), by exact arithmetic
// on integers: the double nearest it, rounded to single, is within one
// float of it, and the nearest of the three is the one.
function nearestFloat(text) {
  const [, sign, whole, fraction = "", exponent = "0"] = /^(-?)(\d*)\.?(\d*)(?:e([-+]?\d+))?$/i.exec(text);
  const digits = BigInt(whole + fraction || "0"), power = Number(exponent) - fraction.length;
  const bits = new Uint32Array(Float32Array.of(Math.abs(Number(text))).buffer)[0];
  const candidates = [bits - 1, bits, bits + 1].filter((b) => b >= 0 && b < 0x7f800000);
  const exact = (b) => {
    const field = b >>> 23, mantissa = BigInt(b & 0x7fffff);
    return field === 0 ? [mantissa, -149] : [mantissa | (1n << 23n), field - 150];
  };
  const shift = Math.max(0, ...candidates.map((b) => -exact(b)[1]));
  const target = digits * (power > 0 ? 10n ** BigInt(power) : 1n) * (1n << BigInt(shift));
  let best = null;
  for (const b of candidates) {
    const [m, x] = exact(b);
    const value = m * (1n << BigInt(x + shift)) * (power < 0 ? 10n ** BigInt(-power) : 1n);
    const distance = value > target ? value - target : target - value;
    if (best === null || distance < best.distance || (distance === best.distance && (b & 1) === 0))
      best = { b, distance };
  }
  const magnitude = new Float32Array(Uint32Array.of(best.b).buffer)[0];
  return sign ? -magnitude : magnitude;
}

// Decimals of every kind: short prices (one float operation reads them),
// long and huge or tiny ones (strtof), and the midpoints between floats,
// written out exactly and a digit either side of exactly.
function decimals(count) {
  const next = random(2024), out = [];
  const digitsOf = (n) => Array.from({ length: n }, () => Math.floor(next() * 10)).join("");
  while (out.length < count) {
    const kind = out.length % 4;
    if (kind === 0) out.push(`${digitsOf(1 + Math.floor(next() * 5))}.${digitsOf(Math.floor(next() * 4))}`);
    else if (kind === 1) out.push(`${digitsOf(1 + Math.floor(next() * 9))}.${digitsOf(1 + Math.floor(next() * 12))}`);
    else if (kind === 2) out.push(`${1 + Math.floor(next() * 9)}.${digitsOf(8)}e${Math.floor(next() * 80) - 44}`);
    else {
      const f = Math.fround(1 + next() * 1e6), b = new Uint32Array(Float32Array.of(f).buffer)[0];
      const field = b >>> 23, m = BigInt((b & 0x7fffff) | (1 << 23)) * 2n + 1n, x = field - 151;
      // (2m + 1) * 2^x with x < 0: its decimal digits, exactly.
      const scaled = (m * 5n ** BigInt(-x)).toString().padStart(-x + 1, "0");
      const midpoint = `${scaled.slice(0, scaled.length + x)}.${scaled.slice(scaled.length + x)}`;
      out.push(midpoint, midpoint + "1", midpoint.replace(/5$/, "49999"));
    }
  }
  return out;
}

test("every kind of decimal reads as the float nearest it", () => {
  const texts = decimals(20000);
  const csv = "Open,High,Low,Close\n" + texts.map((t) => `${t},1,1,1`).join("\n") + "\n";
  for (const m of modules) {
    const got = m.read("decimals.csv", Buffer.from(csv));
    assert.equal(got.n, texts.length, got.stderr);
    texts.forEach((text, k) => {
      const want = nearestFloat(text);
      assert.ok(Object.is(got.open[k], want), `${text}: read ${got.open[k]}, nearest ${want}`);
    });
  }
});
