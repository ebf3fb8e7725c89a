// Starts the system's chromium (never a downloaded one) for the browser tests
// and the load benchmark. Must run inside a private network namespace.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.TAMRIX_CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The application's base URL, always ending in "/". */
export function baseUrl() {
  const url = process.env.TAMRIX_URL;
  if (!url) {
    console.error('TAMRIX_URL is not set (the address of the running program, e.g. http://127.0.0.1:8081/)');
    process.exit(2);
  }
  return url.endsWith('/') ? url : `${url}/`;
}

/** A browser context on a fresh, empty profile; close() also removes the profile. */
export async function launch({ viewport = { width: 1280, height: 800 }, locale = 'en-US' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tamrix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport,
    locale,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Runs fn on a page of a fresh browser (as launch makes it), closing the browser however fn ends. */
export async function withPage(fn, { viewport, locale } = {}) {
  const browser = await launch({ viewport, locale });
  try {
    await fn(await browser.context.newPage());
  } finally {
    await browser.close();
  }
}
