// quarn-publish: lays out the update server's folder for the setup program and writes the
// configuration of a web server that serves it.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "quarnpublish/publish.h"
#include "qvaux/kolvlibutilitiesfiles.h"

namespace {

namespace Files = CKOLVLib::Utilities::Files;

// Failures of a command return 1, and wrong arguments return 2 through Usage; --help and success
// return 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    R"(Usage:
  quarn-publish package SITE PACKAGE.msis
      Publishes the signed package as SITE/downloads/quarn-setups/msi/quarn55.msis. It is written
      under a temporary name beside the published file, made durable, verified and renamed, so the
      server always serves a whole package. A package that does not verify is not published.

  quarn-publish nginx-config SITE STATE PORT
      Writes STATE/nginx.conf: an nginx that serves SITE on 127.0.0.1:PORT without root rights,
      with its pid file, logs and temporary folders in STATE. Prints the command that starts it.

  quarn-publish --help
)";

// Writes to stderr and always yields kExitUsage, so callers can return its result directly.
int Usage(const std::string& message) {
    std::cerr << "quarn-publish: " << message << "\nTry 'quarn-publish --help'.\n";
    return kExitUsage;
}

int PackageCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return Usage("package needs SITE and PACKAGE.msis");
    }
    std::string published;
    std::string error;
    if (!quarnpublish::PublishPackage(args[0], args[1], &published, &error)) {
        std::cerr << "quarn-publish: " << error << "\n";
        return kExitFailure;
    }
    // On success only the published path goes to stdout, so a script can capture it; errors go to
    // stderr.
    std::cout << published << "\n";
    return 0;
}

int NginxConfigCommand(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        return Usage("nginx-config needs SITE, STATE and PORT");
    }
    char* end = nullptr;
    // Base 10 only. An empty argument, trailing characters as in "80x", and values above 65535 are
    // refused; "-1" wraps to a huge value and is refused too. 0 passes this check, and
    // NginxConfiguration then refuses it with exit code 1 rather than 2.
    const unsigned long port = std::strtoul(args[2].c_str(), &end, 10);
    if (args[2].empty() || *end != '\0' || port > 65535) {
        return Usage("PORT must be a number between 1 and 65535");
    }
    std::string error;
    const std::string config = quarnpublish::NginxConfiguration(
        args[0], args[1], static_cast<std::uint32_t>(port), &error);
    if (config.empty()) {
        std::cerr << "quarn-publish: " << error << "\n";
        return kExitFailure;
    }
    // AppendBackslash is applied before "nginx.conf" and "error.log" are joined on, as
    // PublishPackage does with the site.
    std::string state = args[1];
    Files::AppendBackslash(state);
    const std::string path = state + "nginx.conf";
    // The configuration is written under a .tmp name and then moved over nginx.conf, so a failed
    // write leaves an existing nginx.conf as it was. The error text is the last system error from
    // whichever step failed.
    const std::string temp = path + ".tmp";
    if (!Files::CreateDirectoryPath(state) ||
        !Files::WriteTextFile(temp, config, Files::WriteMode::Replace) ||
        !platform::MovePath(temp, path, platform::MoveMode::ReplaceExisting)) {
        std::cerr << "quarn-publish: cannot write " << path << ": "
                  << platform::ErrorMessage(platform::GetLastError()) << "\n";
        return kExitFailure;
    }
    // This is the same start command as the comment at the top of the configuration, only without
    // quotes.
    std::cout << "nginx -p " << state << " -c " << path << " -e " << state << "error.log\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Everything after the command word goes to the command; e.g. "package /srv/site q.msis" calls
    // PackageCommand with two arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return Usage("no command given");
    }
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "package") {
        return PackageCommand(rest);
    }
    if (args[0] == "nginx-config") {
        return NginxConfigCommand(rest);
    }
    return Usage("unknown command " + args[0]);
}
