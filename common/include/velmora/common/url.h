#pragma once

// Percent-encoding of query values and form fields. Both encoders write every
// byte they do not keep as "%" and two upper-case hex digits, and never use
// "+" for the space.

#include <string>
#include <string_view>

namespace velmora {

// Encodes the UTF-8 bytes of the text, keeping A-Z, a-z, 0-9, "-" and ".".
std::string urlEncodeUtf8(std::string_view text);

// Encodes the GBK bytes of the text, keeping only letters and digits. This is
// what the coupon lookup site and the share-password relay expect.
std::string urlEncodeGbk(std::string_view text);

}  // namespace velmora
