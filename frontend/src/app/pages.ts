import { lazy } from 'react';

// Each page is its own module, fetched the first time a route needs it. The
// build adds module-preload links for the shared modules a page imports, so
// they load in parallel with the page instead of after it.
export const MainPage = lazy(() => import('@/pages/MainPage'));
export const DevicesPage = lazy(() => import('@/pages/devices/DevicesPage'));
export const ActivityPage = lazy(() => import('@/pages/activity/ActivityPage'));
export const SettingsPage = lazy(() => import('@/pages/settings/SettingsPage'));
export const ErrorPage = lazy(() => import('@/pages/ErrorPage'));
