#pragma once
// Runs a fixture script of tests/fixtures (which builds disk images with the real tools) and
// tells a test whether it may go on. Every test folder calls its scripts through here.
//
// Scripts exit 0 on success, 77 when a tool, FUSE or a shared sample is missing, and anything
// else when they fail. A test that cannot get its fixture skips on a developer machine and
// fails when REKVORA_REQUIRE_FIXTURES=1 (set by `make test`): in CI a missing fixture must
// never pass silently.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct ScriptRun {
    int status = -1;      // exit status of the script; -1 when it could not be run
    std::string lastLine; // the last line it printed on stdout (scripts print their folder there)
    std::string output;   // stdout and stderr, for the failure message
    bool ok() const { return status == 0; }
    bool missingTools() const { return status == 77; }
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Runs `bash tests/fixtures/<script> args...`.
inline ScriptRun RunFixtureScript(const std::string& script, const std::vector<std::string>& args) {
    std::string command = "bash " + ShellQuote(std::string(REKVORA_SOURCE_DIR) + "/tests/fixtures/" + script);
    for (const auto& a : args) {
        command += " " + ShellQuote(a);
    }
    // stderr goes to a file so that the last stdout line stays the script's answer.
    char errPath[] = "/tmp/rekvora-fixture-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    if (errFd >= 0) {
        ::close(errFd);
        command += " 2>" + ShellQuote(errPath);
    }
    ScriptRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
            std::string line = buf;
            run.output += line;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            if (!line.empty()) {
                run.lastLine = line;
            }
        }
        const int rc = ::pclose(pipe);
        run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    if (errFd >= 0) {
        if (FILE* err = std::fopen(errPath, "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, err)) > 0 && run.output.size() < 65536) {
                run.output.append(buf, n);
            }
            std::fclose(err);
        }
        std::remove(errPath);
    }
    return run;
}

// True when a missing fixture must fail the test instead of skipping it.
inline bool FixturesRequired() {
    const char* v = std::getenv("REKVORA_REQUIRE_FIXTURES");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

} // namespace testsupport

// Ends the current test when its fixture is missing: a skip normally, a failure when fixtures
// are required.
#define REKVORA_FIXTURE_MISSING(why)                                                                          \
    do {                                                                                                      \
        if (::testsupport::FixturesRequired()) {                                                              \
            FAIL() << "required fixture missing: " << (why);                                                  \
        } else {                                                                                              \
            GTEST_SKIP() << (why);                                                                            \
        }                                                                                                     \
    } while (0)
