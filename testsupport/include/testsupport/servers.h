// Real servers for tests, started on free loopback ports with their configuration in a temporary
// folder, without root, and stopped when the object goes: nginx (a static folder over HTTP or
// HTTPS), tinyproxy (an HTTP proxy with Basic authentication) and microsocks (a SOCKS5 proxy with
// user name and password).
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class TempDir;

// A TCP port on 127.0.0.1 that was free at the time of the call.
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false after `timeoutMs`.
bool WaitForLoopbackPort(int port, int timeoutMs = 10000);

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl in `folder`.
struct TestCertificate {
    std::string certificatePath;
    std::string keyPath;
};
bool MakeTestCertificate(const std::string& folder, TestCertificate* certificate);

// A program started in the background; stopped (and waited for) by the destructor.
class BackgroundServer {
public:
    virtual ~BackgroundServer();
    BackgroundServer(const BackgroundServer&) = delete;
    BackgroundServer& operator=(const BackgroundServer&) = delete;

    // Whether the program runs and accepts connections.
    bool Started() const { return started_; }
    int Port() const { return port_; }
    // The folder of its configuration and log.
    const std::string& Folder() const;
    // The program's log, for a failing test's message.
    std::string Log() const;

protected:
    BackgroundServer();
    // Runs `command` through the shell; the program writes (or the command records) its process id
    // in PidFile().
    void Launch(const std::string& command, int port);
    std::string PidFile() const;
    std::string LogFile() const;
    void Stop();

private:
    std::unique_ptr<TempDir> dir_;
    int port_ = 0;
    bool started_ = false;
};

class NginxServer : public BackgroundServer {
public:
    struct Options {
        // Both set: the server speaks HTTPS.
        std::string certificatePath;
        std::string keyPath;
        // Directives added to the server block (locations, returns).
        std::string serverConfig;
    };
    explicit NginxServer(const std::string& root) : NginxServer(root, Options{}) {}
    NginxServer(const std::string& root, const Options& options);
    ~NginxServer() override;
    // "http://127.0.0.1:port/" or "https://127.0.0.1:port/".
    std::string Url() const { return url_; }

private:
    std::string url_;
};

class TinyproxyServer : public BackgroundServer {
public:
    // An empty user: no authentication.
    TinyproxyServer(const std::string& user, const std::string& password);
    ~TinyproxyServer() override;
};

class MicrosocksServer : public BackgroundServer {
public:
    // An empty user: no authentication.
    MicrosocksServer(const std::string& user, const std::string& password);
    ~MicrosocksServer() override;
};

} // namespace testsupport
