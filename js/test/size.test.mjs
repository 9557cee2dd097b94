// What a page downloads: each module within its budget (measured at
// 209,643 and 87,790 bytes, 37 and 20 KiB gzipped; both kernels and the
// extended API are most of it).
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { test } from "node:test";

const budgets = { "teskorin-simd.wasm": 240 * 1024, "teskorin.wasm": 104 * 1024 };

test("each WebAssembly module within its size budget", () => {
  for (const [file, budget] of Object.entries(budgets)) {
    const size = statSync(new URL(`../wasm/${file}`, import.meta.url)).size;
    assert.ok(size <= budget, `${file}: ${size} bytes, over its budget of ${budget}`);
  }
});
