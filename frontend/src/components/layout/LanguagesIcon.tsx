import { forwardRef, useImperativeHandle, useState } from 'react';
import { Globe } from 'lucide-react';
import { cn } from '@/lib/utils';

export interface LanguagesIconHandle {
  startAnimation: () => void;
  stopAnimation: () => void;
}

export interface LanguagesIconProps {
  size?: number;
  className?: string;
}

/** A globe that its owner can set turning; stopping returns it to rest at once. */
export const LanguagesIcon = forwardRef<LanguagesIconHandle, LanguagesIconProps>(function LanguagesIcon({ size = 18, className }, ref) {
  const [turning, setTurning] = useState(false);
  useImperativeHandle(ref, () => ({ startAnimation: () => setTurning(true), stopAnimation: () => setTurning(false) }), []);
  return <Globe size={size} aria-hidden="true" data-turning={turning || undefined} className={cn(turning && 'animate-icon-spin', className)} />;
});
