#include "setupmachine.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "testsupport/registryvalues.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) {
    return testsupport::ShellQuote(text);
}

// The process id a run's shell wrote before it became the program; 0 when none came.
int WaitForPid(const std::string& pidFile, const std::atomic<bool>& done) {
    // 1000 looks 5 ms apart give the shell about 5 s to write its id, and the loop stops at once
    // if the run has already ended.
    for (int look = 0; look < 1000 && !done; ++look) {
        const std::string text = ReadFileIfPresent(pidFile);
        // The shell's echo ends the number with a newline, so waiting for it keeps a half-written
        // number from being parsed.
        if (!text.empty() && text.back() == '\n') {
            return std::stoi(text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

} // namespace

std::string SetupProgram() {
    return QUARN_E2E_SETUP;
}
std::string InstallerProgram() {
    return QUARN_E2E_MSIEXEC;
}
std::string PublishProgram() {
    return QUARN_E2E_PUBLISH;
}
std::string DemoPackage(const std::string& version) {
    return std::string(QUARN_E2E_DEMO_DIR) + "/" + version + "/quarn55.msis";
}
std::string KillAfterRenameLibrary() {
    return QUARN_E2E_KILL_AFTER_RENAME;
}
std::string LargePackage() {
    return QUARN_E2E_LARGE_PACKAGE;
}
std::string DemoPayload(const std::string& version) {
    return std::string(QUARN_E2E_DEMO_DIR) + "/" + version + "/quarn.msi";
}

// A file that cannot be opened leaves `in` failed, so the result is empty rather than partial.
std::string ReadFileIfPresent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// RecordProperty puts the figure into gtest's result output, and the printed line shows it in the
// console as well.
void ReportFigure(const std::string& name, const std::string& value) {
    testing::Test::RecordProperty(name, value);
    std::cout << "[ FIGURE   ] " << name << ": " << value << std::endl;
}

Site::Site() = default;

// The ASSERT returns only from Publish, so a failed publish marks the test failed but the caller
// goes on.
void Site::Publish(const std::string& package) {
    const std::string command = Quoted(PublishProgram()) + " package " + Quoted(Root()) + " " +
                                Quoted(package) + " >/dev/null";
    ASSERT_EQ(testsupport::RunShellCommand(command), 0) << command;
}

// Each ScopedEnv sets or clears its variable for this machine's lifetime, so every run inherits
// the same environment.
SetupMachine::SetupMachine()
    : msiexec_("QUARN_MSIEXEC", InstallerProgram()), elevate_("QUARN_ELEVATE", ""),
      openUrl_("QUARN_OPEN_URL", "true"), platform_("QT_QPA_PLATFORM", "offscreen"),
      // Only the proxy the setup is configured with may be used.
      proxy_("http_proxy", std::nullopt), noProxy_("no_proxy", std::nullopt) {}

void SetupMachine::RecordAgreement() {
    // Any version at or above the one the program carries counts as confirmed.
    testsupport::PutDword(platform::registry::RootKey::CurrentUser,
                          "SOFTWARE\\Velmora\\QuarnV4\\Setup", "ConfirmedAgreementVersion", 1000);
}

RunResult SetupMachine::Run(const std::vector<std::string>& arguments, const std::string& script,
                            const std::function<void(int pid)>& whileRunning,
                            std::chrono::seconds limit) {
    // Numbering each run's folder keeps earlier output intact and lets LastOutput find the latest
    // through runs_.
    const std::string work = sandbox_ / ("run-" + std::to_string(++runs_) + "/");
    fs::create_directories(work);
    // The shell records its id and becomes the program, so the id is the program's.
    std::string command =
        "echo $$ >" + Quoted(work + "pid") + " && exec env QUARN_UI_SCRIPT=" + Quoted(script) + " ";
    for (const std::string& assignment : environment_) {
        command += Quoted(assignment) + " ";
    }
    command += Quoted(program_);
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " >" + Quoted(work + "output") + " 2>&1";

    RunResult result;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread runner([&] {
        result.exitCode = testsupport::RunShellCommand(command);
        done = true;
    });
    // A run that ends before writing its id yields 0, and then whileRunning is skipped.
    const int pid = WaitForPid(work + "pid", done);
    if (whileRunning && pid != 0) {
        whileRunning(pid);
    }
    // Polls every 10 ms, e.g. with the default limit of 120 s it gives up after about 12000 polls.
    while (!done && std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without a pid there is nothing to kill, so join below waits for the shell however long it
    // takes.
    if (!done && pid != 0) {
        result.timedOut = true;
        (void)testsupport::RunShellCommand("kill -9 " + std::to_string(pid));
    }
    runner.join();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A non-fatal check, so the caller still gets exitCode and seconds of a timed-out run.
    EXPECT_FALSE(result.timedOut) << "QuarnSetup did not finish within " << limit.count()
                                  << " s; its output:\n"
                                  << ReadFileIfPresent(work + "output");
    return result;
}

std::vector<std::string> SetupMachine::AllLogFiles() const {
    std::vector<std::string> logs;
    std::error_code error;
    // An unreadable or missing root stops the walk quietly and returns what was found.
    for (auto it = fs::recursive_directory_iterator(Root(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".log") {
            logs.push_back(it->path().string());
        }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

std::string SetupMachine::SetupLog() const {
    std::string text;
    const std::string folder = Root() + "ProgramData/Velmora/QuarnV4 LOGS/";
    // Files are joined in FilesBelow's sorted order, so the text is the same from one call to the
    // next.
    for (const std::string& name : FilesBelow(folder)) {
        text += ReadFileIfPresent(folder + name);
    }
    return text;
}

bool SetupMachine::WaitForInstallerRuns(int runs) const {
    // Counts every "Exit code" line; 3000 looks of 10 ms make the 30 s limit, e.g. runs = 2 waits
    // for an install and a removal.
    for (int look = 0; look < 3000; ++look) {
        const std::string log = InstallerLog();
        int finished = 0;
        for (std::size_t at = log.find("Exit code"); at != std::string::npos;
             at = log.find("Exit code", at + 1)) {
            ++finished;
        }
        if (finished >= runs) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool SetupMachine::LogNamesFailedCheck() const {
    // Matches any result code starting with "e" except eSuccess and eReadSignatureFileNotFound;
    // static, so the pattern is compiled once.
    static const std::regex kFailed(
        "(ParseAndVerify|Verify|ReadSignature) result: e(?!Success|ReadSignatureFileNotFound)");
    return std::regex_search(SetupLog(), kFailed);
}

std::string SetupMachine::LastOutput() const {
    // Before any run runs_ is 0, run-0 does not exist, and the result is empty.
    return ReadFileIfPresent(sandbox_ / ("run-" + std::to_string(runs_) + "/output"));
}

std::string SetupMachine::InstallerLog() const {
    return ReadFileIfPresent(Root() + "Temp/quarn-msiexec.log");
}

std::string SetupMachine::InstalledVersion() const {
    std::string text = ReadFileIfPresent(Root() + "Program Files/Velmora/Quarn/version.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> SetupMachine::FilesBelow(const std::string& folder) const {
    std::vector<std::string> files;
    std::error_code error;
    // A missing folder sets error and gives an empty list, which is how an absent download slot
    // counts as empty.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace e2e
