import { Toaster } from 'sonner';

// Inline styles so the theme tokens win over the toast library's own look.
const toastStyle = {
  background: 'var(--color-surface-1)',
  color: 'var(--color-white)',
  border: '1px solid var(--color-surface-3)',
  borderRadius: 'var(--radius-medium)',
  boxShadow: 'var(--shadow-default)',
};

export function AppToaster() {
  return (
    <Toaster
      position="top-center"
      theme="dark"
      richColors={false}
      closeButton
      toastOptions={{ style: toastStyle, classNames: { description: 'text-muted!' } }}
    />
  );
}
