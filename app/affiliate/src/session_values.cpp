#include "velmora/affiliate/session_values.h"

namespace velmora::affiliate {

std::string fetchTextWithSession(SessionValues& session, WebRequest& request) {
    request.cookies = session.cookies();
    std::string answer = web_fetch_text(request);
    session.setCookies(request.cookies);
    return answer;
}

}  // namespace velmora::affiliate
