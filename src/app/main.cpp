#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"

int main() {
    tamrix::app::run();
    // The inventory is saved. Scan probes, device refreshes and connections
    // that were not waited for may still be running and using process-wide
    // objects (the inventory, the logger, the server); running the static
    // destructors under them could crash the process on its way out. So the
    // process ends here, with status 0, without destructors, after handing
    // anything the C library still buffers to the system.
    std::fflush(nullptr);
    std::_Exit(0);
}
