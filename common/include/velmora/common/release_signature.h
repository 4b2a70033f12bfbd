#pragma once

// Programs the updater brings in are started only when the vendor signed
// them: an Ed25519 signature over the whole file, kept beside it at the
// download address followed by ".sig" (64 raw bytes), checked against the
// vendor's public key (base64 of its 32 raw bytes) from the deployment.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

enum class ReleaseCheck {
    Verified,
    NoKey,         // the deployment names no public key
    BadKey,        // the key is not base64 of 32 bytes
    NoSignature,   // nothing of 64 bytes at the signature address
    BadSignature,  // the signature does not match the file and the key
    Unreadable,    // the downloaded file cannot be read
    NotInstalled,  // verified, but it could not be made executable or renamed
};

// Why a program was refused, in the marketer's words ("下载的程序没有签名").
std::string releaseCheckReason(ReleaseCheck check);

// Checks a signature over the message; Verified, NoKey, BadKey, NoSignature
// (a signature that is not 64 bytes) or BadSignature.
ReleaseCheck verifyEd25519(std::string_view publicKeyBase64, std::string_view message,
                           std::string_view signature);

// Fetches the signature from signatureUrl and checks the downloaded file with
// it. A verified file becomes executable and is renamed to target, replacing
// what was there; anything else deletes the download and leaves target alone.
// The file is never executable before it passed.
ReleaseCheck installSignedProgram(const std::filesystem::path& downloaded,
                                  const std::filesystem::path& target,
                                  const std::string& signatureUrl,
                                  std::string_view publicKeyBase64);

}  // namespace velmora
