#pragma once

// Programs the updater brings in are started only when the vendor signed
// them: an Ed25519 signature, kept beside the file at its download address
// followed by ".sig" (64 raw bytes), checked against the vendor's public key
// (base64 of its 32 raw bytes) from the deployment.
//
// The signature covers what the file is as well as its bytes, so that a
// correctly signed old build cannot be passed off as another version or as
// the other program. The signed message is exactly these bytes (each line
// ends in one LF, no carriage returns, no blanks around "="):
//
//   velmora-release 1\n
//   name=NAME\n            "velmora" (the main program) or "renewer" (the updater)
//   version=VERSION\n      the version the update page names; empty for the updater
//   sha256=HEX\n           SHA-256 of the whole file, 64 lower-case hex digits
//
// tools/sign-release writes such signatures.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kMainProgramName = "velmora";
inline constexpr std::string_view kUpdaterProgramName = "renewer";

// What a signature vouches for besides the bytes.
struct ReleaseIdentity {
    std::string name;     // kMainProgramName or kUpdaterProgramName
    std::string version;  // empty for the updater
};

// The message signed for a file of that identity whose SHA-256 is the given
// 64 lower-case hex digits.
std::string releaseMessage(const ReleaseIdentity& identity, std::string_view sha256Hex);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

enum class ReleaseCheck {
    Verified,
    NoKey,         // the deployment names no public key
    BadKey,        // the key is not base64 of 32 bytes
    NoSignature,   // nothing of 64 bytes at the signature address
    BadSignature,  // the signature does not match the file, its identity and the key
    Unreadable,    // the downloaded file cannot be read
    NotInstalled,  // verified, but it could not be made executable or renamed
};

// Why a program was refused, in the marketer's words ("下载的程序没有签名").
std::string releaseCheckReason(ReleaseCheck check);

// Checks a signature over the message; Verified, NoKey, BadKey, NoSignature
// (a signature that is not 64 bytes) or BadSignature.
ReleaseCheck verifyEd25519(std::string_view publicKeyBase64, std::string_view message,
                           std::string_view signature);

// Fetches the signature from signatureUrl and checks it over the downloaded
// file and the identity it is expected to have. A verified file becomes
// executable and is renamed to target, replacing what was there; anything
// else deletes the download and leaves target alone. The file is never
// executable before it passed.
ReleaseCheck installSignedProgram(const std::filesystem::path& downloaded,
                                  const std::filesystem::path& target,
                                  const std::string& signatureUrl, std::string_view publicKeyBase64,
                                  const ReleaseIdentity& identity);

}  // namespace velmora
