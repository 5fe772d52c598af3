#include "ui/UiStrings.h"

#include <iterator>

namespace ui {

namespace {

// Texts of the file browser (ids 2200 to 2399).
constexpr UiStringEntry kBrowser[] = {
    {2200, "Recover"},
};

} // namespace

std::span<const UiStringEntry> UiStringsBrowser() { return {std::begin(kBrowser), std::end(kBrowser)}; }

} // namespace ui
