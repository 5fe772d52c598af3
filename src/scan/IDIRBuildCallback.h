#pragma once
// Progress, cancel and localised-string callback of every directory build. Every progress
// operation also returns the IsCancelled answer, so a build may stop on any of them
// returning -1.

#include "scan/EngineStrings.h"

#include <cstdint>
#include <string>

class IDIRBuildCallback {
public:
    virtual ~IDIRBuildCallback() = default;
    // Shows the phase text, sets the range 0..range and the position 0.
    virtual int BeginPhase(const std::u16string& text, uint64_t range) = 0;
    virtual int Step(uint64_t n) = 0;
    virtual int SetPosition(uint64_t n) = 0;
    virtual int ResetProgress() = 0;
    // -1 when the user cancelled, else 0.
    virtual int IsCancelled() = 0;
    // The localised text of a string id; the engine's English text by default.
    virtual std::u16string GetString(int id) { return DefaultEngineString(id); }

protected:
    IDIRBuildCallback() = default;
    IDIRBuildCallback(const IDIRBuildCallback&) = default;
    IDIRBuildCallback& operator=(const IDIRBuildCallback&) = default;
};

// A callback that reports nothing and never cancels (tests, callers without progress).
class CNullDIRBuildCallback : public IDIRBuildCallback {
public:
    int BeginPhase(const std::u16string&, uint64_t) override { return 0; }
    int Step(uint64_t) override { return 0; }
    int SetPosition(uint64_t) override { return 0; }
    int ResetProgress() override { return 0; }
    int IsCancelled() override { return 0; }
};
