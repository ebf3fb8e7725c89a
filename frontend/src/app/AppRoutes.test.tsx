import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Suspense } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import { QueryClientProvider } from '@tanstack/react-query';
import '@/i18n';
import { createQueryClient } from './query-client';
import { AppRoutes } from './AppRoutes';

// The devices page talks to the API; here only the routing around it matters.
// The frame's live stream needs the query cache, which this table leaves out.
vi.mock('@/features/live/LiveStream', () => ({ LiveStream: () => null }));
vi.mock('@/pages/devices/DevicesPage', () => ({ default: () => <p>devices page</p> }));
// The layout asks whether changes are saved: here they are.
vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ code: 404, msg: 'not here' }), { status: 404, headers: { 'Content-Type': 'application/json' } })));
// The header's scan state asks the program; the route table does not.
vi.mock('@/features/scan/ScanStatus', () => ({ ScanStatus: () => null }));

let location = '';
function LocationProbe() {
  location = useLocation().pathname;
  return null;
}

function renderAt(path: string) {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[path]}>
        <Suspense fallback={null}>
          <AppRoutes />
        </Suspense>
        <LocationProbe />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

describe('route table', () => {
  it.each(['/', '/devices', '/Devices/', '/DEVICES', '/devices/027a0afa0002'])('%s shows the layout with the devices page', async (path) => {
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
    // An address no route matches gets the not-found card and its way back.
    ['/foo', '404'],
    ['/devices/abc/def', '404'],
    ['/error', '404'],
  ])('%s shows the %s card without the header', async (path, code) => {
    renderAt(path);
    await screen.findByRole('heading', { level: 1, name: code }, { timeout: 15000 });
    expect(screen.queryByRole('link', { name: 'Tamrix IBMS' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Back to devices' })).toBeTruthy();
  });

  it('falls back to the embedded wordmark when the logo does not load', async () => {
    renderAt('/error/x');
    const logo = (await screen.findByRole('img', { name: 'Tamrix Smart Management System' }, { timeout: 15000 })) as HTMLImageElement;
    expect(logo.src).not.toMatch(/^data:/);
    fireEvent.error(logo);
    await waitFor(() => expect(logo.src).toMatch(/^data:image\/svg\+xml,/));
  });
});
