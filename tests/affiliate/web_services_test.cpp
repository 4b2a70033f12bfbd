#include "velmora/affiliate/web_services.h"

#include <gtest/gtest.h>

namespace velmora::affiliate {
namespace {

TEST(WebServicesTest, WriteAcceptedOnlyForOkTrue) {
    EXPECT_TRUE(platformWriteAccepted(R"({"data":{},"ok":true,"info":{}})"));
    EXPECT_FALSE(platformWriteAccepted(R"({"ok":false,"info":{"message":"nologin"}})"));
    EXPECT_FALSE(platformWriteAccepted(R"({"ok": true})"));
    EXPECT_FALSE(platformWriteAccepted(""));
}

}  // namespace
}  // namespace velmora::affiliate
