#pragma once

// The platform services of velmora-service, chosen here and nowhere else:
// no desktop (no windows, keys or clipboard to drive), no shell to open
// pages with, the spreadsheet reader as the desktop has it, and the login
// browser of makeServiceBrowser.

#include <memory>

#include "velmora/platform/platform.h"
#include "velmora/settings/program_home.h"

namespace velmora::service {

platform::Services makeServiceServices(const ProgramHome& home);

// The login browser of the service: the browser engine offscreen in the
// short-lived velmora-login-helper process, with the home's browser folder.
std::unique_ptr<platform::Browser> makeServiceBrowser(const ProgramHome& home);

}  // namespace velmora::service
