// velmora-convert: one conversion of one offer, as the program would run it
// with the settings, dedupe list and deployment of a program home, printed
// as JSON. For trying offers and deployments without the window.

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/endpoints.h"
#include "velmora/common/clock.h"
#include "velmora/common/http.h"
#include "velmora/common/ini.h"
#include "velmora/common/text_ops.h"
#include "velmora/conversion/converter.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/platform.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/program_home.h"
#include "velmora/settings/startup.h"

namespace {

using namespace velmora;

constexpr std::string_view kUsage =
    "usage: velmora-convert [--home DIR] [--mode broadcast|workbench] [--source WORD]\n"
    "                       [--cookies TEXT] [--set CONTROL=VALUE]... [--no-pause] OFFER_TEXT\n"
    "\n"
    "Converts one offer with the settings, dedupe list and velmora.ini of the program home\n"
    "and prints the result as JSON.\n"
    "  --home DIR        the program home (default: as the program chooses it)\n"
    "  --mode MODE       broadcast (the send loop's conditions apply) or workbench (default)\n"
    "  --source WORD     the queued row's source word, e.g. 监控\n"
    "  --cookies TEXT    the session's cookie text instead of the home's data/cookies.txt\n"
    "  --set C=V         a control's value after the settings are loaded: an edit box takes\n"
    "                    text, a check box or radio button 真 or 假, a combo box an item value\n"
    "  --no-pause        leave out the 3-second pauses after a stop\n"
    "\"\\n\" in OFFER_TEXT and in edit-box values stands for a line break.\n";

struct Options {
    std::optional<std::filesystem::path> home;
    std::string mode{conversion::kModeWorkbench};
    std::string source;
    std::optional<std::string> cookies;
    std::vector<std::pair<std::string, std::string>> sets;
    bool pauses = true;
    std::string offer;
};

struct UsageError {
    std::string message;
};

// Offer and edit texts are CR LF text; a shell gives LF or the two
// characters backslash and n.
std::string crlfText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

Options parse(const std::vector<std::string_view>& args) {
    Options o;
    std::vector<std::string_view> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (optionsEnded || !arg.starts_with("--")) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--no-pause") {
            o.pauses = false;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--home" && name != "--mode" && name != "--source" && name != "--cookies" &&
            name != "--set")
            throw UsageError{"unknown option " + std::string(name)};
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError{std::string(name) + " needs a value"};
            value = args[++i];
        }
        if (name == "--home") {
            o.home = std::filesystem::path(std::string(*value));
        } else if (name == "--mode") {
            if (*value == "broadcast")
                o.mode = conversion::kModeBroadcast;
            else if (*value == "workbench")
                o.mode = conversion::kModeWorkbench;
            else
                throw UsageError{"--mode is broadcast or workbench, not " + std::string(*value)};
        } else if (name == "--source") {
            o.source = *value;
        } else if (name == "--cookies") {
            o.cookies = std::string(*value);
        } else {
            const std::size_t eq = value->find('=');
            if (eq == std::string_view::npos || eq == 0)
                throw UsageError{"--set takes CONTROL=VALUE, not " + std::string(*value)};
            o.sets.emplace_back(value->substr(0, eq), value->substr(eq + 1));
        }
    }
    if (positional.size() != 1)
        throw UsageError{positional.empty() ? "no OFFER_TEXT given"
                                            : "more than one OFFER_TEXT given"};
    o.offer = crlfText(positional[0]);
    if (o.home && !std::filesystem::is_directory(*o.home))
        throw UsageError{"no such folder: " + o.home->string()};
    return o;
}

void applySet(form::FormModel& form, const std::string& name, const std::string& value) {
    const std::optional<form::ControlId> id = form::findControl(name);
    if (!id)
        throw UsageError{"no control named " + name};
    switch (form::info(*id).kind) {
        case form::ControlKind::Edit:
            form.setText(*id, crlfText(value));
            return;
        case form::ControlKind::Check:
        case form::ControlKind::Radio:
            if (value != kIniYes && value != kIniNo)
                throw UsageError{name + " takes 真 or 假, not " + value};
            form.setChecked(*id, value == kIniYes);
            return;
        case form::ControlKind::Combo: {
            const std::string digits = value.starts_with('-') ? value.substr(1) : value;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
                digits.size() > 18)
                throw UsageError{name + " takes a whole number, not " + value};
            form.setItems(*id, {{value, std::stoll(value)}});
            form.setSelection(*id, 0);
            return;
        }
        default:
            throw UsageError{name + " is not an edit box, check box, radio button or combo box"};
    }
}

// The real time for the log and the time stamps, but no pauses.
class NoPauseClock final : public Clock {
  public:
    TimePoint now() const override { return systemClock().now(); }
    WaitResult sleepFor(Milliseconds, const WaitControl*, const std::function<void()>&) override {
        return WaitResult::Elapsed;
    }
};

nlohmann::ordered_json resultJson(const conversion::ConversionResult& r) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"itemId", &r.itemId},
        {"title", &r.title},
        {"shortTitle", &r.shortTitle},
        {"copyText", &r.copyText},
        {"pictureUrl", &r.pictureUrl},
        {"price", &r.price},
        {"couponValue", &r.couponValue},
        {"afterCouponPrice", &r.afterCouponPrice},
        {"couponRemaining", &r.couponRemaining},
        {"couponTaken", &r.couponTaken},
        {"freeShipping", &r.freeShipping},
        {"monthlySales", &r.monthlySales},
        {"couponPageUrl", &r.couponPageUrl},
        {"wechatClickUrl", &r.wechatClickUrl},
        {"qqClickUrl", &r.qqClickUrl},
        {"wakeUrl", &r.wakeUrl},
        {"taoPassword", &r.taoPassword},
        {"twoInOneShortUrl", &r.twoInOneShortUrl},
        {"wechatText", &r.wechatText},
        {"qqText", &r.qqText},
        {"itemRecord", &r.itemRecord},
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, value] : fields)
        out[name] = *value;
    return out;
}

int run(const Options& o) {
    const ProgramHome home = resolveProgramHome(currentHomeSources(o.home));
    const DeploymentConfig config = DeploymentConfig::load(home);
    applyNetworkSettings(config.network());

    // The program's own start: dedupe list, public address, saved settings.
    form::FormModel form;
    form::EventRouter router;
    Clock& clock = systemClock();
    const form::OperationLog log(form, clock);
    const HttpFailureLog httpFailures([&log](std::string_view line) { log.appendLog(line); });
    platform::Services services = platform::makeSimulatedServices();
    const StartupResult started =
        createMainWindowState({form, router, log, services, home, config});
    for (const auto& [name, value] : o.sets)
        applySet(form, name, value);

    std::unique_ptr<affiliate::CookieSource> cookies;
    if (o.cookies)
        cookies = std::make_unique<affiliate::TextCookieSource>(*o.cookies);
    else
        cookies = std::make_unique<affiliate::FileCookieSource>(
            affiliate::sessionCookieFile(home.root()));

    NoPauseClock noPause;
    affiliate::SessionValues session;
    conversion::WebContext web;
    web.endpoints = affiliate::endpointsByRole([&config](std::string_view role) {
        const std::optional<EndpointRole> found = findRole(role);
        return found ? config.endpoint(*found) : std::string();
    });
    web.publicIp = started.publicIp;
    web.clock = &clock;
    conversion::Converter converter(conversion::ConverterServices{
        form, log, o.pauses ? clock : noPause, std::move(web), session, *cookies,
        config.defaultCredentials(), home.dedupeFile(), conversion::defaultLinkStep()});

    std::string offer = o.offer;
    conversion::ConversionResult result;
    const std::string status = converter.convertOffer(offer, o.mode, o.source, result);

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = status;
    out["offerText"] = offer;
    out["result"] = resultJson(result);
    out["log"] = form::logMessages(form.text(ctl::编辑框_运行日志));
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::string_view arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    try {
        const Options options = parse(args);
        return run(options);
    } catch (const UsageError& e) {
        std::cerr << "velmora-convert: " << e.message << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velmora-convert: " << e.what() << '\n';
        return 1;
    }
}
