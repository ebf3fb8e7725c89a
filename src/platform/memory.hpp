#pragma once
// Handing freed heap memory back to the system. After a large one-off job
// (loading thousands of records) the allocator would otherwise keep the
// pages it no longer uses as the process's resident memory.
namespace tamrix::platform {
void returnFreedMemory();

// Called once, before the program starts its threads: one heap for every
// thread, and large blocks handed back as soon as they are freed. The default of a heap per
// busy thread left each holding the peak of its own share of a refresh run
// (5,000 devices: 115-131 MB during a run against 69 MB with one heap).
void useCompactHeap();
}  // namespace tamrix::platform
