#include "velmora/common/release_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "velmora/common/files.h"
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

bool syncFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

}  // namespace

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
                                  const std::string& signatureUrl,
                                  std::string_view publicKeyBase64) {
    std::string raw;
    ReleaseCheck check = readKey(publicKeyBase64, raw);
    if (check == ReleaseCheck::Verified) {
        Bytes content;
        if (!readFileBytes(downloaded, content)) {
            check = ReleaseCheck::Unreadable;
        } else {
            WebRequest request;
            request.url = signatureUrl;
            const Bytes signature = web_fetch_bytes(request);
            check = verifyEd25519(publicKeyBase64, content, signature);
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
