// GET /api/backup: the site as one zip (db.json as the shutdown save would
// write it now, a consistent copy of site.sqlite with the settings in it),
// named after the site (or the PC) and the time. Copying the history reads the whole file: on the blocking pool.
#include <boost/asio/ip/host_name.hpp>

#include "api/blocking_route.hpp"
#include "api/routes.hpp"
#include "backup/backup.hpp"
#include "http/envelope.hpp"
#include "settings/settings_store.hpp"

namespace tamrix {

void registerBackupRoute(http::Router::Group& api, Inventory& inventory, history::History* history,
                         const settings::SettingsStore& settings, boost::asio::thread_pool& blocking) {
    std::optional<std::filesystem::path> historyFile;
    if (history) historyFile = history->file();
    api.GETAsync("/backup", onBlockingWork(blocking, [&inventory, historyFile, &settings](http::Context& c) {
                     // Named after the site as the settings call it, else after the PC.
                     std::string site = settings.current()->site.name;
                     if (site.empty()) {
                         boost::system::error_code ec;
                         site = boost::asio::ip::host_name(ec);
                         if (ec) site.clear();
                     }
                     auto backup = backup::makeBackup(inventory, historyFile, site, std::chrono::system_clock::now());
                     if (!backup) {
                         log::error("backup failed", {{"error", backup.error()}});
                         http::returnError(c, backup.error(), 500);
                         return;
                     }
                     c.write(200, "application/zip", std::move(backup->zip));
                     auto& res = c.response();
                     res.set(http::bhttp::field::content_disposition, "attachment; filename=\"" + backup->fileName + "\"");
                     res.set(http::bhttp::field::cache_control, "no-store");
                 }));
}

}  // namespace tamrix
