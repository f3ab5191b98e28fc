/*
 * Starts local servers for tests: nginx, tinyproxy and microsocks each write their setup into the
 * private temporary folder of BackgroundServer and pass a shell command to Launch. Launch runs the
 * command and waits until the chosen loopback port answers. Each server takes its port from
 * FreeLoopbackPort, which binds a system-chosen port and releases the socket again. The port_
 * field ties the steps together: Launch sets it, and Stop, called by every destructor, signals the
 * process named in the pid file and clears port_, so only the first Stop does anything.
 * MakeTestCertificate supplies the key pair an NginxServer needs for HTTPS.
 */
#include "testsupport/servers.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "testsupport/testsupport.h"

namespace testsupport {

namespace {

std::string Q(const std::string& text) {
    return ShellQuote(text);
}

} // namespace

int FreeLoopbackPort() {
    // The probe's socket is closed only by stopping a running server.
    httplib::Server probe;
    int port = probe.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        return 0;
    }
    // listen_after_bind must be running before stop has anything to shut down, hence the thread
    // and the wait for is_running.
    std::thread listener([&probe] { probe.listen_after_bind(); });
    while (!probe.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe.stop();
    listener.join();
    return port;
}

// Polls every 50 ms until timeoutMs runs out; each try is a plain HTTP GET of "/".
bool WaitForLoopbackPort(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::milliseconds(500));
        client.set_read_timeout(std::chrono::milliseconds(200));
        auto result = client.Get("/");
        // Any answer, or any failure other than a refused connection (for example from a TLS or
        // SOCKS server that does not speak plain HTTP), shows that something listens on the port.
        if (result || result.error() != httplib::Error::Connection) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// folder must end with a path separator, since the file names are appended directly; Folder() of a
// BackgroundServer does.
bool MakeTestCertificate(const std::string& folder, TestCertificate* certificate) {
    certificate->certificatePath = folder + "test-cert.pem";
    certificate->keyPath = folder + "test-key.pem";
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                          Q(certificate->keyPath) + " -out " + Q(certificate->certificatePath) +
                          " >/dev/null 2>&1";
    return RunShellCommand(command) == 0;
}

BackgroundServer::BackgroundServer() : dir_(std::make_unique<TempDir>()) {}

BackgroundServer::~BackgroundServer() {
    Stop();
}

const std::string& BackgroundServer::Folder() const {
    return dir_->Path();
}

std::string BackgroundServer::PidFile() const {
    // The folder path ends with a separator, so operator/ yields a file inside the folder.
    return *dir_ / "server.pid";
}

std::string BackgroundServer::LogFile() const {
    return *dir_ / "server.log";
}

std::string BackgroundServer::Log() const {
    // Checks for the file first so that a server that never logged gives an empty string instead
    // of a failed expectation in ReadFileOrFail.
    return RunShellCommand("test -f " + Q(LogFile())) == 0 ? ReadFileOrFail(LogFile()) : "";
}

void BackgroundServer::Launch(const std::string& command, int port) {
    // Set before the command runs, so Stop still looks for a pid file when the command fails or
    // the port never opens.
    port_ = port;
    // The command must return once the server runs in the background; a non-zero exit leaves
    // started_ false.
    if (RunShellCommand(command) != 0) {
        return;
    }
    started_ = WaitForLoopbackPort(port);
}

void BackgroundServer::Stop() {
    // Zero means never launched or already stopped; after a derived destructor's Stop, the base
    // destructor's call returns here.
    if (port_ == 0) {
        return;
    }
    port_ = 0;
    started_ = false;
    // Ends the program and waits (at most 5 s) until it is gone.
    std::string pidFile = Q(PidFile());
    // test -s skips the kill when no pid was written; the final true keeps the command's exit
    // status out of play.
    RunShellCommand("test -s " + pidFile + " && pid=$(cat " + pidFile +
                    ") && kill \"$pid\" 2>/dev/null && i=0 && while kill -0 \"$pid\" 2>/dev/null "
                    "&& [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; true");
}

NginxServer::NginxServer(const std::string& root, const Options& options) {
    int port = FreeLoopbackPort();
    // TLS needs both paths; with only one of them the server speaks plain HTTP.
    bool tls = !options.certificatePath.empty() && !options.keyPath.empty();
    url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
    const std::string& dir = Folder();
    // One process that stays with the user who started it, so it reads what the test wrote.
    std::string config = "daemon on;\nmaster_process off;\npid " + PidFile() + ";\nerror_log " +
                         LogFile() +
                         " warn;\nevents { worker_connections 64; }\nhttp {\n"
                         "  access_log off;\n  default_type application/octet-stream;\n"
                         "  client_body_temp_path " +
                         dir + "body;\n  proxy_temp_path " + dir + "proxy;\n  fastcgi_temp_path " +
                         dir + "fastcgi;\n  uwsgi_temp_path " + dir + "uwsgi;\n  scgi_temp_path " +
                         dir + "scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                         (tls ? " ssl" : "") + ";\n    root " + root + ";\n";
    if (tls) {
        config += "    ssl_certificate " + options.certificatePath + ";\n    ssl_certificate_key " +
                  options.keyPath + ";\n";
    }
    // options.serverConfig is inserted as it stands inside the server block, after root and the
    // TLS lines.
    config += options.serverConfig + "\n  }\n}\n";
    WriteFileOrFail(dir + "nginx.conf", config);
    // -p makes the folder nginx's prefix and -e points its startup error log at the same log file;
    // "daemon on" in the configuration lets this command return once nginx runs.
    Launch("nginx -p " + Q(dir) + " -e " + Q(LogFile()) + " -c " + Q(dir + "nginx.conf") + " >>" +
               Q(LogFile()) + " 2>&1",
           port);
}

NginxServer::~NginxServer() {
    Stop();
}

TinyproxyServer::TinyproxyServer(const std::string& user, const std::string& password) {
    int port = FreeLoopbackPort();
    // tinyproxy itself writes the pid file named here, which Stop reads.
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                         "PidFile \"" +
                         PidFile() + "\"\nLogFile \"" + LogFile() + "\"\nLogLevel Info\n";
    if (!user.empty()) {
        // Authentication is configured only when a user is given; both values go into the line
        // unquoted.
        config += "BasicAuth " + user + " " + password + "\n";
    }
    WriteFileOrFail(Folder() + "tinyproxy.conf", config);
    Launch("tinyproxy -c " + Q(Folder() + "tinyproxy.conf") + " >>" + Q(LogFile()) + " 2>&1", port);
}

TinyproxyServer::~TinyproxyServer() {
    Stop();
}

MicrosocksServer::MicrosocksServer(const std::string& user, const std::string& password) {
    int port = FreeLoopbackPort();
    std::string command = "microsocks -i 127.0.0.1 -p " + std::to_string(port);
    if (!user.empty()) {
        command += " -u " + Q(user) + " -P " + Q(password);
    }
    // microsocks is started as a shell background job, so the command returns at once, and $!, the
    // job's process id, goes to the pid file Stop reads.
    Launch(command + " >>" + Q(LogFile()) + " 2>&1 & echo $! >" + Q(PidFile()), port);
}

MicrosocksServer::~MicrosocksServer() {
    Stop();
}

} // namespace testsupport
