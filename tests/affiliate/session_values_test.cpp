#include "velmora/affiliate/session_values.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::affiliate {
namespace {

// Readers run while a writer replaces the value whole; every copy read is
// one of the written values, never a mix of two.
TEST(SessionValuesTest, ReadersSeeWholeValuesOnly) {
    SessionValues values;
    const std::string a(4000, 'a');
    const std::string b(3000, 'b');
    values.setCookies(a);
    values.setOpenPlatformCredentials({"k1|s1"});

    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            values.setCookies(i % 2 == 0 ? b : a);
            values.setOpenPlatformCredentials(i % 2 == 0
                                                  ? std::vector<std::string>{"k2|s2", "k3|s3"}
                                                  : std::vector<std::string>{"k1|s1"});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string seen = values.cookies();
        ASSERT_TRUE(seen == a || seen == b);
        const auto credentials = values.openPlatformCredentials();
        ASSERT_TRUE(credentials.size() == 1 || credentials.size() == 2);
    }
    writer.join();
}

}  // namespace
}  // namespace velmora::affiliate
