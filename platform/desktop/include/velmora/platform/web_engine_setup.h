#pragma once

// The browser engine's process-wide set-up and the processor pin, made before
// the program's QApplication, and the settings every browser profile gets.
// Chromium reads its switches once, when the first profile is made, so they
// are set here for every browser window of the program at once.

#include <filesystem>
#include <string>

class QWebEngineProfile;

namespace velmora::platform {

// The switches that keep the engine small: one renderer process for all
// pages, no GPU (the pages are a login form and a goods list), and, when
// Chromium runs without its sandbox (as root), no zygote processes.
// Appended before the switches already in QTWEBENGINE_CHROMIUM_FLAGS, which
// therefore win; as root "--no-sandbox" is added.
std::string webEngineSwitches(bool asRoot);
void prepareWebEngine();

// Pins the calling thread to the first processor (pinThreadsToFirstProcessor);
// the threads it starts from then on inherit the pin. The browser engine
// starts its helper processes from its own threads, so they start through
// `launcher`
// (velmora-web-helper), which gives each of them back the processors this
// process had before the pin and then becomes the engine's own helper.
// Returns false when the launcher is missing (the helpers then stay on the
// first processor) or the pin failed.
bool pinToFirstProcessor(const std::filesystem::path& launcher);

// The variables the launcher reads: the engine's real helper program and
// the processors to give back ("0-3", "0,2").
inline constexpr const char* kHelperProgramVariable = "VELMORA_WEBENGINE_PROCESS";
inline constexpr const char* kHelperProcessorsVariable = "VELMORA_WEBENGINE_CPUS";

// A small HTTP cache (on disk for a stored profile, in memory for one
// without storage) and no spell checking; for every profile the program
// makes, the default one included.
void configureWebEngineProfile(QWebEngineProfile& profile);

}  // namespace velmora::platform
