#include "velmora/settings/credential_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

#include "velmora/common/crypto.h"

namespace velmora {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr int kKeyBytes = 32;
constexpr int kRounds = 100000;

using Key = std::array<unsigned char, kKeyBytes>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

bool deriveKey(std::string_view passphrase, const unsigned char* salt, Key& key) {
    return PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt,
                             kSaltBytes, kRounds, EVP_sha256(), kKeyBytes, key.data()) == 1;
}

}  // namespace

std::string encipherCredential(std::string_view text, std::string_view passphrase) {
    std::string out(kSaltBytes + kNonceBytes + text.size() + kTagBytes, '\0');
    auto* salt = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* nonce = salt + kSaltBytes;
    unsigned char* body = nonce + kNonceBytes;
    unsigned char* tag = body + text.size();
    Key key{};
    if (RAND_bytes(salt, kSaltBytes + kNonceBytes) != 1 || !deriveKey(passphrase, salt, key))
        return {};

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &len, bytesOf(text), static_cast<int>(text.size())) ==
            1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    return ok ? toHexUpper(out) : std::string();
}

std::string decipherCredential(std::string_view hex, std::string_view passphrase) {
    const std::string raw = fromHex(hex);
    if (raw.size() < static_cast<std::size_t>(kSaltBytes + kNonceBytes + kTagBytes))
        return {};
    const unsigned char* salt = bytesOf(raw);
    const unsigned char* nonce = salt + kSaltBytes;
    const unsigned char* body = nonce + kNonceBytes;
    const int bodyLength = static_cast<int>(raw.size()) - kSaltBytes - kNonceBytes - kTagBytes;
    std::array<unsigned char, kTagBytes> tag{};
    std::copy(body + bodyLength, body + bodyLength + kTagBytes, tag.begin());

    Key key{};
    if (!deriveKey(passphrase, salt, key))
        return {};
    std::string text(static_cast<std::size_t>(bodyLength), '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &len, body,
                          bodyLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + len,
                            &tail) == 1;
    return ok ? text : std::string();
}

}  // namespace velmora
