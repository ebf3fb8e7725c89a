/// <reference types="vitest/config" />
import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const src = fileURLToPath(new URL('./src', import.meta.url));

// Shared modules get stable names: "button" (Button, cn, the device
// helpers and the open-state hook, used by every page) and "globe" (the icon runtime and the globe
// icon, used by the layout and the devices page).
function sharedChunk(id: string): string | undefined {
  const path = id.replace(/\\/g, '/');
  if (
    path.includes('/src/components/ui/button.tsx') ||
    path.includes('/src/components/ui/slot.tsx') ||
    path.includes('/src/components/ui/use-controllable-open.ts') ||
    path.includes('/src/lib/utils.ts') ||
    path.includes('/src/lib/device.ts') ||
    path.includes('/node_modules/clsx/') ||
    path.includes('/node_modules/tailwind-merge/')
  )
    return 'button';
  if (path.includes('/node_modules/lucide-react/') && (!path.includes('/icons/') || /\/icons\/globe\.m?js$/.test(path))) return 'globe';
  return undefined;
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: { alias: { '@': src } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      preserveEntrySignatures: false,
      output: {
        codeSplitting: {
          // Only the named modules themselves: their dependencies (React and
          // the other platform libraries) stay with the entry module.
          includeDependenciesRecursively: false,
          groups: [
            { name: (id: string) => sharedChunk(id) ?? null, debugName: 'shared' },
            // Everything the entry loads up front stays in one module.
            { name: 'index', tags: ['$initial'] },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // Generous: the first import of a page module compiles it, and CI shares two cores.
    testTimeout: 30_000,
  },
});
