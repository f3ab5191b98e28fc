// The main dialog's status texts and progress bar, apart from any widget: the values the worker
// hands over under a lock, and the changes the dialog makes to show the latest of them.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace maindlg {

struct StatusValues {
    std::string mainText;
    std::string detailText;
    int progress = 0; // 0..1000, or one of UiInterface's progress markers
};

// "--" and 1001: nothing has been shown yet (different from the "---" that keeps a text).
inline constexpr const char* kNothingShownText = "--";
inline constexpr int kNothingShownProgress = 1001;

// The pending values, written by any thread and read by the dialog's thread. Only the latest
// values count: several requests in a row show only the last one.
class StatusHandover {
public:
    void Store(const std::string& mainText, const std::string& detailText, int progress);
    StatusValues Pending() const;

private:
    mutable std::mutex lock_;
    StatusValues pending_{kNothingShownText, kNothingShownText, kNothingShownProgress};
};

// What the dialog does to its bar.
enum class BarChange {
    None,
    StartMarquee, // indeterminate, running, shown
    Hide,
    SetPosition, // a position; `leaveMarquee` says whether the bar was running or hidden before
};

// The dialog's two layouts: a centred short text above the bar with the detail line below it, or a
// long left-aligned text filling the whole area without bar and detail.
enum class LayoutChange { None, TextOnly, Progress };

struct StatusChanges {
    std::optional<std::string> mainText;
    std::optional<std::string> detailText;
    BarChange bar = BarChange::None;
    bool leaveMarquee = false;
    int position = 0;
    LayoutChange layout = LayoutChange::None;
};

// What is on screen now, and the changes that bring new values there. A position of 0 leaves a
// running (marquee) bar running.
class StatusDisplay {
public:
    StatusChanges Show(const StatusValues& values);

    const std::string& MainText() const { return mainText_; }
    const std::string& DetailText() const { return detailText_; }
    int Progress() const { return progress_; }
    bool ProgressLayout() const { return progressLayout_; }

private:
    std::string mainText_ = kNothingShownText;
    std::string detailText_ = kNothingShownText;
    int progress_ = kNothingShownProgress;
    bool progressLayout_ = true;
};

} // namespace maindlg
