#pragma once

// The vendor's update host on the fake marketplace (host "update"):
//
//   /renewer.html          the update page {"data":{"version","update_url"}}
//   /renewer.exe(.sig)     the updater and its signature
//   /release/velmora(.sig) the new main program and its signature
//
// A file or signature left empty is not there (404). Signatures are made as
// the vendor makes them, with tools/sign-release or signRelease below: over
// the file's digest, the program's name and, for the main program, its
// version (see common/release_signature.h).

#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/common/release_signature.h"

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

// The 64-byte signature sign-release would write for the file with that
// identity, made with the Ed25519 private key in the PEM file; empty when
// the key cannot be read or used.
std::string signRelease(const std::filesystem::path& privateKeyPem, const ReleaseIdentity& identity,
                        std::string_view file);

}  // namespace velmora::tools
