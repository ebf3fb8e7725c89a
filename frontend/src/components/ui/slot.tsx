import { Children, cloneElement, isValidElement, type HTMLAttributes, type ReactElement, type ReactNode, type Ref } from 'react';
import { cn } from '@/lib/utils';

type AnyProps = Record<string, unknown>;

/** Chains two handlers: the child's own runs first, then the slot's. */
function chain(childHandler: unknown, slotHandler: unknown) {
  return (...args: unknown[]) => {
    if (typeof childHandler === 'function') childHandler(...args);
    if (typeof slotHandler === 'function') slotHandler(...args);
  };
}

type AnyRef = ((el: unknown) => void) | { current: unknown };

function composeRefs(...refs: unknown[]) {
  return (el: unknown) => {
    for (const r of refs as AnyRef[]) {
      if (typeof r === 'function') r(el);
      else if (r && typeof r === 'object') r.current = el;
    }
  };
}

/** Merges the slot's props into its child: classes slot-first, handlers chained, the rest child-wins. */
export function mergeSlotProps(slotProps: AnyProps, childProps: AnyProps): AnyProps {
  const merged: AnyProps = { ...slotProps, ...childProps };
  for (const key of Object.keys(slotProps)) {
    if (/^on[A-Z]/.test(key) && childProps[key] !== undefined) merged[key] = chain(childProps[key], slotProps[key]);
  }
  if (slotProps.ref && childProps.ref) merged.ref = composeRefs(slotProps.ref, childProps.ref);
  merged.className = cn(slotProps.className as string | undefined, childProps.className as string | undefined);
  if (slotProps.style || childProps.style) merged.style = { ...(slotProps.style as object), ...(childProps.style as object) };
  return merged;
}

export interface SlotProps extends HTMLAttributes<HTMLElement> {
  ref?: Ref<HTMLElement> | ((el: HTMLElement | null) => void);
  children?: ReactNode;
}

/**
 * Renders its single element child in its own place, handing it the slot's
 * props. Anything else than exactly one element renders nothing.
 */
export function Slot({ children, ...props }: SlotProps) {
  const only = Children.count(children) === 1 ? Children.toArray(children)[0] : null;
  if (!isValidElement(only)) return null;
  const child = only as ReactElement<AnyProps>;
  return cloneElement(child, mergeSlotProps(props as AnyProps, child.props));
}

/** True when `children` is exactly one React element (what asChild needs). */
export function isSingleElement(children: ReactNode): boolean {
  return Children.count(children) === 1 && isValidElement(Children.toArray(children)[0]);
}
