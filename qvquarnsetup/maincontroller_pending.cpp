// The downloaders the controller keeps after their step: a request that was abandoned after a
// cancel may still call back into its downloader until the request's worker has ended, which the
// downloader's destruction waits for.
#include <memory>

#include "qvquarnsetup/endoffiledownloader.h"
#include "qvquarnsetup/maincontroller.h"
#include "qvquarnsetup/msidownloader.h"

MainController::MainController(SetupContext& context, UiInterface& ui, ILegalsConfirmation& legals)
    : context_(context), ui_(ui), legals_(legals) {}

MainController::~MainController() = default;

void MainController::KeepPendingDownloader(std::unique_ptr<MsiDownloader> downloader) {
    pendingPackageDownloaders_.push_back(std::move(downloader));
}

void MainController::KeepPendingDownloader(std::unique_ptr<EndOfFileDownloader> downloader) {
    pendingHeaderDownloaders_.push_back(std::move(downloader));
}

std::size_t MainController::PendingDownloaderCount() const {
    return pendingHeaderDownloaders_.size() + pendingPackageDownloaders_.size();
}
