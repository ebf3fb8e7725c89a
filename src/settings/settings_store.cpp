#include "settings/settings_store.hpp"

#include "log/log.hpp"
#include "settings/settings_json.hpp"

namespace tamrix::settings {
namespace {

// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(history::sql::Connection& db) : db_(db) { error_ = db_.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_ && !error_) (void)db_.exec("ROLLBACK");
    }
    const MaybeError& begun() const noexcept { return error_; }
    MaybeError commit() {
        auto e = db_.exec("COMMIT");
        if (!e) done_ = true;
        return e;
    }

private:
    history::sql::Connection& db_;
    MaybeError error_;
    bool done_ = false;
};

}  // namespace

SettingsStore::SettingsStore(std::optional<std::filesystem::path> file) {
    auto settings = std::make_shared<Settings>();
    if (file) {
        // Never through a link, as the history opens the same file.
        history::sql::Connection::Options how;
        how.noFollow = true;
        auto conn = history::sql::Connection::open(*file, how);
        if (!conn) {
            log::warn("settings cannot be stored, they are kept until the program stops",
                      {{"file", file->string()}, {"error", conn.error()}});
        } else {
            db_ = std::move(*conn);
            (void)db_->exec("PRAGMA busy_timeout = 5000");
            auto st = db_->prepare("SELECT section, body FROM settings");
            if (!st) {
                log::warn("settings cannot be read, defaults are used", {{"error", st.error()}});
                db_.reset();
            } else {
                for (;;) {
                    auto row = st->step();
                    if (!row || !*row) break;
                    const std::string name(st->columnText(0));
                    auto value = json::parse(st->columnText(1), 64);
                    for (const auto& section : storedSections()) {
                        if (section.name != name) continue;
                        // The file is outside the process: a section that
                        // does not read leaves the defaults of that section.
                        Settings trial = *settings;
                        MaybeError e = value ? section.read(*value, trial) : MaybeError(value.error());
                        if (e) log::warn("a settings section cannot be read, its defaults are used",
                                         {{"section", name}, {"error", *e}});
                        else *settings = std::move(trial);
                    }
                }
            }
        }
    }
    current_ = std::move(settings);
}

SettingsStore::~SettingsStore() = default;

std::shared_ptr<const Settings> SettingsStore::current() const {
    std::lock_guard lock(mu_);
    return current_;
}

MaybeError SettingsStore::write(const Settings& s) {
    if (!db_) return std::nullopt;
    Transaction tx(*db_);
    if (tx.begun()) return tx.begun();
    auto st = db_->prepare("INSERT OR REPLACE INTO settings (section, body) VALUES (?1, ?2)");
    if (!st) return st.error();
    for (const auto& section : storedSections()) {
        json::Writer w;
        w.value(section.write(s));
        st->bind(1, section.name).bind(2, w.text());
        if (auto e = st->run()) return e;
    }
    return tx.commit();
}

SettingsStore::Outcome SettingsStore::storeLocked(Settings next, std::unique_lock<std::mutex>& lock) {
    Outcome out;
    next.version = current_->version + 1;
    if (auto e = write(next)) {
        out.error = Error::wrap("settings could not be stored: %w", *e);
        return out;
    }
    out.previous = current_;
    current_ = std::make_shared<const Settings>(std::move(next));
    out.settings = current_;
    const auto listeners = listeners_;
    lock.unlock();
    for (const auto& l : listeners) l(*out.settings);
    return out;
}

SettingsStore::Outcome SettingsStore::replace(Settings next) {
    std::unique_lock lock(mu_);
    if (next.version != current_->version) {
        Outcome out;
        out.stale = true;
        return out;
    }
    return storeLocked(std::move(next), lock);
}

SettingsStore::Outcome SettingsStore::modify(const std::function<MaybeError(Settings&)>& change) {
    std::unique_lock lock(mu_);
    Settings next = *current_;
    if (auto e = change(next)) {
        Outcome out;
        out.refused = true;
        out.error = std::move(e);
        return out;
    }
    return storeLocked(std::move(next), lock);
}

void SettingsStore::onChange(Listener listener) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(listener));
}

}  // namespace tamrix::settings
