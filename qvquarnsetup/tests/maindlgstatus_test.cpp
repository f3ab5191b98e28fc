/*
 * Tests two parts of the status area: StatusHandover keeps only the latest text and progress
 * values until Pending reads them. StatusDisplay compares each new StatusValues with what it shows
 * and returns a StatusChanges holding only what must change. There, an empty optional text means
 * leave it. bar starts the marquee, sets a position or hides. leaveMarquee asks to stop the
 * running bar first, and layout switches between the bar layout and a text-only one. kKeep and
 * kUnchanged keep a text or the progress as they are.
 */
#include "qvquarnsetup/maindlgstatus.h"

#include <gtest/gtest.h>

#include "qvquarnsetup/uiinterface.h"

namespace {

using namespace maindlg;

constexpr int kMarquee = UiInterface::ProgressMarquee;
constexpr int kHidden = UiInterface::ProgressHidden;
constexpr int kUnchanged = UiInterface::ProgressUnchanged;
const std::string kKeep(UiInterface::TextUnchanged);

TEST(MainDlgStatusHandover, StartsWithNothingShownAndKeepsOnlyTheLatestValues) {
    StatusHandover handover;
    StatusValues pending = handover.Pending();
    // The initial pending values are those the test expects literally, before any Store.
    EXPECT_EQ(pending.mainText, "--");
    EXPECT_EQ(pending.detailText, "--");
    EXPECT_EQ(pending.progress, 1001);

    handover.Store("first", "one", 100);
    // Store replaces all three values at once, so the first call's values are gone once the second
    // is made.
    handover.Store("second", "two", 200);
    pending = handover.Pending();
    EXPECT_EQ(pending.mainText, "second");
    EXPECT_EQ(pending.detailText, "two");
    EXPECT_EQ(pending.progress, 200);
}

// One update after another, each with the changes it must make.
struct UpdateCase {
    const char* name;
    StatusValues values;
    std::optional<std::string> mainText;
    std::optional<std::string> detailText;
    BarChange bar;
    bool leaveMarquee;
    LayoutChange layout;
    bool progressLayoutAfter;
};

// Traced: 300 after the marquee must leave it, while 400 after 300 need not. A hidden bar switches
// to TextOnly, and only the next position or marquee switches back. A detail text already shown as
// empty is not sent again, as in the row "a position: back to the bar layout".
const UpdateCase kSequence[] = {
    {"first values",
     {"Checking", "", kMarquee},
     "Checking",
     "",
     BarChange::StartMarquee,
     false,
     LayoutChange::None,
     true},
    {"same values again",
     {"Checking", "", kMarquee},
     std::nullopt,
     std::nullopt,
     BarChange::None,
     false,
     LayoutChange::None,
     true},
    {"marker keeps the main text",
     {kKeep, "12 of 40 KB", 300},
     std::nullopt,
     "12 of 40 KB",
     BarChange::SetPosition,
     true,
     LayoutChange::None,
     true},
    {"unchanged progress changes only texts",
     {"Loading", "13 of 40 KB", kUnchanged},
     "Loading",
     "13 of 40 KB",
     BarChange::None,
     false,
     LayoutChange::None,
     true},
    {"a position after a position",
     {kKeep, kKeep, 400},
     std::nullopt,
     std::nullopt,
     BarChange::SetPosition,
     false,
     LayoutChange::None,
     true},
    {"hidden bar: the long text layout",
     {"The server cannot be reached.", "", kHidden},
     "The server cannot be reached.",
     "",
     BarChange::Hide,
     false,
     LayoutChange::TextOnly,
     false},
    {"hidden again keeps the layout",
     {kKeep, kKeep, kHidden},
     std::nullopt,
     std::nullopt,
     BarChange::None,
     false,
     LayoutChange::None,
     false},
    {"a position: back to the bar layout",
     {"Loading", "", 500},
     "Loading",
     std::nullopt,
     BarChange::SetPosition,
     true,
     LayoutChange::Progress,
     true},
    {"hidden once more",
     {kKeep, kKeep, kHidden},
     std::nullopt,
     std::nullopt,
     BarChange::Hide,
     false,
     LayoutChange::TextOnly,
     false},
    {"marquee: back to the bar layout",
     {kKeep, kKeep, kMarquee},
     std::nullopt,
     std::nullopt,
     BarChange::StartMarquee,
     false,
     LayoutChange::Progress,
     true},
    {"an empty text clears",
     {"", "", kUnchanged},
     "",
     std::nullopt,
     BarChange::None,
     false,
     LayoutChange::None,
     true},
};

TEST(MainDlgStatusDisplay, UpdatesMakeOnlyTheChangesTheyNeed) {
    StatusDisplay display;
    EXPECT_TRUE(display.ProgressLayout());
    for (const UpdateCase& c : kSequence) {
        SCOPED_TRACE(c.name);
        const StatusChanges changes = display.Show(c.values);
        EXPECT_EQ(changes.mainText, c.mainText);
        EXPECT_EQ(changes.detailText, c.detailText);
        EXPECT_EQ(changes.bar, c.bar);
        EXPECT_EQ(changes.leaveMarquee, c.leaveMarquee);
        // position is only compared when the bar is set, since other rows expect no position.
        if (c.bar == BarChange::SetPosition) {
            EXPECT_EQ(changes.position, c.values.progress);
        }
        EXPECT_EQ(changes.layout, c.layout);
        EXPECT_EQ(display.ProgressLayout(), c.progressLayoutAfter);
    }
    // At the end the display holds empty texts and still the marquee, because the last row's
    // kUnchanged keeps the progress.
    EXPECT_EQ(display.MainText(), "");
    EXPECT_EQ(display.DetailText(), "");
    EXPECT_EQ(display.Progress(), kMarquee);
}

// A failure clears the detail text and sets the position 0 before its message box: the running bar
// runs on behind the box instead of standing empty.
TEST(MainDlgStatusDisplay, PositionZeroLeavesTheRunningBarRunning) {
    StatusDisplay display;
    (void)display.Show({"Looking for an update", "", kMarquee});
    // A position of 0 while the marquee runs is ignored: no bar or layout change, and Progress
    // stays the marquee.
    StatusChanges changes = display.Show({kKeep, "", 0});
    EXPECT_EQ(changes.bar, BarChange::None);
    EXPECT_EQ(changes.layout, LayoutChange::None);
    EXPECT_EQ(display.Progress(), kMarquee);
    // The first progress stops it; a position of 0 after a position is shown as such.
    changes = display.Show({kKeep, kKeep, 5});
    EXPECT_EQ(changes.bar, BarChange::SetPosition);
    EXPECT_TRUE(changes.leaveMarquee);
    // Now a position is shown, so 0 counts as a real position and needs no leaving of the marquee.
    changes = display.Show({kKeep, kKeep, 0});
    EXPECT_EQ(changes.bar, BarChange::SetPosition);
    EXPECT_EQ(changes.position, 0);
    EXPECT_FALSE(changes.leaveMarquee);
    // From the hidden bar, 0 is a position.
    (void)display.Show({kKeep, kKeep, kHidden});
    changes = display.Show({kKeep, kKeep, 0});
    EXPECT_EQ(changes.bar, BarChange::SetPosition);
    // Coming from the hidden bar counts like coming from the marquee: leaveMarquee is set here
    // too.
    EXPECT_TRUE(changes.leaveMarquee);
}

// A fresh display treats 0 as a position, not as the ignored marquee case, and asks for no marquee
// change.
TEST(MainDlgStatusDisplay, TheFirstPositionNeedsNoMarqueeChange) {
    StatusDisplay display;
    const StatusChanges changes = display.Show({"a", "b", 0});
    EXPECT_EQ(changes.bar, BarChange::SetPosition);
    EXPECT_FALSE(changes.leaveMarquee);
    EXPECT_EQ(changes.position, 0);
}

} // namespace
