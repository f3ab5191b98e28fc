// A real static web server (nginx) on loopback for the downloader tests and benchmarks, serving a
// folder of files. It reports the requests it saw, so a test can tell a resumed download from a
// fresh one.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "testsupport/testsupport.h"

namespace dltest {

// One request as the server saw it.
struct SeenRequest {
    std::string method;
    std::string range; // the Range header, empty when none

    bool operator==(const SeenRequest&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SeenRequest& request) {
    return out << request.method << (request.range.empty() ? "" : " " + request.range);
}

class TestServer {
public:
    virtual ~TestServer() = default;
    // The address of the published file.
    virtual std::string Url() const = 0;
    virtual std::vector<SeenRequest> Requests() = 0;
};

// nginx in a folder of its own, serving `root` on a free loopback port, with an access log of
// method and Range header per request.
class NginxServer final : public TestServer {
public:
    explicit NginxServer(const std::string& root) {
        const std::string program = "/usr/sbin/nginx";
        if (platform::GetPathKind(program) != platform::PathKind::File) {
            why_ = "nginx is not installed";
            return;
        }
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 8 && port_ == 0; ++attempt) {
            const int port = 20000 + static_cast<int>(random() % 40000);
            WriteConfig(root, port);
            const int code = testsupport::RunShellCommand(
                testsupport::ShellQuote(program) + " -p " + testsupport::ShellQuote(dir_.Path()) +
                " -c " + testsupport::ShellQuote(dir_ / "nginx.conf") + " -e " +
                testsupport::ShellQuote(dir_ / "error.log") + " 2>>" +
                testsupport::ShellQuote(dir_ / "start.log"));
            if (code == 0) {
                port_ = port;
            }
        }
        if (port_ == 0) {
            why_ = "nginx did not start: " + ReadText(dir_ / "start.log");
        }
    }
    ~NginxServer() override {
        if (port_ != 0) {
            const std::string pidFile = testsupport::ShellQuote(dir_ / "nginx.pid");
            testsupport::RunShellCommand("pid=$(cat " + pidFile +
                                         ") && kill $pid && while kill -0 $pid 2>/dev/null; do "
                                         "sleep 0.05; done");
        }
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Started() const { return port_ != 0; }
    const std::string& Why() const { return why_; }
    std::string Url() const override { return UrlOf("quarn55.msis"); }
    std::string UrlOf(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    std::vector<SeenRequest> Requests() override {
        std::vector<SeenRequest> requests;
        std::istringstream lines(SettledLog());
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t tab = line.find('\t');
            SeenRequest request{line.substr(0, tab), ""};
            if (tab != std::string::npos && line.substr(tab + 1) != "-") {
                request.range = line.substr(tab + 1);
            }
            requests.push_back(request);
        }
        return requests;
    }

private:
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The server logs a request just after its last byte has left, so the log is read once it
    // has stopped growing for a moment.
    std::string SettledLog() const {
        std::string log = ReadText(dir_ / "access.log");
        for (int look = 0; look < 40; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string again = ReadText(dir_ / "access.log");
            if (again == log) {
                break;
            }
            log = std::move(again);
        }
        return log;
    }

    void WriteConfig(const std::string& root, int port) {
        const std::string dir = dir_.Path();
        std::ofstream conf(dir_ / "nginx.conf");
        // One process, so the server runs as the test's user and reads its private folders.
        conf << "master_process off;\n"
             << "pid " << dir << "nginx.pid;\n"
             << "error_log " << dir << "error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format seen '$request_method\\t$http_range';\n"
             << "  access_log " << dir << "access.log seen;\n"
             << "  client_body_temp_path " << dir << "tmp;\n"
             << "  proxy_temp_path " << dir << "tmp;\n"
             << "  fastcgi_temp_path " << dir << "tmp;\n"
             << "  uwsgi_temp_path " << dir << "tmp;\n"
             << "  scgi_temp_path " << dir << "tmp;\n"
             << "  sendfile on;\n"
             << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n"
             << "}\n";
    }

    testsupport::TempDir dir_;
    int port_ = 0;
    std::string why_;
};

} // namespace dltest
