/*
 * Supplies fixed product texts: the version numbers are taken from build-time macros when the
 * object is constructed, and the address, mail and title strings come from virtual getters.
 * GetDRConfig returns one shared instance, built on its first call.
 */
#include "app/CDRConfig.h"

#include <cstdio>

#ifndef REKVORA_VERSION_MAJOR
#error "REKVORA_VERSION_MAJOR/MINOR/PATCH come from the build (src/app/CMakeLists.txt)"
#endif

// The version numbers are fixed when the program is built, from the project version.
CDRConfig::CDRConfig()
    : major_(REKVORA_VERSION_MAJOR), minor_(REKVORA_VERSION_MINOR), patch_(REKVORA_VERSION_PATCH) {}

std::string CDRConfig::GetDownloadAddress() const { return "https://rekvora.example/download/"; }
std::string CDRConfig::GetHelpAddress() const { return "https://rekvora.example/help/"; }
std::string CDRConfig::GetUpdateAddress() const { return "https://rekvora.example/update/"; }
std::string CDRConfig::GetSupportAddress() const { return "https://rekvora.example/contact/"; }
std::string CDRConfig::GetReviewAddress() const { return "https://rekvora.example/review/"; }
std::string CDRConfig::GetSupportMail() const { return "support@rekvora.example"; }
std::string CDRConfig::GetSupportSubject() const { return "Rekvora support"; }

std::string CDRConfig::GetVersionText() const {
    char text[48];
    // The 48-byte buffer holds three ints of up to 11 characters each, two dots and the
    // terminator, and snprintf truncates rather than overruns. For example, major 2, minor 4 and
    // patch 1 give "2.4.1".
    std::snprintf(text, sizeof(text), "%d.%d.%d", major_, minor_, patch_);
    return text;
}

std::string CDRConfig::GetTitle() const { return "Rekvora Pro"; }
std::string CDRConfig::GetProductName() const { return "Rekvora"; }

const CDRConfig& GetDRConfig() {
    static const CDRConfig config;
    return config;
}
