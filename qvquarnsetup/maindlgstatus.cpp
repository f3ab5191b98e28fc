#include "qvquarnsetup/maindlgstatus.h"

#include "qvquarnsetup/uiinterface.h"

namespace maindlg {

void StatusHandover::Store(const std::string& mainText, const std::string& detailText,
                           int progress) {
    std::lock_guard guard(lock_);
    pending_ = {mainText, detailText, progress};
}

StatusValues StatusHandover::Pending() const {
    std::lock_guard guard(lock_);
    return pending_;
}

StatusChanges StatusDisplay::Show(const StatusValues& values) {
    StatusChanges changes;
    if (values.mainText != mainText_ && values.mainText != UiInterface::TextUnchanged) {
        changes.mainText = values.mainText;
        mainText_ = values.mainText;
    }
    if (values.detailText != detailText_ && values.detailText != UiInterface::TextUnchanged) {
        changes.detailText = values.detailText;
        detailText_ = values.detailText;
    }
    const int progress = values.progress;
    if (progress == progress_ || progress == UiInterface::ProgressUnchanged) {
        return changes;
    }
    if (progress == 0 && progress_ == UiInterface::ProgressMarquee) {
        // "Nothing done yet" is what the running bar says already. Stopped at 0 it would be drawn
        // empty, as if broken, behind the message box that usually follows; it runs on until a
        // position above 0 or another marker arrives.
        return changes;
    }
    if (progress == UiInterface::ProgressMarquee) {
        changes.bar = BarChange::StartMarquee;
    } else if (progress == UiInterface::ProgressHidden) {
        changes.bar = BarChange::Hide;
        if (progressLayout_) {
            changes.layout = LayoutChange::TextOnly;
            progressLayout_ = false;
        }
    } else {
        changes.bar = BarChange::SetPosition;
        changes.leaveMarquee =
            progress_ == UiInterface::ProgressMarquee || progress_ == UiInterface::ProgressHidden;
        changes.position = progress;
    }
    if (progress != UiInterface::ProgressHidden && !progressLayout_) {
        changes.layout = LayoutChange::Progress;
        progressLayout_ = true;
    }
    progress_ = progress;
    return changes;
}

} // namespace maindlg
