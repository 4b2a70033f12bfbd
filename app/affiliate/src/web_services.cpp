#include "velmora/affiliate/web_services.h"

namespace velmora::affiliate {

bool platformWriteAccepted(std::string_view answer) {
    return answer.find("ok\":true") != std::string_view::npos;
}

}  // namespace velmora::affiliate
