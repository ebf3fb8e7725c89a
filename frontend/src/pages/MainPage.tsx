import { useState } from 'react';
import { Outlet } from 'react-router';
import { AppHeader } from '@/components/layout/AppHeader';
import { StorageBanner } from '@/features/storage/StorageBanner';
import { LiveStream } from '@/features/live/LiveStream';
import { PageScrollerContext } from '@/components/layout/page-scroller';

/** The frame of the working screens: a fixed header over a scrolling content area. */
export default function MainPage() {
  // Set as the scroller enters the document, before the first paint.
  const [scroller, setScroller] = useState<HTMLElement | null | undefined>(undefined);
  return (
    <div className="flex h-screen flex-col overflow-hidden pt-6 max-md:pt-4">
      {/* One live stream per tab, for every working screen. */}
      <LiveStream />
      <AppHeader />
      <StorageBanner />
      <div className="min-h-0 min-w-0 flex-1 overflow-hidden">
        {/* The two right paddings (scroller + column) add up to the left one.
            will-change: the scroller has no background of its own, so without it the browser
            paints every scrolled pixel again instead of moving a composited layer. */}
        <main ref={setScroller} data-slot="page-scroll" className="h-full overflow-x-hidden overflow-y-auto will-change-scroll pb-8 pl-8 pr-[18px] max-md:pl-4 max-md:pr-[11px]">
          <div className="flex min-h-full grow flex-col pr-[14px] max-md:pr-[5px]">
            <PageScrollerContext.Provider value={scroller}>
              <Outlet />
            </PageScrollerContext.Provider>
          </div>
        </main>
      </div>
    </div>
  );
}
