// Ten device models covering every component kind the web UI draws. Model
// codes, application names and values are made up for the simulator.
#include "profiles.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace tamrix::devsim {
namespace {

using json = nlohmann::json;

// Decides which network sections a device reports: Ethernet adds "eth" and leaves "wifi"
// disconnected, and WifiStatic fills in the address fields of the Wi-Fi configuration.
enum class Net { WifiDhcp, WifiStatic, Ethernet };

// The two documents a model's function fills in. They are references to the DeviceModel's own
// members, so what a function writes lands there directly.
struct Component {
    json& status;
    json& config;
};

// One device model as a row of kDefs. The rows are initialised by position, so a field added or
// moved here has to be added or moved in each row.
struct Def {
    const char* name;
    const char* description;
    const char* app;
    const char* model;
    const char* idPrefix;
    // From 3 on the device gets slot 0 and the "matter" sections; below that it gets slot 1 and
    // none.
    int gen;
    // Makes the device report auth_en and an auth_domain; a protection in the setup does the same
    // for any model.
    bool authEn;
    bool upperCaseId;  // reports its id in capitals, as some firmware does
    const char* ver;
    const char* provision;
    const char* deviceName;  // nullptr: never named by its owner
    Net net;
    bool cloud, mqtt, ws;
    bool matterCommissionable;  // gen 3 only
    int matterFabrics;
    const char* stableUpdate;  // nullptr: none offered
    const char* betaUpdate;
    bool restartRequired;
    // Reported for Wi-Fi models; a wired one reports 0 whatever stands here.
    int rssi;
    double uptime;  // seconds at simulator start
    bool fwIdInSys;  // older firmware reports fw_id at the top of the status
    // Writes the component entries into both documents. Runs once, while the DeviceModel is built.
    void (*components)(Component&);
};

// One decimal, halves away from zero: 41.3 °C is 106.34 °F and is reported as 106.3.
double round1(double v) { return std::round(v * 10) / 10; }
double fahrenheit(double c) { return round1(c * 9 / 5 + 32); }
json temperature(double c) { return {{"tC", c}, {"tF", fahrenheit(c)}}; }
json energy(double totalWh) {
    const double perMinute = round1(totalWh / 90000);
    return {{"total", totalWh}, {"by_minute", {perMinute, perMinute, round1(perMinute * 0.9)}}, {"minute_ts", 1714000000}};
}

// ---- components -------------------------------------------------------------

struct Metering {
    // The readings of a metered switch; addSwitch takes them by pointer, and nullptr stands for a
    // switch without metering.
    double apower, voltage, current, pf, totalWh;
};

// Status and configuration share the key "switch:N". DeviceModel::command looks up that same key
// to find the switch, so the spelling must match there.
void addSwitch(Component& c, int id, bool on, const Metering* m, double tempC) {
    json s = {{"id", id}, {"source", "init"}, {"output", on}, {"temperature", temperature(tempC)}};
    json cfg = {{"id", id}, {"name", nullptr}, {"in_mode", "follow"}, {"initial_state", "restore_last"},
                {"auto_on", false}, {"auto_on_delay", 60.0}, {"auto_off", false}, {"auto_off_delay", 60.0}};
    // Readings and limits go together: an unmetered switch has neither the measured values in its
    // status nor the limits in its configuration.
    if (m) {
        s.update(json{{"apower", m->apower}, {"voltage", m->voltage}, {"freq", 50.0}, {"current", m->current},
                      {"pf", m->pf}, {"aenergy", energy(m->totalWh)}, {"ret_aenergy", energy(0)}});
        cfg.update(json{{"power_limit", 3500}, {"voltage_limit", 280}, {"undervoltage_limit", 0},
                        {"current_limit", 16.0}});
    }
    c.status["switch:" + std::to_string(id)] = std::move(s);
    c.config["switch:" + std::to_string(id)] = std::move(cfg);
}

// Adds the fields all input types share, then the configuration the given type needs. What only
// some types report, such as a percentage or counts, comes in through extraStatus and is merged
// over the common fields.
void addInput(Component& c, int id, const char* type, json state, json extraStatus = json::object()) {
    json s = {{"id", id}, {"type", type}, {"state", std::move(state)}};
    s.update(extraStatus);
    json cfg = {{"id", id}, {"name", nullptr}, {"type", type}, {"enable", true}, {"invert", false}};
    // The type is a C string, so it is wrapped in a view: comparing the pointers would not compare
    // the text.
    if (std::string_view(type) == "switch" || std::string_view(type) == "button") cfg["factory_reset"] = true;
    if (std::string_view(type) == "analog") cfg.update(json{{"report_thr", 1.0}, {"range_map", {0.0, 100.0}}});
    if (std::string_view(type) == "count") cfg.update(json{{"count_rep_thr", 1000}, {"freq_window", 1}});
    c.status["input:" + std::to_string(id)] = std::move(s);
    c.config["input:" + std::to_string(id)] = std::move(cfg);
}

// Fahrenheit is derived from Celsius, so the two cannot disagree. The id becomes part of the key
// and need not start at 0: the add-on probe of input4 is "temperature:100".
void addTemperatureSensor(Component& c, int id, double tempC) {
    json s = {{"id", id}, {"tC", tempC}, {"tF", fahrenheit(tempC)}};
    c.status["temperature:" + std::to_string(id)] = std::move(s);
    c.config["temperature:" + std::to_string(id)] = {
        {"id", id}, {"name", nullptr}, {"report_thr_C", 0.5}, {"offset_C", 0.0}};
}

// ---- device models ------------------------------------------------------------

void relay2pm(Component& c) {
    const Metering load{118.4, 231.2, 0.54, 0.94, 15234.72};
    // The channel that is off still reports the mains voltage and the energy it has counted; only
    // power, current and power factor are 0.
    const Metering idle{0, 231.2, 0, 0, 842.15};
    addSwitch(c, 0, true, &load, 41.3);
    addSwitch(c, 1, false, &idle, 41.3);
    addInput(c, 0, "switch", true);
    addInput(c, 1, "switch", false);
}

void plug(Component& c) {
    const Metering heater{1520.3, 229.4, 6.63, 1.0, 254880.5};
    addSwitch(c, 0, true, &heater, 47.9);
}

void dimmer(Component& c) {
    // The key "light:0" and the fields output, brightness and apower are the ones Light.Set
    // changes through DeviceModel::command.
    c.status["light:0"] = {{"id", 0}, {"source", "button"}, {"output", true}, {"brightness", 65},
                           {"apower", 23.1}, {"voltage", 229.8}, {"current", 0.11}, {"aenergy", energy(3120.4)},
                           {"temperature", temperature(38.2)}};
    c.config["light:0"] = {{"id", 0}, {"name", "Hall ceiling"}, {"initial_state", "restore_last"},
                           {"auto_on", false}, {"auto_off", false}, {"transition_duration", 0.5},
                           {"min_brightness_on_toggle", 3}, {"night_mode", {{"enable", false}, {"brightness", 10}}},
                           {"button_fade_rate", 3}, {"range_map", {0, 100}}};
    // Momentary buttons keep no state between presses.
    addInput(c, 0, "button", nullptr);
    // The second button reports false where the first reports null, so this model shows both forms
    // a button's state can take.
    addInput(c, 1, "button", false);
}

void rgbw(Component& c) {
    // RGBW.Set changes output, brightness, white and the three elements of rgb here; it writes to
    // rgb by index, so the array must keep its three entries.
    c.status["rgbw:0"] = {{"id", 0}, {"source", "http"}, {"output", true}, {"rgb", {255, 120, 40}},
                          {"brightness", 80}, {"white", 30}, {"apower", 14.6}, {"voltage", 23.9},
                          {"current", 0.61}, {"aenergy", energy(2210.0)}, {"temperature", temperature(44.0)}};
    c.config["rgbw:0"] = {{"id", 0}, {"name", "Shelf strip"}, {"initial_state", "restore_last"},
                          {"auto_on", false}, {"auto_off", false}, {"transition_duration", 0.4},
                          {"default", {{"brightness", 100}, {"rgb", {255, 255, 255}}, {"white", 0}}},
                          {"night_mode", {{"enable", false}, {"brightness", 10}, {"rgb", {255, 140, 0}}}}};
    addInput(c, 0, "switch", true);
}

void cover(Component& c) {
    // Caught in the middle of a move: at 35, on the way to 80, and drawing power. Stop keeps
    // current_pos and removes target_pos, while Open and Close put the cover at the end position
    // at once.
    c.status["cover:0"] = {{"id", 0}, {"source", "http"}, {"state", "opening"}, {"apower", 86.2},
                           {"voltage", 230.4}, {"current", 0.41}, {"pf", 0.91}, {"freq", 50.0},
                           {"aenergy", energy(5123.4)}, {"current_pos", 35}, {"target_pos", 80},
                           {"move_timeout", 30.0}, {"move_started_at", 1714000000.5}, {"pos_control", true},
                           {"temperature", temperature(39.5)}};
    // Never calibrated: no position is known yet.
    c.status["cover:1"] = {{"id", 1}, {"source", "init"}, {"state", "closed"}, {"apower", 0},
                           {"voltage", 230.4}, {"current", 0}, {"pf", 0}, {"freq", 50.0},
                           {"aenergy", energy(0)}, {"pos_control", false}, {"temperature", temperature(39.5)}};
    // Both covers get the same settings; only the first has a name. Both branches of the
    // conditional are made json because a string and a null have no common type.
    for (int id : {0, 1}) {
        c.config["cover:" + std::to_string(id)] = {
            {"id", id}, {"name", id == 0 ? json("Office blind") : json(nullptr)}, {"in_mode", "dual"},
            {"initial_state", "stopped"}, {"power_limit", 1200}, {"maxtime_open", 60.0},
            {"maxtime_close", 60.0}, {"swap_inputs", false}, {"invert_directions", false}};
    }
    for (int id = 0; id < 4; ++id) addInput(c, id, "switch", id == 0);
}

void meter3(Component& c) {
    // The totals are the sums of the phases and have to be kept so when a value changes: 912.4 +
    // 221.8 - 540.2 = 594.0 for the active power, and 4.21 + 1.05 + 2.60 = 7.86 for the current.
    c.status["em:0"] = {{"id", 0},
                        {"a_current", 4.21}, {"a_voltage", 231.1}, {"a_act_power", 912.4}, {"a_aprt_power", 973.0},
                        {"a_pf", 0.94}, {"a_freq", 50.0},
                        {"b_current", 1.05}, {"b_voltage", 229.7}, {"b_act_power", 221.8}, {"b_aprt_power", 241.2},
                        {"b_pf", 0.92}, {"b_freq", 50.0},
                        // a PV inverter on phase C feeds back
                        {"c_current", 2.60}, {"c_voltage", 232.4}, {"c_act_power", -540.2}, {"c_aprt_power", 604.2},
                        {"c_pf", -0.89}, {"c_freq", 50.0},
                        {"n_current", nullptr}, {"total_current", 7.86}, {"total_act_power", 594.0},
                        {"total_aprt_power", 1818.4}, {"user_calibrated_phase", json::array()}};
    // The totals add up here too: 812345.6 + 402210.9 + 98765.4 = 1313321.9. Each total appears
    // under two names, so both need the same value. Only phase C has returned energy, matching its
    // negative power above.
    c.status["emdata:0"] = {{"id", 0}, {"a_total_act_energy", 812345.6}, {"a_total_act_ret_energy", 0},
                            {"b_total_act_energy", 402210.9}, {"b_total_act_ret_energy", 0},
                            {"c_total_act_energy", 98765.4}, {"c_total_act_ret_energy", 1234567.8},
                            {"total_act", 1313321.9}, {"total_act_ret", 1234567.8},
                            {"total_act_energy", 1313321.9}, {"total_act_ret_energy", 1234567.8}};
    c.config["em:0"] = {{"id", 0}, {"name", "Main feed"}, {"blink_mode_selector", "active_energy"},
                        {"phase_selector", "all"}, {"monitor_phase_sequence", true}, {"ct_type", "120A"}};
    // An explicit empty object: a default json value would be null and be sent as such.
    c.config["emdata:0"] = json::object();
    addTemperatureSensor(c, 0, 36.5);
}

void meter2c(Component& c) {
    // One row per channel, in the order of the ids: the first carries a load, the second is idle
    // but has counted energy in both directions.
    const struct { double current, voltage, power, aprt, pf, energy, ret; } ch[2] = {
        {3.12, 230.9, 701.3, 720.4, 0.97, 402331.2, 0},
        {0.0, 230.9, 0, 0, 0, 1520.8, 88.1},
    };
    for (int id : {0, 1}) {
        const std::string n = std::to_string(id);
        // Each channel is a component of its own, em1:0 and em1:1, with plain field names, unlike
        // em:0 of meter3, which holds three phases under the prefixes a_, b_ and c_.
        c.status["em1:" + n] = {{"id", id}, {"current", ch[id].current}, {"voltage", ch[id].voltage},
                                {"act_power", ch[id].power}, {"aprt_power", ch[id].aprt}, {"pf", ch[id].pf},
                                {"freq", 50.0}, {"calibration", "factory"}};
        c.status["em1data:" + n] = {{"id", id}, {"total_act_energy", ch[id].energy},
                                    {"total_act_ret_energy", ch[id].ret}};
        c.config["em1:" + n] = {{"id", id}, {"name", id == 0 ? json("Heat pump") : json("Garage")},
                                {"ct_type", "50A"}, {"reverse", false}};
        c.config["em1data:" + n] = json::object();
    }
}

void pm1(Component& c) {
    // The same key as meter3's, but with a single phase and no prefixes: act_power here,
    // a_act_power there. Code that reads "em:0" has to tell the two by their fields.
    c.status["em:0"] = {{"id", 0}, {"act_power", 64.8}, {"aprt_power", 71.5}, {"voltage", 228.6},
                        {"current", 0.31}, {"freq", 49.9}, {"pf", 0.0}};
    c.status["emdata:0"] = {{"id", 0}, {"total_act_energy", 48211.3}, {"total_act_ret_energy", 0}};
    c.config["em:0"] = {{"id", 0}, {"name", "Server rack"}, {"ct_type", "internal"}};
    c.config["emdata:0"] = json::object();
}

// One input of each type addInput knows, so the fields that depend on the type all appear in one
// device.
void input4(Component& c) {
    addInput(c, 0, "switch", true);
    addInput(c, 1, "button", false);
    addInput(c, 2, "analog", true, {{"percent", 42.4}});
    addInput(c, 3, "count", false,
             {{"counts", {{"total", 12345}, {"xtotal", 123.45}, {"by_minute", {3, 2, 4}}, {"minute_ts", 1714000000}}},
              {"freq", 3.25}});
    // An external probe on the add-on port.
    addTemperatureSensor(c, 100, 21.7);
}

// The model without anything to switch or measure on the mains: no entry here can be the target of
// a command, so each one is answered with "not found".
void ht(Component& c) {
    addTemperatureSensor(c, 0, 22.4);
    c.status["humidity:0"] = {{"id", 0}, {"rh", 71.2}};
    c.config["humidity:0"] = {{"id", 0}, {"name", nullptr}, {"report_thr", 5.0}, {"offset", 0.0}};
    c.status["devicepower:0"] = {{"id", 0}, {"battery", {{"V", 5.91}, {"percent", 87}}},
                                 {"external", {{"present", false}}}};
    c.config["devicepower:0"] = {{"id", 0}};
}

// The order matters in two ways: the first row is what findDef falls back to, and profiles() keeps
// the order, which a fleet follows when it assigns models round robin.
const Def kDefs[] = {
    {"relay2pm", "two-channel relay with power metering and two switch inputs", "Relay2PM", "TRX-R2PM-EU",
     "tamrixrelay2pm", 2, false, false, "1.4.2", "factory", "Kitchen relay", Net::WifiDhcp, true, true, false,
     false, 0, "1.5.0", nullptr, false, -58, 864210, true, relay2pm},
    {"plug", "metered plug, Matter", "PlugS", "TRX-PLG-S3", "tamrixplug", 3, false, false, "1.6.1", "cloud",
     nullptr, Net::WifiDhcp, true, false, false, true, 2, nullptr, nullptr, false, -49, 3550, true, plug},
    {"dimmer", "trailing-edge dimmer with two buttons", "Dimmer", "TRX-DIM1-G3", "tamrixdimmer", 3, true, false,
     "1.6.1", "factory", "Hall dimmer", Net::WifiDhcp, false, false, true, false, 0, nullptr, nullptr, false, -67,
     90061, true, dimmer},
    {"rgbw", "RGBW LED controller", "RGBW", "TRX-RGBW-PM", "tamrixrgbw", 2, false, false, "1.4.2", "factory",
     "Shelf LEDs", Net::WifiDhcp, true, true, false, false, 0, "1.5.0", nullptr, true, -72, 45, true, rgbw},
    {"cover", "two-channel cover controller", "Cover2PM", "TRX-CVR2-PM", "tamrixcover2", 2, false, false, "1.4.2",
     "factory", "Office blinds", Net::WifiStatic, true, false, false, false, 0, nullptr, nullptr, false, -61, 3661,
     true, cover},
    {"meter3", "three-phase energy meter on Ethernet", "Meter3Phase", "TRX-EM3-63A", "tamrixmeter3", 2, true,
     false, "1.4.0", "installer", "Main distribution", Net::Ethernet, true, true, true, false, 0, nullptr,
     "1.6.0-beta2", false, 0, 2592000, true, meter3},
    {"meter2c", "two-channel single-phase energy meter", "MeterDual", "TRX-EM1-2C", "tamrixmeter2c", 2, false,
     false, "1.4.2", "factory", nullptr, Net::WifiDhcp, false, false, false, false, 0, "1.5.0", nullptr, false,
     -75, 600, true, meter2c},
    {"pm1", "compact single-phase power meter, Matter", "PowerMini", "TRX-PM1-MINI", "tamrixpm1", 3, false, false,
     "1.6.1", "", nullptr, Net::WifiStatic, true, false, false, true, 0, nullptr, nullptr, false, -55, 59, true,
     pm1},
    {"input4", "four inputs: switch, button, analog, counter; add-on probe", "Input4", "TRX-IN4-DC",
     "tamrixinput4", 2, false, false, "1.4.2", "factory", "Plant room inputs", Net::WifiDhcp, true, true, false,
     false, 0, nullptr, nullptr, false, -68, 7200, false, input4},
    {"ht", "battery humidity and temperature sensor", "HTSensor", "TRX-HT-G3", "TamrixHT", 3, true, true, "1.6.1",
     "factory", "Archive room", Net::WifiDhcp, false, false, false, false, 0, nullptr, nullptr, false, -78, 0, true,
     ht},
};

// Returns a reference into the static table, valid for the whole run. An unknown name gives the
// first row, relay2pm, without an error; parseDeviceSetup has refused such names before through
// findProfile.
const Def& findDef(std::string_view name) {
    for (const Def& d : kDefs)
        if (name == d.name) return d;
    return kDefs[0];
}

// Four bytes that tell addresses apart: the IPv4 octets, else a hash.
std::uint32_t addressBits(std::string_view address) {
    unsigned a, b, c, d;
    char tail;
    const std::string text(address);
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 && c < 256 &&
        d < 256)
        return (a << 24) | (b << 16) | (c << 8) | d;
    // Other text, such as an IPv6 address, is mixed byte by byte into 32 bits; the unsigned
    // product wraps by definition. Different texts can meet in one value, which IPv4 addresses
    // cannot.
    std::uint32_t h = 2166136261u;
    for (unsigned char ch : address) h = (h ^ ch) * 16777619u;
    return h;
}

std::string hex(std::uint64_t v, int digits, bool upper) {
    // Sixteen digits of a 64-bit value and the terminator. digits is the least width, filled with
    // zeros, and does not cut a longer value.
    char buf[17];
    std::snprintf(buf, sizeof buf, upper ? "%0*llX" : "%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

// Changes A to Z only and so does not depend on the locale.
std::string lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// "0afa02" -> "0a:fa:02"
std::string colonPairs(const std::string& digits) {
    std::string out;
    // The separator goes before each pair but the first. An odd number of digits would leave a
    // single one at the end.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i) out += ':';
        out += digits.substr(i, 2);
    }
    return out;
}

}  // namespace

const std::vector<ProfileInfo>& profiles() {
    // Built at the first call and kept, so callers may hold the reference.
    static const std::vector<ProfileInfo> list = [] {
        std::vector<ProfileInfo> out;
        for (const Def& d : kDefs) out.push_back({d.name, d.description});
        return out;
    }();
    return list;
}

// Tells an unknown name from a known one, which findDef with its fallback cannot.
bool findProfile(std::string_view name) {
    for (const Def& d : kDefs)
        if (name == d.name) return true;
    return false;
}

namespace {
// Lets the shorter constructor pass through the full one, with the other fields of DeviceSetup at
// their defaults.
DeviceSetup setupOf(std::string_view profile) {
    DeviceSetup setup;
    setup.profile = std::string(profile);
    return setup;
}
}  // namespace

DeviceModel::DeviceModel(std::string_view profile, std::string_view address)
    : DeviceModel(setupOf(profile), address) {}

// Builds the three documents once: info_ first, then the components of the model, then the
// sections common to all models. Later parts read earlier ones, such as the name from info_ and
// cfg_rev from the status, so the order counts. Afterwards command() changes status_, and status()
// adds the time to a copy.
DeviceModel::DeviceModel(const DeviceSetup& setup, std::string_view address)
    : started_(std::chrono::steady_clock::now()) {
    const Def& def = findDef(setup.profile);
    const std::string addr(address);
    // A locally administered prefix, then the address: never a real vendor's.
    const std::string mac = "027A" + hex(addressBits(setup.idAddress.empty() ? address : setup.idAddress), 8, true);
    id_ = std::string(def.idPrefix) + "-" + (def.upperCaseId ? mac : lower(mac));
    const std::string ver = setup.firmware.empty() ? std::string(def.ver) : setup.firmware;
    // Contains the same version as "ver", so a firmware given in the setup shows in both.
    const std::string fwId = "20240611-101500/" + ver + "-g3c1f0e2";
    // The setup's name goes before the model's, and a device with neither reports null, not an
    // empty text.
    const json name = !setup.name.empty() ? json(setup.name) : def.deviceName ? json(def.deviceName) : json(nullptr);

    info_ = {{"name", name},
             {"id", id_},
             {"mac", mac},
             {"slot", def.gen >= 3 ? 0 : 1},
             {"model", def.model},
             {"gen", def.gen},
             {"fw_id", fwId},
             {"ver", ver},
             {"app", def.app},
             // A protected device says so, as real ones do.
             {"auth_en", def.authEn || setup.protection != Protection::None},
             {"auth_domain", def.authEn || setup.protection != Protection::None ? json(id_) : json(nullptr)},
             {"provision", def.provision}};
    if (def.gen >= 3) info_["matter"] = true;

    status_ = json::object();
    config_ = json::object();
    // The parts refer to the two members, which therefore have to be set to empty objects first
    // and not replaced afterwards.
    Component parts{status_, config_};
    def.components(parts);

    // Stays an empty object when the model offers no update; meter3 offers only a beta.
    json updates = json::object();
    if (def.stableUpdate) updates["stable"] = {{"version", def.stableUpdate}};
    if (def.betaUpdate) updates["beta"] = {{"version", def.betaUpdate}};
    status_["sys"] = {{"mac", mac}, {"restart_required", def.restartRequired}, {"ram_size", 262144},
                      {"ram_free", 118240}, {"fs_size", 458752}, {"fs_free", 180224}, {"cfg_rev", def.gen == 3 ? 0 : 14},
                      {"kvs_rev", 2}, {"schedule_rev", 0}, {"webhook_rev", 0}, {"available_updates", updates},
                      {"reset_reason", 3}};
    // The version id stands in one of two places, never in both: input4 has it at the top of the
    // status, the other models under "sys".
    if (def.fwIdInSys) status_["sys"]["fw_id"] = fwId;
    else status_["fw_id"] = fwId;

    const bool wired = def.net == Net::Ethernet;
    if (wired) {
        // A wired device still has a Wi-Fi section, with null for address and network, so its
        // address is found under "eth" alone.
        status_["wifi"] = {{"sta_ip", nullptr}, {"status", "disconnected"}, {"ssid", nullptr}, {"rssi", 0}};
        status_["eth"] = {{"ip", addr}};
    } else {
        status_["wifi"] = {{"sta_ip", addr}, {"status", "got ip"}, {"ssid", "SiteNet"}, {"rssi", def.rssi},
                           {"bssid", "02:5c:8a:" + colonPairs(hex(addressBits(address) & 0xffffff, 6, false))}};
    }
    status_["cloud"] = {{"connected", def.cloud}};
    status_["mqtt"] = {{"connected", def.mqtt}};
    status_["ws"] = {{"connected", def.ws}};
    status_["ble"] = json::object();
    if (def.gen >= 3) status_["matter"] = {{"num_fabrics", def.matterFabrics}, {"commissionable", def.matterCommissionable}};

    const bool staticIp = def.net == Net::WifiStatic;
    // Name, MAC, version id and cfg_rev repeat what the other two documents say, and are copied
    // from there so that they agree.
    config_["sys"] = {{"device", {{"name", info_["name"]}, {"mac", mac}, {"fw_id", fwId}, {"discoverable", true},
                                  {"eco_mode", false}}},
                      {"location", {{"tz", "Europe/Vienna"}, {"lat", 48.2}, {"lon", 16.37}}},
                      {"sntp", {{"server", "time.tamrix.example"}}},
                      {"cfg_rev", status_["sys"]["cfg_rev"]}};
    // The fields for a fixed address hold values for WifiStatic models and null under DHCP. A
    // wired device has its station disabled and without a network name.
    config_["wifi"] = {
        {"ap", {{"ssid", id_}, {"is_open", true}, {"enable", false}}},
        {"sta", {{"ssid", wired ? json(nullptr) : json("SiteNet")}, {"is_open", false}, {"enable", !wired},
                 {"ipv4mode", staticIp ? "static" : "dhcp"}, {"ip", staticIp ? json(addr) : json(nullptr)},
                 {"netmask", staticIp ? json("255.255.255.0") : json(nullptr)},
                 {"gw", staticIp ? json("192.168.1.1") : json(nullptr)}, {"nameserver", nullptr}}},
        {"roam", {{"rssi_thr", -80}, {"interval", 60}}}};
    if (wired)
        config_["eth"] = {{"enable", true}, {"ipv4mode", "dhcp"}, {"ip", nullptr}, {"netmask", nullptr},
                          {"gw", nullptr}, {"nameserver", nullptr}};
    config_["cloud"] = {{"enable", def.cloud}, {"server", "iot.tamrix.example:6022/jrpc"}};
    // A device with MQTT off keeps the section but has no server. Client id and topic prefix are
    // the device id, so they differ between devices as the ids do.
    config_["mqtt"] = {{"enable", def.mqtt}, {"server", def.mqtt ? json("mqtt.site.lan:1883") : json(nullptr)},
                       {"client_id", id_}, {"user", nullptr}, {"topic_prefix", id_}, {"rpc_ntf", true},
                       {"status_ntf", false}};
    config_["ws"] = {{"enable", def.ws}, {"server", def.ws ? json("ws://bms.site.lan:8080/ws") : json(nullptr)},
                     {"ssl_ca", "ca.pem"}};
    config_["ble"] = {{"enable", true}, {"rpc", {{"enable", true}}}};
    if (def.gen >= 3) config_["matter"] = {{"enable", true}};

    uptimeAtStart_ = def.uptime;
}

// Works on a copy, so the time fields do not end up in status_. Uptime is the model's starting
// value plus the seconds since construction: relay2pm reports 864240 after 30 s. These are
// measured with the steady clock, so setting the system time does not make the uptime jump.
json DeviceModel::status() const {
    json s = status_;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &local);
    s["sys"]["uptime"] = uptimeAtStart_ + static_cast<double>(elapsed.count());
    s["sys"]["unixtime"] = static_cast<std::int64_t>(now);
    s["sys"]["time"] = hhmm;
    return s;
}

}  // namespace tamrix::devsim

namespace tamrix::devsim {
namespace {

// The flag in a CommandReply says how to read the other member: false means an error object, true
// a result.
DeviceModel::CommandReply rpcError(int code, std::string message) {
    return {false, {{"code", code}, {"message", std::move(message)}}};
}

// An integer parameter within [lo, hi]; absent leaves `out` as it was.
bool intParam(const json& params, const char* key, int lo, int hi, json& out) {
    // A missing key is no error, so a command may change one value and leave the others.
    const auto it = params.find(key);
    if (it == params.end()) return true;
    if (!it->is_number()) return false;
    const double v = it->get<double>();
    // Numbers with a fraction are refused, while a whole number written as a decimal passes: 50.0
    // is stored as 50, 50.5 is turned down. Both limits are allowed values.
    if (v != static_cast<int>(v) || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Has to match the branches in command(), which does not check the method itself: there, a method
// of an unknown kind would be handled as a cover's, and an unknown cover method as Calibrate.
bool DeviceModel::isCommand(std::string_view method) {
    for (std::string_view m : {"Switch.Set", "Light.Set", "RGBW.Set", "Cover.Open", "Cover.Close", "Cover.Stop",
                               "Cover.Calibrate"})
        if (m == method) return true;
    return false;
}

// Finds the component in status_ and changes it there, so the next status() shows the result.
// Checks run from the general to the particular: id, component, then the parameters of the kind.
DeviceModel::CommandReply DeviceModel::command(std::string_view method, const json& params) {
    if (!params.is_object() || !params.contains("id") || !params["id"].is_number_integer())
        return rpcError(-103, "Invalid argument 'id'!");
    const int id = params["id"].get<int>();
    const std::string_view kind = method.substr(0, method.find('.'));
    // "Switch.Set" with id 1 becomes "switch:1", the key the model's function used.
    std::string key = kind == "Switch" ? "switch" : kind == "Light" ? "light" : kind == "RGBW" ? "rgbw" : "cover";
    key += ":" + std::to_string(id);
    // Tested before the access below, because operator[] would create the missing component.
    if (!status_.contains(key)) return rpcError(-105, "Argument 'id', value " + std::to_string(id) + " not found!");
    json& c = status_[key];
    c["source"] = "http";

    if (kind != "Cover") {
        const bool wasOn = c.value("output", false);
        // The new values are gathered in a copy and stored once all parameters have passed, so a
        // command refused for a bad colour does not leave the output already switched.
        json next = c;
        if (const auto on = params.find("on"); on != params.end()) {
            if (!on->is_boolean()) return rpcError(-103, "Invalid argument 'on'!");
            next["output"] = on->get<bool>();
        }
        // A switch has no brightness; the parameter is ignored there.
        if (kind != "Switch" && !intParam(params, "brightness", 0, 100, next["brightness"]))
            return rpcError(-103, "Invalid argument 'brightness'!");
        if (kind == "RGBW") {
            if (!intParam(params, "white", 0, 255, next["white"])) return rpcError(-103, "Invalid argument 'white'!");
            if (const auto rgb = params.find("rgb"); rgb != params.end()) {
                if (!rgb->is_array() || rgb->size() != 3) return rpcError(-103, "Invalid argument 'rgb'!");
                // Each colour value is wrapped in an object with one key, so that intParam's test
                // for whole numbers and range serves here too: [255, 0, 300] fails at the third.
                for (std::size_t i = 0; i < 3; ++i)
                    if (!intParam(json{{"v", (*rgb)[i]}}, "v", 0, 255, next["rgb"][i]))
                        return rpcError(-103, "Invalid argument 'rgb'!");
            }
        }
        // Off draws no power.
        if (!next.value("output", false) && next.contains("apower")) next["apower"] = 0;
        c = std::move(next);
        // The output before this command, not after it.
        return {true, {{"was_on", wasOn}}};
    }

    // Covers move at once to where they were sent: a simulated motor needs
    // no time, and the position is what the page shows.
    const bool positioned = c.value("pos_control", false);
    // Without calibration only the state changes: cover:1 reports "open" and still no position.
    // After Cover.Calibrate the same command also sets its position to 100.
    if (method == "Cover.Open") {
        c["state"] = "open";
        if (positioned) c["current_pos"] = 100, c["target_pos"] = 100;
    } else if (method == "Cover.Close") {
        c["state"] = "closed";
        if (positioned) c["current_pos"] = 0, c["target_pos"] = 0;
    } else if (method == "Cover.Stop") {
        c["state"] = "stopped";
        // A stopped cover is no longer on its way anywhere; current_pos stays as it was.
        c.erase("target_pos");
    } else {  // Calibrate: afterwards the device knows its positions
        c["state"] = "closed";
        c["pos_control"] = true;
        c["current_pos"] = 0;
    }
    // The move is already over when the reply goes out, so the motor draws nothing in any of the
    // four cases.
    c["apower"] = 0;
    return {true, nullptr};
}

}  // namespace tamrix::devsim
