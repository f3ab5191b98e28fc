/*
 * Tests the rules in messagebox that read a message-box flag word. They give the buttons, the
 * default and escape answers, the icon as given and as shown, and the log level. They also give
 * the answer taken when no user can reply and the icon added when none is set. The first test runs
 * one table through six functions per flag word, and the last one captures the lines LogMessageBox
 * writes for five boxes.
 */
#include "qvquarnsetup/messageboxrules.h"

#include <gtest/gtest.h>

#include "qvaux/qvlogger.h"
#include "qvquarnsetup/uiinterface.h"
#include "testsupport/logcapture.h"

namespace {

using namespace messagebox;
namespace F = MessageBoxFlags;
namespace R = MessageBoxResult;

// An escapeAnswer of 0 marks a set with no escape answer, as for the yes/no and abort/retry/ignore
// rows.
struct FlagsCase {
    std::uint32_t flags;
    std::vector<int> buttons;
    int defaultAnswer;
    int escapeAnswer;
    Icon icon;
    // shownIcon can differ from icon: a plain yes/no is shown with the question icon.
    Icon shownIcon;
    // logLevel follows icon, not shownIcon: a plain yes/no logs at INFO although it is shown with
    // the question icon.
    int logLevel;
};

// Error logs at ERROR, warning and question at WARNING, and information or no icon at INFO;
// kDefaultButton2 moves the default answer to the second button.
const FlagsCase kFlags[] = {
    {F::kOk, {R::kOk}, R::kOk, R::kOk, Icon::None, Icon::None, QVLOG_INFO},
    {F::kOk | F::kIconInformation,
     {R::kOk},
     R::kOk,
     R::kOk,
     Icon::Information,
     Icon::Information,
     QVLOG_INFO},
    {F::kOk | F::kIconError, {R::kOk}, R::kOk, R::kOk, Icon::Error, Icon::Error, QVLOG_ERROR},
    {F::kOkCancel | F::kIconWarning,
     {R::kOk, R::kCancel},
     R::kOk,
     R::kCancel,
     Icon::Warning,
     Icon::Warning,
     QVLOG_WARNING},
    {F::kYesNo | F::kIconQuestion,
     {R::kYes, R::kNo},
     R::kYes,
     0,
     Icon::Question,
     Icon::Question,
     QVLOG_WARNING},
    {F::kYesNo, {R::kYes, R::kNo}, R::kYes, 0, Icon::None, Icon::Question, QVLOG_INFO},
    {F::kYesNo | F::kDefaultButton2,
     {R::kYes, R::kNo},
     R::kNo,
     0,
     Icon::None,
     Icon::Question,
     QVLOG_INFO},
    {F::kYesNoCancel | F::kIconWarning,
     {R::kYes, R::kNo, R::kCancel},
     R::kYes,
     R::kCancel,
     Icon::Warning,
     Icon::Warning,
     QVLOG_WARNING},
    {F::kRetryCancel | F::kIconError,
     {R::kRetry, R::kCancel},
     R::kRetry,
     R::kCancel,
     Icon::Error,
     Icon::Error,
     QVLOG_ERROR},
    {F::kAbortRetryIgnore | 0x200,
     {R::kAbort, R::kRetry, R::kIgnore},
     R::kIgnore,
     0,
     Icon::None,
     Icon::None,
     QVLOG_INFO},
    {0x6,
     {R::kCancel, kAnswerTryAgain, kAnswerContinue},
     R::kCancel,
     R::kCancel,
     Icon::None,
     Icon::None,
     QVLOG_INFO},
    // A default button beyond the set falls back to the first; unknown sets show OK.
    {F::kOkCancel | 0x300,
     {R::kOk, R::kCancel},
     R::kOk,
     R::kCancel,
     Icon::None,
     Icon::None,
     QVLOG_INFO},
    {0x9, {R::kOk}, R::kOk, R::kOk, Icon::None, Icon::None, QVLOG_INFO},
};

TEST(MessageBoxRules, FlagsGiveButtonsIconsAnswersAndLogLevels) {
    for (const FlagsCase& c : kFlags) {
        // Prints the flag word in hex so a failing row can be told apart.
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        EXPECT_EQ(ButtonsOf(c.flags), c.buttons);
        EXPECT_EQ(DefaultAnswerOf(c.flags), c.defaultAnswer);
        EXPECT_EQ(EscapeAnswerOf(c.flags), c.escapeAnswer);
        EXPECT_EQ(IconOf(c.flags), c.icon);
        EXPECT_EQ(ShownIconOf(c.flags), c.shownIcon);
        EXPECT_EQ(LogLevelOf(c.flags), c.logLevel);
    }
}

// From the table, Cancel is taken wherever the set has it, No for yes/no, Abort for
// abort/retry/ignore, and OK for a single OK button.
TEST(MessageBoxRules, ABoxNobodyCanAnswerTakesTheSafeAnswer) {
    const std::pair<std::uint32_t, int> kCases[] = {
        {F::kOk | F::kIconError, R::kOk},
        {F::kOkCancel, R::kCancel},
        {F::kYesNo, R::kNo},
        {F::kYesNoCancel, R::kCancel},
        {F::kRetryCancel, R::kCancel},
        {F::kAbortRetryIgnore, R::kAbort},
    };
    for (const auto& [flags, answer] : kCases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        EXPECT_EQ(AnswerWithoutUser(flags), answer);
    }
}

// The information icon is added only when no icon is set; a flag word that already has an icon
// stays unchanged.
TEST(MessageBoxRules, ABoxOfTheControllerWithoutIconGetsTheInformationIcon) {
    const std::pair<std::uint32_t, std::uint32_t> kCases[] = {
        {F::kOk, F::kOk | F::kIconInformation},
        {F::kYesNo | F::kDefaultButton2, F::kYesNo | F::kDefaultButton2 | F::kIconInformation},
        {0x80, 0x80 | F::kIconInformation}, // not an icon bit of its own
        {F::kIconError, F::kIconError},
        {F::kYesNo | F::kIconQuestion, F::kYesNo | F::kIconQuestion},
        {F::kIconWarning, F::kIconWarning},
    };
    for (const auto& [flags, shown] : kCases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        EXPECT_EQ(WithDefaultIcon(flags), shown);
    }
}

TEST(MessageBoxRules, TheBoxIsLoggedAtTheLevelOfItsIcon) {
    // The override to INFO lets the information and plain boxes be written at all; the final reset
    // keeps it from reaching other tests.
    QvLogResetForTesting();
    QvLogSetOverrideLevel(QVLOG_INFO);
    {
        // The capture is scoped to this block so it ends before the final reset.
        testsupport::LogCapture log;
        LogMessageBox("Broken", F::kIconError);
        LogMessageBox("Careful", F::kIconWarning | F::kOkCancel);
        LogMessageBox("Sure?", F::kIconQuestion | F::kYesNo);
        LogMessageBox("Done", F::kIconInformation);
        LogMessageBox("Plain", F::kOk);
        // The lines come back in the order of the calls above, which the expected table follows
        // row by row.
        const std::vector<std::string> lines = log.Take("CQVQuarnSetupApp::DoMessageBox");
        ASSERT_EQ(lines.size(), 5u);
        const char* const expected[][2] = {{"[ERROR]", "- Broken"},
                                           {"[WARNING]", "- Careful"},
                                           {"[WARNING]", "- Sure?"},
                                           {"[INFO]", "- Done"},
                                           {"[INFO]", "- Plain"}};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            // Each line must hold its level tag, the module tag and the box text after "- ".
            EXPECT_NE(lines[i].find(expected[i][0]), std::string::npos);
            EXPECT_NE(lines[i].find("[qvquarnsetup]"), std::string::npos);
            EXPECT_NE(lines[i].find(expected[i][1]), std::string::npos);
        }
    }
    QvLogResetForTesting();
}

} // namespace
