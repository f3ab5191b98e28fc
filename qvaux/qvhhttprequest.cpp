#include "qvaux/qvhhttprequest.h"

#include "platform/http.h"
#include "platform/thread.h"

namespace QVH {

HttpRequest::HttpRequest() = default;
HttpRequest::~HttpRequest() = default;
bool HttpRequest::Execute() {
    return false;
}
bool HttpRequest::SetUrl(std::string_view) {
    return false;
}
bool HttpRequest::AddRequestHeader(std::string_view) {
    return false;
}
bool HttpRequest::SetMethod(int) {
    return false;
}
bool HttpRequest::SetConnectTimeout(int) {
    return false;
}
bool HttpRequest::SetTransferTimeout(int) {
    return false;
}
bool HttpRequest::SetUserAgent(std::string_view, std::string_view, std::string_view) {
    return false;
}
bool HttpRequest::SetRequestBody(std::span<const std::uint8_t>) {
    return false;
}
void HttpRequest::SetProxyConfig(const ProxyConfig*) {}
void HttpRequest::SetContentReceiver(IHttpContentReceiver*) {}
void HttpRequest::SetRetryCount(int) {}
void HttpRequest::StartAsynchronCommunication() {
    state_ = eHttpStateFinished;
}
void HttpRequest::Abort() {}
void HttpRequest::Stop() {}
std::string HttpRequest::GetErrorText() const {
    return {};
}
bool HttpRequest::GetResponseHeader(std::string_view, std::string&) const {
    return false;
}
bool HttpRequest::GetResponseData(const std::uint8_t*&, std::uint32_t&) const {
    return false;
}
std::string HttpRequest::GetUrl() const {
    return {};
}

} // namespace QVH
