#pragma once
// A private temporary folder under the build folder for tests that make named objects or run
// processes: it becomes XDG_RUNTIME_DIR for the test, so that concurrent test programs never
// share locks, events or shared-memory sections.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport {

class CTempRuntime {
public:
    explicit CTempRuntime(const std::string& tag) {
        namespace fs = std::filesystem;
        root_ = fs::path(REKVORA_BINARY_DIR) / "test-tmp" /
                (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        ::setenv("XDG_RUNTIME_DIR", RunDir().c_str(), 1);
    }
    ~CTempRuntime() {
        if (hadOld_) {
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    CTempRuntime(const CTempRuntime&) = delete;
    CTempRuntime& operator=(const CTempRuntime&) = delete;

    std::string Root() const { return root_.string() + "/"; }
    std::string RunDir() const { return (root_ / "run").string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path root_;
    std::string old_;
    bool hadOld_ = false;
};

} // namespace testsupport
