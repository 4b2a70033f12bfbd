#include "velmora/settings/credential_cipher.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr std::string_view kPass = "580917";

TEST(CredentialCipherTest, RoundTripsAsUpperCaseHexWithAFreshSaltEachTime) {
    for (const std::string_view text : {"", "marketer@example", "淘宝账号 pass|&;="}) {
        const std::string hex = encipherCredential(text, kPass);
        ASSERT_FALSE(hex.empty());
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
        EXPECT_EQ(decipherCredential(hex, kPass), text);
        EXPECT_NE(encipherCredential(text, kPass), hex);
    }
}

TEST(CredentialCipherTest, ValuesThatDoNotDecipherGiveEmptyText) {
    const std::string good = encipherCredential("secret", kPass);
    std::string tampered = good;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const struct {
        std::string hex;
        std::string_view pass;
    } cases[] = {
        {"", kPass},
        {good.substr(1), kPass},          // odd length
        {good.substr(0, 40), kPass},      // shorter than salt, nonce and tag
        {"ZZ" + good.substr(2), kPass},   // not hex
        {tampered, kPass},                // altered tag
        {good, "580918"},                 // wrong pass phrase
        {"C6E2BDB1CDE7C4A3D1F9", kPass},  // garbage
    };
    for (const auto& c : cases)
        EXPECT_EQ(decipherCredential(c.hex, c.pass), "") << c.hex;
}

}  // namespace
}  // namespace velmora
