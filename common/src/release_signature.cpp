#include "velmora/common/release_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "velmora/common/http.h"

namespace velmora {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct KeyRelease {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextRelease {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Strict base64 of exactly 32 bytes; empty for anything else.
std::string decodeKey(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() != 44 || text.substr(43) != "=" || text.substr(42, 1) == "=")
        return {};
    unsigned char out[34] = {};
    const int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n != 33)
        return {};
    return std::string(reinterpret_cast<const char*>(out), kKeyBytes);
}

// NoKey, BadKey, or Verified with the raw key in `raw`.
ReleaseCheck readKey(std::string_view publicKeyBase64, std::string& raw) {
    if (publicKeyBase64.find_first_not_of(" \t") == std::string_view::npos)
        return ReleaseCheck::NoKey;
    raw = decodeKey(publicKeyBase64);
    return raw.size() == kKeyBytes ? ReleaseCheck::Verified : ReleaseCheck::BadKey;
}

std::string toHex(const unsigned char* bytes, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    return out;
}

// SHA-256 of the file read in pieces: a program may be large, and only its
// digest is signed. Empty when the file cannot be read.
std::string fileSha256Hex(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const std::unique_ptr<EVP_MD_CTX, ContextRelease> context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    char piece[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), piece, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return {};
    return toHex(digest, size);
}

bool syncFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

}  // namespace

std::string releaseMessage(const ReleaseIdentity& identity, std::string_view sha256Hex) {
    std::string message = "velmora-release 1\nname=";
    message += identity.name;
    message += "\nversion=";
    message += identity.version;
    message += "\nsha256=";
    message += sha256Hex;
    message += '\n';
    return message;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    return toHex(digest, size);
}

std::string releaseCheckReason(ReleaseCheck check) {
    switch (check) {
        case ReleaseCheck::Verified:
            return "签名校验通过";
        case ReleaseCheck::NoKey:
            return "未配置更新公钥（UpdatePublicKey），无法校验下载的程序";
        case ReleaseCheck::BadKey:
            return "更新公钥（UpdatePublicKey）无效，无法校验下载的程序";
        case ReleaseCheck::NoSignature:
            return "下载的程序没有签名";
        case ReleaseCheck::BadSignature:
            return "下载的程序签名不符";
        case ReleaseCheck::Unreadable:
            return "下载的程序无法读取";
        case ReleaseCheck::NotInstalled:
            return "下载的程序无法放到位";
    }
    return {};
}

ReleaseCheck verifyEd25519(std::string_view publicKeyBase64, std::string_view message,
                           std::string_view signature) {
    std::string raw;
    if (const ReleaseCheck key = readKey(publicKeyBase64, raw); key != ReleaseCheck::Verified)
        return key;
    if (signature.size() != kSignatureBytes)
        return ReleaseCheck::NoSignature;
    const std::unique_ptr<EVP_PKEY, KeyRelease> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    if (!key)
        return ReleaseCheck::BadKey;
    const std::unique_ptr<EVP_MD_CTX, ContextRelease> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return ReleaseCheck::BadSignature;
    }
    const int ok = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return ok == 1 ? ReleaseCheck::Verified : ReleaseCheck::BadSignature;
}

ReleaseCheck installSignedProgram(const std::filesystem::path& downloaded,
                                  const std::filesystem::path& target,
                                  const std::string& signatureUrl, std::string_view publicKeyBase64,
                                  const ReleaseIdentity& identity) {
    std::string raw;
    ReleaseCheck check = readKey(publicKeyBase64, raw);
    if (check == ReleaseCheck::Verified) {
        const std::string digest = fileSha256Hex(downloaded);
        if (digest.empty()) {
            check = ReleaseCheck::Unreadable;
        } else {
            WebRequest request;
            request.url = signatureUrl;
            const Bytes signature = web_fetch_bytes(request);
            check = verifyEd25519(publicKeyBase64, releaseMessage(identity, digest), signature);
        }
    }
    std::error_code ec;
    if (check == ReleaseCheck::Verified) {
        std::filesystem::permissions(
            downloaded,
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec,
            ec);
        if (!ec && syncFile(downloaded))
            std::filesystem::rename(downloaded, target, ec);
        if (ec)
            check = ReleaseCheck::NotInstalled;
    }
    if (check != ReleaseCheck::Verified)
        std::filesystem::remove(downloaded, ec);
    return check;
}

}  // namespace velmora
