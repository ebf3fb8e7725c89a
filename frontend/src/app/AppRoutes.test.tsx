import { describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import { Suspense } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import '@/i18n';
import { AppRoutes } from './AppRoutes';

// The devices page talks to the API; here only the routing around it matters.
vi.mock('@/pages/devices/DevicesPage', () => ({ default: () => <p>devices page</p> }));

let location = '';
function LocationProbe() {
  location = useLocation().pathname;
  return null;
}

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Suspense fallback={null}>
        <AppRoutes />
      </Suspense>
      <LocationProbe />
    </MemoryRouter>,
  );
}

describe('route table', () => {
  it.each(['/', '/devices', '/Devices/', '/DEVICES'])('%s shows the layout with the devices page', async (path) => {
    renderAt(path);
    // lazy page modules are compiled on first import, which can be slow on a busy machine
    await screen.findByText('devices page', {}, { timeout: 15000 });
    expect(screen.getByRole('link', { name: 'Tamrix IBMS' })).toBeTruthy();
    if (path === '/') expect(location).toBe('/devices');
  });

  it.each([
    ['/error/unauthorization', '401'],
    ['/error/Unauthorization', '404'],
    ['/error/x/', '404'],
  ])('%s shows the %s card without the header', async (path, code) => {
    renderAt(path);
    await screen.findByRole('heading', { level: 1, name: code }, { timeout: 15000 });
    expect(screen.queryByRole('link', { name: 'Tamrix IBMS' })).toBeNull();
  });

  it.each(['/foo', '/devices/abc', '/error'])('%s renders nothing', async (path) => {
    const { container } = renderAt(path);
    // give lazy modules the chance to arrive, should a route (wrongly) match
    await new Promise((r) => setTimeout(r, 50));
    await waitFor(() => expect(container.innerHTML).toBe(''));
  });
});
