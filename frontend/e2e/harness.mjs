// The small test harness the browser suites share: named cases that report
// "ok" / "not ok" lines, a check that fails a case, and a summary whose exit
// status tells the caller whether every case passed.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

/** Where screenshots go: TAMRIX_ARTIFACTS, else frontend/test-results. */
export function artifactsDir() {
  const dir = process.env.TAMRIX_ARTIFACTS || fileURLToPath(new URL('../test-results', import.meta.url));
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** shot(page, name): a screenshot of the page's viewport as name.png in dir. */
export function screenshotsIn(dir) {
  return (page, name) => page.screenshot({ path: join(dir, `${name}.png`) });
}

/**
 * grep: a regular expression (case-insensitive); only the cases whose name
 * matches run, the others are reported as skipped.
 */
export function createHarness({ grep } = {}) {
  const only = grep ? new RegExp(grep, 'i') : null;
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  return {
    check(condition, message) {
      if (!condition) throw new Error(message);
    },
    async test(name, fn) {
      if (only && !only.test(name)) {
        skipped++;
        return;
      }
      try {
        await fn();
        passed++;
        console.log(`ok - ${name}`);
      } catch (err) {
        failed++;
        console.log(`not ok - ${name}\n  ${String(err?.stack || err).split('\n').join('\n  ')}`);
      }
    },
    /** Prints the counts and ends the process: status 0 only when all passed. */
    finish() {
      console.log(`${passed} passed, ${failed} failed${only ? `, ${skipped} not matching ${only}` : ''}`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}
