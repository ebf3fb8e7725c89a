import { Navigate, Route, Routes } from 'react-router';
import { ActivityPage, DevicesPage, ErrorPage, MainPage, SettingsPage } from './pages';

/**
 * The route table. Paths match without regard to case and ignore a trailing
 * slash; an address that matches nothing shows the not-found card with its way back.
 */
export function AppRoutes() {
  return (
    <Routes>
      {/* Listed first so it wins over the layout route for exactly "/". */}
      <Route path="/" element={<Navigate to="/devices" replace />} />
      <Route path="/" element={<MainPage />}>
        {/* A device's own address opens its dialog over the page. */}
        <Route path="devices/:deviceId?" element={<DevicesPage />} />
        <Route path="activity" element={<ActivityPage />} />
        <Route path="settings" element={<SettingsPage />} />
      </Route>
      <Route path="/error/:errmsg" element={<ErrorPage />} />
      <Route path="*" element={<ErrorPage />} />
    </Routes>
  );
}
