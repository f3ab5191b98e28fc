#include "qvquarnsetup/cancelabledownloader.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/time.h"
#include "qvaux/qvhhttprequest.h"
#include "qvaux/textutil.h"
#include "runtime/messagecatalog.h"

namespace {

constexpr std::uint16_t kTextCanceledByUser = 1476;

// Between two looks at the request: short enough that a cancel is seen at once, long enough that
// waiting costs no CPU time worth mentioning.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

} // namespace

std::optional<std::uint64_t> CancelableDownloader::DecimalCount(std::string_view digits) {
    digits = textutil::Trim(digits);
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t count = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || count > (UINT64_MAX - 9) / 10) {
            return std::nullopt;
        }
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return count;
}

std::uint64_t CancelableDownloader::RemoteSize(const QVH::HttpRequest& request) {
    std::string value;
    if (!request.GetResponseHeader("Content-Length", value)) {
        return 0;
    }
    return DecimalCount(value).value_or(0);
}

bool CancelableDownloader::CancelRequested() const {
    return cancelFlag_ != nullptr && cancelFlag_->load(std::memory_order_relaxed) != 0;
}

bool CancelableDownloader::RunRequest(QVH::HttpRequest& request) {
    request.SetUserAgent("Quarn-Setup", "4", "");
    request.SetRetryCount(2);
    request.StartAsynchronCommunication();
    finished_ = false;

    std::optional<std::uint64_t> deadline;
    while (request.GetState() != QVH::eHttpStateFinished) {
        if (!deadline && CancelRequested()) {
            request.Abort();
            deadline = platform::GetTickCount64() + kCancelGraceMs;
        }
        if (deadline && platform::GetTickCount64() >= *deadline) {
            message_ = FormatCatalogText(kTextCanceledByUser) + ".";
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    finished_ = true;
    if (request.GetErrorCode() == QVH::eHttpSuccess) {
        return true;
    }
    // However the transport ended it, a request that failed after the user cancelled was ended
    // by the cancel.
    message_ = deadline ? FormatCatalogText(kTextCanceledByUser) + "."
                        : std::string(textutil::Trim(request.GetErrorText()));
    return false;
}
