#pragma once
// The settings as stored in site.sqlite, one row per section, and the one
// copy every reader shares. A replacement names the version it was made
// from; a stale one changes nothing. Listeners learn of every replacement.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "history/sqlite.hpp"
#include "settings/settings.hpp"

namespace tamrix::settings {

class SettingsStore {
public:
    // Reads the settings from the file (whose schema the history has brought
    // up to date); a section that does not read keeps its defaults (a WARN
    // names it). Without a file (none given, or it cannot be opened) the
    // settings live in memory only.
    explicit SettingsStore(std::optional<std::filesystem::path> file);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::shared_ptr<const Settings> current() const;

    struct Outcome {
        std::shared_ptr<const Settings> settings;  // the new settings on success
        std::shared_ptr<const Settings> previous;  // and those they replaced
        bool stale = false;                        // the version was not the current one
        bool refused = false;                      // the change refused (error says why)
        MaybeError error;                          // why, or the file could not be written
        bool ok() const noexcept { return settings != nullptr; }
    };
    // Stores `next` when `next.version` is the current version; the stored
    // version is one more.
    Outcome replace(Settings next);
    // Changes the current settings under the store's lock (a mute); an error
    // from `change` changes nothing and is returned.
    Outcome modify(const std::function<MaybeError(Settings&)>& change);

    using Listener = std::function<void(const Settings&)>;
    // Called after each replacement, outside the store's lock.
    void onChange(Listener listener);

private:
    Outcome storeLocked(Settings next, std::unique_lock<std::mutex>& lock);
    MaybeError write(const Settings& s);

    mutable std::mutex mu_;
    std::unique_ptr<history::sql::Connection> db_;
    std::shared_ptr<const Settings> current_;
    std::vector<Listener> listeners_;
};

}  // namespace tamrix::settings
