import type { ComponentType, ReactNode } from 'react';
import { cn } from '@/lib/utils';

export interface CardBadgeProps {
  icon?: ComponentType<{ size?: number; className?: string; 'aria-hidden'?: boolean | 'true' }>;
  title: string;
  className?: string;
  children?: ReactNode;
}

/** A small chip on the device card; className overrides the neutral tint. */
export function CardBadge({ icon: Icon, title, className, children }: CardBadgeProps) {
  return (
    <span
      title={title}
      data-slot="card-badge"
      className={cn(
        'inline-flex h-5 max-w-full min-w-0 items-center gap-1 rounded-extra-small border border-surface-2 bg-surface-1 px-1.5 text-[10px] text-muted',
        className,
      )}
    >
      {Icon && <Icon size={11} aria-hidden="true" className="shrink-0 opacity-70" />}
      <span className="truncate">{children}</span>
    </span>
  );
}
