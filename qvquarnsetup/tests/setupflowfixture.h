// The setup flow under test: a scripted dialog, a sandbox machine with or without the product, an
// update server on loopback, a test installer that records its command line, and signed packages.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "qvaux/qvlogger.h"
#include "qvquarnsetup/maincontroller.h"
#include "qvquarnsetup/maindlgcancel.h"
#include "qvquarnsetup/setupcontext.h"
#include "qvquarnsetup/uiinterface.h"
#include "runtime/messagecatalog.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "signingfixtures.h"
#include "testsupport/files.h"
#include "testsupport/logcapture.h"
#include "testsupport/registryvalues.h"
#include "testsupport/testsupport.h"

namespace flowtest {

namespace reg = platform::registry;
using sigtest::Bytes;

inline const std::string kRootKey = "SOFTWARE\\Velmora\\QuarnV4";
// The installer registration without its view marker, as the 64-bit view holds it.
inline const std::string kRegistrationKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\"
    "EB5707385D92BE943A61CDBB18CE693C\\InstallProperties";

inline std::string Text(std::uint16_t id, std::initializer_list<CatalogArg> args = {}) {
    return FormatCatalogText(id, args);
}

// The dialog as the controller sees it: records everything and answers from a script.
class ScriptedUi final : public UiInterface, public ILegalsConfirmation {
public:
    struct Update {
        std::string text1;
        std::string text2;
        int progress;
    };
    struct Box {
        std::string text;
        std::uint32_t flags;
    };
    // One decision of the user in a failure state; `change` runs first (e.g. the internet
    // settings switched to offline).
    struct Decision {
        UserAction action;
        std::function<void(SetupContext&)> change;
    };

    explicit ScriptedUi(SetupContext& context) : context_(context) {}

    int ShowMessageBox(const std::string& text, std::uint32_t flags, int) override {
        std::lock_guard lock(mutex_);
        boxes.push_back({text, flags});
        events.push_back("box");
        if (!boxAnswers.empty()) {
            const int answer = boxAnswers.front();
            boxAnswers.pop_front();
            return answer;
        }
        return (flags & MessageBoxFlags::kButtonMask) == MessageBoxFlags::kYesNo
                   ? MessageBoxResult::kNo
                   : MessageBoxResult::kOk;
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        ++closes;
        events.push_back("close");
    }
    void UpdateTextAndProgress(const std::string& text1, const std::string& text2,
                               int progress) override {
        std::function<void(const Update&)> hook;
        {
            std::lock_guard lock(mutex_);
            updates.push_back({text1, text2, progress});
            hook = onUpdate;
        }
        if (hook) {
            hook({text1, text2, progress});
        }
    }
    void ShowState() override {
        std::lock_guard lock(mutex_);
        states.push_back(context_.state.load());
        events.push_back("state:" + Name(context_.state.load()));
    }
    // The next decision of the script; without one the user cancels, so no test can hang.
    void WaitForUserAction() override {
        Decision decision{UserAction::eCancel, {}};
        {
            std::lock_guard lock(mutex_);
            events.push_back("wait");
            if (!decisions.empty()) {
                decision = decisions.front();
                decisions.pop_front();
            }
        }
        if (decision.change) {
            decision.change(context_);
        }
        // As the run does: cancelling or going on with the present package stops what runs.
        context_.userAction = decision.action;
        if (maindlg::StopsWhatRuns(decision.action)) {
            context_.cancelRequested = 1;
        }
    }
    LegalsAnswer ConfirmLegals(const SetupContext&) override {
        std::lock_guard lock(mutex_);
        ++legalsCalls;
        events.push_back("legals");
        return legalsAnswer;
    }

    std::vector<std::string> BoxTexts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const Box& box : boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }
    bool SawState(ControllerState state) const {
        std::lock_guard lock(mutex_);
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // Updates whose second text is `text2`.
    bool SawDetail(const std::string& text2) const {
        std::lock_guard lock(mutex_);
        return std::any_of(updates.begin(), updates.end(),
                           [&](const Update& u) { return u.text2 == text2; });
    }
    bool SawMain(const std::string& text1) const {
        std::lock_guard lock(mutex_);
        return std::any_of(updates.begin(), updates.end(),
                           [&](const Update& u) { return u.text1 == text1; });
    }

    std::deque<int> boxAnswers;
    std::deque<Decision> decisions;
    // Runs on every status update, on the thread that made it.
    std::function<void(const Update&)> onUpdate;
    LegalsAnswer legalsAnswer = LegalsAnswer::eAccepted;

    mutable std::mutex mutex_;
    std::vector<ControllerState> states;
    std::vector<Update> updates;
    std::vector<Box> boxes;
    std::vector<std::string> events;
    int closes = 0;
    int legalsCalls = 0;

private:
    SetupContext& context_;
};

// A signed package: the payload and its signature block.
struct Package {
    Bytes payload;
    Bytes block;
    std::string packageId;
    std::string version;
    Bytes Signed() const { return sigtest::Concat(payload, block); }
};

inline Package MakePackage(const std::string& packageId, const std::string& version,
                           std::uint32_t seed, const std::string& blacklist = "XP;VISTA",
                           const std::string& minUninstall = "4.3.15", std::size_t size = 20000) {
    Package package;
    package.payload = sigtest::Payload(size, seed);
    quarnsign::BlockFacts facts;
    facts.packageId = packageId;
    facts.version = version;
    facts.windowsBlacklist = blacklist;
    facts.minUninstallVersion = minUninstall;
    const Bytes signedPackage = quarnsign::SignPackage(sigtest::DevKey(), package.payload, facts);
    package.block.assign(signedPackage.begin() + static_cast<std::ptrdiff_t>(size),
                         signedPackage.end());
    package.packageId = packageId;
    package.version = version;
    return package;
}

// A package whose block is of a format newer than this program reads, naming the new setup.
inline Bytes NewerFormatPackage(const std::string& newSetupUrl) {
    const Bytes payload = sigtest::Payload(20000, 5);
    std::vector<Bytes> items = sigtest::StandardItems(payload);
    items[MsiSignatureData::kItemFormatVersion] = sigtest::ToBytes("SVER:002");
    const Bytes metadata = quarnsign::SerializeItems(items);
    return sigtest::Concat(
        payload, sigtest::BlockWithTag(metadata, "PLL=20000 MDLN=%M SGNTR=%S NEU=" + newSetupUrl));
}

// The package in a slot as the controller keeps it: payload and signature file.
inline void PlaceInSlot(const std::string& directory, const Package& package) {
    testsupport::MakeDirectories(directory);
    sigtest::WriteBytes(directory + "quarn.msi", package.payload);
    sigtest::WriteBytes(directory + "quarn-msi.info", package.block);
}

// The update server's package folder at /msi/ on loopback.
class UpdateServer {
public:
    struct Seen {
        std::string method;
        std::string range;
    };

    UpdateServer() {
        server_.Get("/msi/quarn55.msis",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        Serve(request, response);
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the server runs would be lost, and the destructor would wait forever for
        // a server that then starts.
        for (int look = 0; look < 1000 && port_ > 0 && !server_.is_running(); ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~UpdateServer() {
        Release();
        server_.stop();
        thread_.join();
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/msi/"; }
    void Publish(const Bytes& content) {
        std::lock_guard lock(mutex_);
        content_.assign(content.begin(), content.end());
    }
    void SetStatus(int status) { status_ = status; }
    // Runs on every request before it is answered (on the server's thread).
    void OnRequest(std::function<void(const httplib::Request&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // Requests stall before their answer until Release.
    void Stall() { stall_ = true; }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
    }
    std::vector<Seen> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t GetCount() const {
        std::size_t count = 0;
        for (const Seen& seen : Requests()) {
            count += seen.method == "GET" ? 1 : 0;
        }
        return count;
    }

private:
    void Serve(const httplib::Request& request, httplib::Response& response) {
        std::function<void(const httplib::Request&)> hook;
        std::string content;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.method, request.get_header_value("Range")});
            hook = hook_;
            content = content_;
        }
        if (hook) {
            hook(request);
        }
        if (stall_) {
            std::unique_lock lock(mutex_);
            releasedChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
        }
        if (status_ != 200) {
            response.status = status_;
            response.set_content("<html><body>not here</body></html>", "text/html");
            return;
        }
        response.set_content(content, "application/octet-stream");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    std::string content_;
    std::function<void(const httplib::Request&)> hook_;
    std::vector<Seen> requests_;
    std::atomic<int> status_{200};
    std::atomic<bool> stall_{false};
};

// Stands in for the installer (QUARN_MSIEXEC) and the browser (QUARN_OPEN_URL): records every
// command line, one argument a line, keeps a copy of the package it is given as it was when it
// started, and ends with the exit codes it is given in turn (then 0), reported whole as the
// installer reports them.
class TestPrograms {
public:
    explicit TestPrograms(const std::string& folder)
        : folder_(folder), calls_(folder + "installer-calls/"),
          packages_(folder + "installer-packages/"),
          msiexec_("QUARN_MSIEXEC", folder + "msiexec.sh"), elevate_("QUARN_ELEVATE", ""),
          openUrl_("QUARN_OPEN_URL", folder + "open.sh") {
        testsupport::MakeDirectories(calls_);
        testsupport::MakeDirectories(packages_);
        Write(folder + "msiexec.sh",
              "#!/bin/sh\n"
              "dir=" +
                  testsupport::ShellQuote(calls_) +
                  "\n"
                  "n=$(ls \"$dir\" | wc -l)\n"
                  "if [ \"$1\" = /i ] && [ -f \"$2\" ]; then cp -- \"$2\" " +
                  testsupport::ShellQuote(packages_) +
                  "\"$n\"; fi\n"
                  ": > \"$dir/.$n\"\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/.$n\"; done\n"
                  "mv \"$dir/.$n\" \"$dir/$n\"\n"
                  "code=$(sed -n \"$((n+1))p\" " +
                  testsupport::ShellQuote(folder + "exitcodes") +
                  " 2>/dev/null)\n"
                  // The whole code goes to the setup as the installer reports it.
                  "printf '%s%s\\n' " +
                  testsupport::ShellQuote(platform::kInstallerExitCodeReport) +
                  " \"${code:-0}\"\n"
                  "exit ${code:-0}\n");
        Write(folder + "open.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " +
                                      testsupport::ShellQuote(folder + "opened") + "\n");
    }

    void SetExitCodes(const std::vector<int>& codes) {
        std::string text;
        for (const int code : codes) {
            text += std::to_string(code) + "\n";
        }
        testsupport::WriteFileOrFail(folder_ + "exitcodes", text);
    }
    // The argument lists of the installer runs, in order.
    std::vector<std::vector<std::string>> InstallerCalls() const {
        std::vector<std::vector<std::string>> calls;
        for (int n = 0; testsupport::PathExists(calls_ + std::to_string(n)); ++n) {
            calls.push_back(Lines(calls_ + std::to_string(n)));
        }
        return calls;
    }
    // For an installer that is not waited for: its calls once `count` have been recorded (after
    // ten seconds whatever is there).
    std::vector<std::vector<std::string>> WaitForInstallerCalls(std::size_t count) const {
        for (int i = 0; i < 1000 && InstallerCalls().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return InstallerCalls();
    }
    // The addresses opened in the browser, once `count` have been (the browser is not waited
    // for; after ten seconds whatever is there).
    std::vector<std::string> OpenedAddresses(std::size_t count = 0) const {
        for (int i = 0; i < 1000 && Lines(folder_ + "opened").size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Lines(folder_ + "opened");
    }
    // The package the installer's run `n` was given, as it was then; empty when it was no file.
    std::string PackageOfCall(std::size_t n) const {
        const std::string path = packages_ + std::to_string(n);
        return testsupport::PathExists(path) ? testsupport::ReadFileOrFail(path) : std::string();
    }
    void BreakInstaller() { testsupport::RemoveTree(folder_ + "msiexec.sh"); }

private:
    static void Write(const std::string& path, const std::string& script) {
        testsupport::WriteFileOrFail(path, script);
        ASSERT_EQ(testsupport::RunShellCommand("chmod 700 " + testsupport::ShellQuote(path)), 0);
    }
    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        if (!testsupport::PathExists(path)) {
            return lines;
        }
        std::string text = testsupport::ReadFileOrFail(path);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    std::string folder_;
    std::string calls_;
    std::string packages_;
    testsupport::ScopedEnv msiexec_;
    testsupport::ScopedEnv elevate_;
    testsupport::ScopedEnv openUrl_;
};

// A sandbox machine, the runtime started on it once the test has arranged the registry, and the
// controller with a scripted dialog.
class SetupFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_UNLESS_DEVELOPMENT_KEY();
        QvLogResetForTesting();
        QvLogSetOverrideLevel(QVLOG_DEBUG2);
    }
    void TearDown() override {
        controller_.reset();
        if (runtimeStarted_) {
            ReleaseRuntime();
        }
        QvLogResetForTesting();
    }

    // The product installed with its data directory on this machine.
    void Install() {
        PutString(reg::RootKey::LocalMachine, kRootKey, "Pfad", sandbox_ / "Programme/Quarn");
        PutString(reg::RootKey::LocalMachine, kRootKey, "Daten", sandbox_ / "daten");
        testsupport::MakeDirectories(SetupCopyDirectory());
        testsupport::WriteFileOrFail(sandbox_ / "daten/Basis/qv32gl.ini",
                                     "[INSTALL]\r\nReleaseID=55\r\n");
    }
    void PutString(reg::RootKey root, const std::string& key, const std::string& name,
                   const std::string& value) {
        testsupport::PutString(root, key, name, value);
    }
    // The installer's registration of the installed product.
    void Register(const std::string& displayVersion, const std::string& localPackage) {
        for (const auto& [name, value] : {std::pair{"DisplayVersion", displayVersion},
                                          std::pair{"LocalPackage", localPackage}}) {
            testsupport::PutValue(reg::RootKey::LocalMachine, kRegistrationKey, name,
                                  reg::ValueType::String, value + std::string(1, '\0'),
                                  reg::View::Registry64);
        }
    }
    void SetInstalledSetupVersion(const std::string& version) {
        PutString(reg::RootKey::LocalMachine, kRootKey, "SetupVersionString", version);
    }

    std::string DataDirectory() const { return sandbox_ / "daten/Basis/"; }
    std::string SetupCopyDirectory() const { return DataDirectory() + "versionsupdate/setup55/"; }
    std::string LocalDirectory() const {
        return sandbox_ / "root/ProgramData/Velmora/Quarn/SetupV4/";
    }
    std::string DownloadDirectory() const { return LocalDirectory() + "Download/"; }

    // The controller on the arranged machine; the runtime starts with it.
    MainController& Controller() {
        if (!runtimeStarted_) {
            StartRuntime(QuarnRuntime::kSourceCurrentKey);
            runtimeStarted_ = true;
        }
        if (!controller_) {
            controller_ = std::make_unique<MainController>(context_, ui_, ui_);
        }
        return *controller_;
    }
    // The controller with the runtime attached and the directories found, as Run has them
    // before PrepareAndInstall.
    MainController& Discovered() {
        MainController& controller = Controller();
        EXPECT_TRUE(controller.AttachRuntime());
        EXPECT_TRUE(controller.DetermineDirectories());
        controller.DetermineInstalledMsi();
        return controller;
    }

    testsupport::Sandbox sandbox_;
    testsupport::ScopedEnv language_{"LC_ALL", "de_DE.UTF-8"};
    TestPrograms programs_{sandbox_ / ""};
    SetupContext context_;
    ScriptedUi ui_{context_};
    std::unique_ptr<MainController> controller_;
    bool runtimeStarted_ = false;
};

} // namespace flowtest
