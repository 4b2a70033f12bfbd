#pragma once

// The vendor's update host on the fake marketplace (host "update"):
//
//   /renewer.html          the update page {"data":{"version","update_url"}}
//   /renewer.exe(.sig)     the updater and its signature
//   /release/velmora(.sig) the new main program and its signature
//
// A file or signature left empty is not there (404).

#include <string>

namespace velmora::tools {

inline constexpr const char* kFakeProgramPath = "/release/velmora";

struct FakeUpdateSite {
    std::string version = "1.36";
    std::string updateUrl;  // data.update_url; empty: the member is left out
    std::string page;       // served instead of the JSON page when not empty
    std::string updater;
    std::string updaterSignature;
    std::string program;
    std::string programSignature;
};

}  // namespace velmora::tools
