#pragma once

// What happens when the main window is created: hot keys, the dedupe cache,
// the robot path, the public address, the ready line, the saved settings,
// page 0, the WeChat group names and the queue. Headless: the Qt window only
// shows the result.

#include <cstddef>
#include <string>

#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/platform.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/program_home.h"

namespace velmora {

// The machine's public IPv4 address from the configured lookup service, or
// empty text when the service is not configured, unreachable or answers
// without the address. An answer that is not an IPv4 or IPv6 address is
// logged and counts as none.
std::string lookupPublicIp(const DeploymentConfig& config, const form::OperationLog& log);

// An IPv4 address in dotted form or an IPv6 address, nothing around it.
bool isIpAddress(std::string_view text);

// The temporary files that saves cut short by a crash left in the home and
// its data folder, removed (one log line when there were any); answers how
// many went. The first step at start, before any file is read.
std::size_t removeInterruptedSaves(const ProgramHome& home, const form::OperationLog& log);

struct StartupContext {
    form::FormModel& form;
    form::EventRouter& router;
    const form::OperationLog& log;
    platform::Services& services;
    const ProgramHome& home;
    const DeploymentConfig& config;
};

struct StartupResult {
    std::string publicIp;  // never empty: the configured fallback stands in
};

// The window-creation steps, in order. The login window and the push-follow
// connection join here when their subsystems exist.
StartupResult createMainWindowState(const StartupContext& context);

}  // namespace velmora
