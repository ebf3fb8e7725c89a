import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  // Node-environment suites (real HTTP tests) have no document.
  if (typeof document === 'undefined') return;
  cleanup();
  document.body.className = '';
});
