#pragma once

// What the stand-in tells its API library before it loads the plug-in.
// Texts in GBK, as the real host keeps them.

#include <cstdint>

extern "C" void RobotHost_configure(const char* appDirectory, std::int64_t loginQQ,
                                    std::int32_t csrfToken, const char* cookies);
