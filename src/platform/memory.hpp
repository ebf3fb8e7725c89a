#pragma once
// Handing freed heap memory back to the system. After a large one-off job
// (loading thousands of records) the allocator would otherwise keep the
// pages it no longer uses as the process's resident memory.
namespace tamrix::platform {
void returnFreedMemory();
}  // namespace tamrix::platform
