#pragma once

// The affiliate account and password are stored enciphered, never in plain
// text: AES-256-GCM under a key derived from the pass phrase with
// PBKDF2-HMAC-SHA256 (100000 rounds). The stored value is
// salt (16 bytes) + nonce (12) + ciphertext + tag (16), written as
// upper-case hexadecimal, two digits per byte. A fresh salt and nonce per
// value means the same text enciphers differently every time.

#include <string>
#include <string_view>

namespace velmora {

// The text enciphered as upper-case hex; empty only when the cipher library
// fails.
std::string encipherCredential(std::string_view text, std::string_view passphrase);

// The text back; empty for anything that does not decipher (no or odd
// length, not hex, too short, wrong pass phrase, altered bytes).
std::string decipherCredential(std::string_view hex, std::string_view passphrase);

}  // namespace velmora
