#include "qvquarnsetup/dialogrecorder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "testsupport/testsupport.h"

namespace {

using S = ControllerState;

// What the views are asked to picture: the file names, in order.
class Pictures {
public:
    DialogRecorder::Render Window(bool visible = true) {
        return [this, visible](const std::string& path) {
            asked.push_back(path.substr(path.rfind('/') + 1));
            return visible;
        };
    }
    std::vector<std::string> asked;
};

TEST(DialogRecorderTest, NamesByOrderAndWhatIsPictured) {
    EXPECT_EQ(DialogRecorder::FileName(1, "main-eDownloadingMsi"), "001-main-eDownloadingMsi.png");
    EXPECT_EQ(DialogRecorder::FileName(42, "messagebox"), "042-messagebox.png");
    EXPECT_EQ(DialogRecorder::FileName(1234, "taskdialog"), "1234-taskdialog.png");
}

// The steps of a run as the dialog's thread sees them, and the pictures they leave.
TEST(DialogRecorderTest, AStatePictureWaitsForTheStatusOfItsState) {
    testsupport::TempDir folder;
    Pictures pictures;
    bool mainVisible = true;
    DialogRecorder recorder(folder / "shots/run1", [&](const std::string& path) {
        return pictures.Window(mainVisible)(path);
    });
    EXPECT_EQ(platform::GetPathKind(folder / "shots/run1"), platform::PathKind::Directory);

    recorder.OnState(S::eWorkingOnSomething);
    EXPECT_TRUE(pictures.asked.empty()); // the state's own status comes after it
    recorder.OnStatus();
    recorder.OnStatus(); // progress within the state: no new picture
    recorder.OnState(S::eDownloadingMsi);
    recorder.OnStatus();
    // A failure shows its text before the state, then waits for the user.
    recorder.OnState(S::eFailedToDownloadMsi);
    recorder.Flush();
    recorder.Flush();
    // A state whose status never comes is pictured when the next thing is.
    recorder.OnState(S::eGettingOnlineVersionInfo);
    recorder.OnWindow("messagebox", pictures.Window());
    recorder.OnWindow("taskdialog", pictures.Window());
    // A hidden window was not seen: no picture, and no number used up.
    mainVisible = false;
    recorder.OnState(S::eMsiExecRunning);
    recorder.OnStatus();
    mainVisible = true;
    recorder.OnState(S::eFailedToStartMsiExec);
    recorder.Flush();

    const std::vector<std::string> expected = {
        "001-main-eWorkingOnSomething.png",
        "002-main-eDownloadingMsi.png",
        "003-main-eFailedToDownloadMsi.png",
        "004-main-eGettingOnlineVersionInfo.png",
        "005-messagebox.png",
        "006-taskdialog.png",
        "007-main-eMsiExecRunning.png", // asked, but hidden
        "007-main-eFailedToStartMsiExec.png",
    };
    EXPECT_EQ(pictures.asked, expected);
    ASSERT_EQ(recorder.Written().size(), 7u);
    EXPECT_EQ(recorder.Written().front(), folder / "shots/run1/001-main-eWorkingOnSomething.png");
    EXPECT_EQ(recorder.Written().back(), folder / "shots/run1/007-main-eFailedToStartMsiExec.png");
}

TEST(DialogRecorderTest, TheFolderComesFromTheEnvironment) {
    const struct {
        std::optional<std::string> value;
        std::optional<std::string> folder;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/tmp/pictures", "/tmp/pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        testsupport::ScopedEnv env(std::string(DialogRecorder::kEnvironmentName), c.value);
        EXPECT_EQ(DialogRecorder::FolderFromEnvironment(), c.folder);
    }
}

} // namespace
