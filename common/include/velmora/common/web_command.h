#pragma once

// The plain web request used for the relay service and the coupon lookup
// site: a GET or POST with a header text, a referrer and a body, compressed
// answers (gzip, deflate) unpacked, the answer returned as text. Unlike the
// client of http.h it adds no default headers of its own besides a
// User-Agent, and carries no cookies.

#include <string>
#include <string_view>

namespace velmora {

// method: "post" in any letter case means POST, anything else GET. The
// header text is sent line by line (CR LF separated, "Name:value"), the
// referrer as Referer when non-empty, the body as GBK bytes. The answer is
// decoded like web_fetch_text's. Empty text on any failure.
std::string web_command(std::string_view url, std::string_view method, std::string_view headerText,
                        std::string_view referrer, std::string_view body);

}  // namespace velmora
