// Browser tests of the web UI against a running server (TAMRIX_URL), driven
// through the system's headless chromium. Screenshots go to TAMRIX_ARTIFACTS
// (default frontend/test-results).
//   node e2e/run.mjs [FILE...]   the given suites (e.g. devices.e2e.mjs), else every *.e2e.mjs here
// TAMRIX_E2E_GREP=REGEX runs only the cases whose name matches.
// tests/e2e/run-browser-tests starts a fresh program and fleet for each file,
// so that no file depends on what an earlier one did to a device or the program.
import { readdirSync } from 'node:fs';
import { basename } from 'node:path';
import { baseUrl } from './browser.mjs';
import { artifactsDir, createHarness } from './harness.mjs';

const here = new URL('.', import.meta.url);
const files = process.argv.slice(2).map((f) => basename(f));
const suites = files.length > 0 ? files : readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort();

const base = baseUrl();
const artifacts = artifactsDir();
const { test, check, finish } = createHarness({ grep: process.env.TAMRIX_E2E_GREP });

// Each suite exports run({ test, check, base, artifacts }).
for (const suite of suites) {
  await (await import(new URL(suite, here).href)).run({ test, check, base, artifacts });
}

console.log(`\nscreenshots: ${artifacts}`);
finish();
