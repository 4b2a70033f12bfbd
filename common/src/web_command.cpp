#include "velmora/common/web_command.h"

#include "http_transport.h"
#include "velmora/common/gbk.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace {

constexpr std::string_view kDefaultAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727) "
    "CometHTTP";

}  // namespace

std::string web_command(std::string_view url, std::string_view method, std::string_view headerText,
                        std::string_view referrer, std::string_view body) {
    transport::Transfer transfer;
    transfer.url = std::string(url);
    transfer.post = method.size() == 4 && findNoCase(method, "post") == 0;
    transfer.body = utf8ToGbk(body);
    transfer.redirects = transport::Redirects::KeepSecure;
    transfer.acceptEncoding = "gzip, deflate";
    transport::appendHeaderLines(transfer.headerLines, headerText);
    if (!referrer.empty() && !transport::hasHeader(transfer.headerLines, "Referer")) {
        transfer.headerLines.insert(transfer.headerLines.begin(),
                                    utf8ToGbk("Referer: " + std::string(referrer)));
    }
    if (!transport::hasHeader(transfer.headerLines, "User-Agent")) {
        transfer.headerLines.emplace_back(kDefaultAgent);
    }

    const transport::Answer answer = transport::perform(transfer);
    if (answer.outcome != transport::Outcome::Answered)
        return {};
    return transport::decodeBody(answer.body, gbkToUtf8(answer.head));
}

}  // namespace velmora
