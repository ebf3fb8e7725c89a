#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/command_line.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = tamrix::app::parseCommandLine(args);
    switch (command.action) {
        case tamrix::app::CommandLine::Action::Help:
            std::fputs(tamrix::app::usageText().c_str(), stdout);
            return 0;
        case tamrix::app::CommandLine::Action::Version:
            std::fputs(tamrix::app::versionText().c_str(), stdout);
            return 0;
        case tamrix::app::CommandLine::Action::Misuse:
            std::fprintf(stderr, "tamrix-ibms: %s\n\n%s", command.misuse.c_str(), tamrix::app::usageText().c_str());
            return 2;
        case tamrix::app::CommandLine::Action::Run:
            break;
    }

    const int status = tamrix::app::run({command.metricsListen, command.dataDir, command.metricsHosts});
    // The inventory is saved and every part of the program has ended; only
    // the task that reaps the browser opener's child may still wait for it.
    // The process ends here, with status 0 (2 for a copy that found its
    // folder in use), without running the static
    // destructors under that task, after handing anything the C library still
    // buffers to the system.
    std::fflush(nullptr);
    std::_Exit(status);
}
