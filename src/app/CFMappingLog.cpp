#include "app/CFMappingLog.h"

// Placeholder sink until the shared-memory section lands: drops every message, as an
// attach without a supervisor does.
namespace {
class CDroppingLog : public ILog {
public:
    bool OpenW(const wchar_t*) override { return true; }
    bool OpenA(const char*) override { return true; }
    bool Write(const void*, size_t) override { return false; }
};
} // namespace

ILog& AttachedSharedLogSingleton() {
    static CDroppingLog log;
    return log;
}
