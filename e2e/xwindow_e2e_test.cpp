// The setup program in a real X window: under Xvfb it shows its dialog, runs an offline setup from
// the package already on the computer, and ends with exit code 1.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "setupmachine.h"
#include "testsupport/servers.h"

namespace e2e {
namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// An X server of our own on a display number nobody uses; stopped with the object.
class XServer {
public:
    XServer() {
        // Xvfb picks a free display itself and writes its number to descriptor 3.
        const std::string displayFile = dir_ / "display";
        const std::string pidFile = dir_ / "xvfb.pid";
        if (testsupport::RunShellCommand(
                "Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>" +
                testsupport::ShellQuote(displayFile) + " >" +
                testsupport::ShellQuote(dir_ / "xvfb.log") + " 2>&1 & echo $! >" +
                testsupport::ShellQuote(pidFile)) != 0) {
            return;
        }
        pid_ = Trimmed(ReadFileIfPresent(pidFile));
        const bool numbered = Wait([&] {
            const std::string text = ReadFileIfPresent(displayFile);
            return !text.empty() && text.back() == '\n';
        });
        if (numbered) {
            display_ = ":" + Trimmed(ReadFileIfPresent(displayFile));
            started_ = Wait([this] { return Query("-root") == 0; });
        }
    }
    ~XServer() { Stop(); }

    bool Started() const { return started_; }
    const std::string& Display() const { return display_; }
    // Whether the program with this process id shows a top-level window with this title before
    // it ends; looked for as fast as the X server answers.
    bool SeesWindowOf(int pid, const std::string& title) const {
        const std::string look = "xwininfo -display " + display_ +
                                 " -root -tree 2>/dev/null | grep -qF " +
                                 testsupport::ShellQuote("\"" + title + "\": (");
        return testsupport::RunShellCommand("for i in $(seq 5000); do " + look +
                                            " && exit 0; kill -0 " + std::to_string(pid) +
                                            " 2>/dev/null || exit 1; done; exit 1") == 0;
    }

private:
    template <typename Predicate>
    static bool Wait(Predicate done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    int Query(const std::string& what) const {
        return testsupport::RunShellCommand("xwininfo -display " + display_ + " " + what +
                                            " >/dev/null 2>&1");
    }
    void Stop() {
        if (!pid_.empty()) {
            testsupport::RunShellCommand("kill " + pid_ + " 2>/dev/null; sleep 0.2");
            pid_.clear();
        }
    }

    testsupport::TempDir dir_;
    std::string display_;
    std::string pid_;
    bool started_ = false;
};

TEST(RealWindow, OfflineSetupShowsItsDialogAndEndsWithOne) {
    SetupMachine machine;
    machine.RecordAgreement();
    Site site;
    {
        // A first installation and its removal leave the verified package in the setup's slot.
        testsupport::NginxServer nginx(site.Root());
        ASSERT_TRUE(nginx.Started()) << nginx.Log();
        site.Publish(DemoPackage(kOldVersion));
        const std::string url = "/URL:" + BaseUrl(nginx.Url());
        machine.Run({url}, "");
        ASSERT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
        machine.Run({url, "/UNINSTALL:1"}, "yes");
        ASSERT_TRUE(machine.WaitForInstallerRuns(2)) << machine.InstallerLog();
        ASSERT_EQ(machine.InstalledVersion(), "");
    }

    XServer x;
    ASSERT_TRUE(x.Started()) << "Xvfb could not be started";
    testsupport::ScopedEnv display("DISPLAY", x.Display());
    testsupport::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    bool shown = false;
    const RunResult result =
        machine.Run({"/URL:http://127.0.0.1:9/unreachable/", "/OFFLINE:1", "/LOGLEVEL:DEBUG2"}, "",
                    [&](int pid) { shown = x.SeesWindowOf(pid, "Quarn 4 Setup"); });
    EXPECT_TRUE(shown) << "no dialog appeared on " << x.Display() << "\n" << machine.LastOutput();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1) << machine.LastOutput();
    EXPECT_TRUE(machine.WaitForInstallerRuns(3)) << machine.InstallerLog();
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
}

} // namespace
} // namespace e2e
