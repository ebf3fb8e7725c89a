#pragma once
// An inventory record as a scan stores it, made from the simulator's model of
// a device: realistic status and configuration objects for tests and
// benchmarks that need a fleet. Header-only, so that the simulator itself
// does not depend on the inventory.
#include <string>

#include "inventory/device.hpp"
#include "profiles.hpp"
#include "rpc/queries.hpp"

namespace tamrix::devsim {

inline Device simulatedRecord(const std::string& modelName, const std::string& ip) {
    const DeviceModel model(modelName, ip);
    Device d;
    d.Id = ExtractHexID(model.id());  // as the scan stores it: the normalised id
    d.Model = model.info().value("model", "");
    d.App = model.info().value("app", "");
    d.Gen = model.info().value("gen", 0);
    d.ScanIp = ip;
    d.TamrixStatus = json::share(model.status());
    d.TamrixSetting = json::share(model.config());
    d.UpdatedAt = Timestamp::now();
    d.AuthEnabled = model.info().value("auth_en", false);
    return d;
}

}  // namespace tamrix::devsim
