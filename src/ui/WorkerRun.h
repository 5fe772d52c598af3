#pragma once
// Long work off the user-interface thread: the work runs on its own thread while the UI thread
// keeps pumping events in a local loop (the window repaints, progress dialogs update, Cancel is
// answered). Returns once the work has ended.

#include <functional>

namespace ui {

void RunWithEventLoop(const std::function<void()>& work);

} // namespace ui
