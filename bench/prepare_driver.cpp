// The preparation ("Getting things ready") against a generated answer of many components:
//   prepare_driver <components> <name bytes>
// A child process serves the answer over HTTPS on loopback and answers the helper's questions as a
// scripted helper ("Yes" to every should-install question), so that the time and the peak memory
// printed are the installer's own: the request, reading the answer, the checks and one question
// per component. Prints one line: components, name bytes, answer bytes, seconds, peak RSS in KiB.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ls_allocators.h"
#include "core/ls_time.h"
#include "fixtures/https_test_server.h"
#include "installer/fake_helper.h"
#include "installer_elevated_permissions_mac.h"
#include "installer_preparer.h"
#include "installer_shared_state.h"
#include "platform/authorization.h"
#include "platform/known_folders.h"
#include "platform/url_session.h"
#include "platform/xpc.h"

namespace {

long PeakRssKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    long peak = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
    if (status) std::fclose(status);
    return peak;
}

// Names of name_bytes bytes, distinct in their last digits, as a long-named answer would have.
std::string Answer(long count, long name_bytes) {
    std::string body = "[";
    for (long i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        name = std::string(size_t(name_bytes > long(name.size()) ? name_bytes - long(name.size()) : 0), 'n') +
               name;
        if (i) body += ",";
        body += "{\"url\":\"https://files.example/" + std::to_string(i) + ".zip\",\"file_name\":\"" + name +
                ".zip\",\"type\":\"library\",\"version\":\"1.0.0\",\"file_size\":1000}";
    }
    return body + "]";
}

// The child: the server and the helper, until the parent closes the pipe.
[[noreturn]] void Serve(std::string const& dir, long count, long name_bytes, int report_fd, int stop_fd) {
    std::string const answer = Answer(count, name_bytes);
    TestHttps::TestCertificateAuthority ca(dir, "ca");
    TestHttps::HttpsTestServer server(ca, [&answer](TestHttps::TestRequest const&) {
        TestHttps::TestResponse response;
        response.body = answer;
        return response;
    });
    FakeHelper helper;
    helper.SetScript([](std::string const& request) -> FakeHelper::Answer {
        if (request.find("\"library location\"") != std::string::npos) return {"/Library/Nimbra/Libraries"};
        if (request.find("\"should install\"") != std::string::npos) return {"Yes"};
        return {"success"};
    });
    std::string const port = std::to_string(server.Port()) + " " + std::to_string(answer.size()) + "\n";
    (void)!write(report_fd, port.data(), port.size());
    close(report_fd);
    char byte;
    (void)!read(stop_fd, &byte, 1);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: prepare_driver <components> <name bytes>\n");
        return 2;
    }
    long const count = std::atol(argv[1]);
    long const name_bytes = std::atol(argv[2]);
    char dir_template[] = "/tmp/nbp-XXXXXX"; // short: the helper's socket path must stay short
    if (!mkdtemp(dir_template)) return 2;
    std::string const dir = dir_template;
    Platform::SetXpcServiceDirectory(dir.c_str());
    Platform::Testing::SetXpcRequiredServiceUid(geteuid());

    int to_parent[2], to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 2;
    // The answer is made in the child, so that none of it counts in this process's peak.
    pid_t const child = fork();
    if (child == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        Serve(dir, count, name_bytes, to_parent[1], to_child[0]);
    }
    close(to_parent[1]);
    close(to_child[0]);
    char report[64] = {};
    int port = 0;
    long answer_bytes = 0;
    if (read(to_parent[0], report, sizeof report - 1) <= 0 ||
        std::sscanf(report, "%d %ld", &port, &answer_bytes) != 2)
        return 2;

    std::string const home = dir + "/home";
    mkdir(home.c_str(), 0700);
    Platform::KnownFolders::SetUserHomeForTesting(home.c_str());
    setenv("HOME", home.c_str(), 1);
    std::string const session_files = dir + "/tmp";
    mkdir(session_files.c_str(), 0700);
    std::string const ca_file = dir + "/ca.pem";
    Platform::UrlSessionTestHooks hooks;
    hooks.ca_file = ca_file.c_str();
    hooks.temporary_folder = session_files.c_str();
    Platform::SetUrlSessionTestHooks(hooks);
    std::string const ready = dir + "/ready";
    {
        FILE* script = std::fopen(ready.c_str(), "w");
        std::fputs("#!/bin/sh\necho ready\n", script);
        std::fclose(script);
        chmod(ready.c_str(), 0755);
    }
    std::string const log = dir + "/helper.log";
    Platform::Testing::HelperLaunch launch{ready.c_str(), nullptr, nullptr, log.c_str()};
    Platform::Testing::SetHelperLaunch(&launch);
    if (ElevatedPermissions::Initialise().has_error) {
        std::fprintf(stderr, "the scripted helper did not start\n");
        return 1;
    }

    std::string const url = "https://127.0.0.1:" + std::to_string(port) + "/default/ls_download_link_server";
    static ProgressWakeUp const wake_up{[] {}};
    Preparer preparer;
    preparer.ticket.Append("T-1"_s);
    preparer.state.store(WorkerState::Running);
    LS::TimePoint const start = LS::TimePoint::Now();
    RunPreparation(preparer, wake_up, LS::Span<char const>(url.data(), url.size()));
    double const seconds = LS::TimePoint::Now() - start;
    int status = 0;
    bool const ok = preparer.state.load() == WorkerState::Succeeded && g_components.size() == usize(count);
    if (!ok) {
        LS::ScopedTempAllocatorUsage scope;
        for (auto const& e : g_errors.TGet())
            std::fprintf(stderr, "error: %.*s\n", int(e.size()), e.data());
    }
    std::printf("%ld components, %ld-byte names, %ld answer bytes: %.3f s, peak RSS %ld KiB\n", count,
                name_bytes, answer_bytes, seconds, PeakRssKiB());
    std::fflush(stdout);
    close(to_child[1]);
    waitpid(child, &status, 0);
    (void)!system(("rm -rf '" + dir + "'").c_str());
    std::_Exit(ok ? 0 : 1); // the helper client's threads are not wound down
}
