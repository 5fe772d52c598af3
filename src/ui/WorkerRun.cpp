#include "ui/WorkerRun.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <thread>

#include "base/Log.h"

namespace ui {

void RunWithEventLoop(const std::function<void()>& work) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work();
        } catch (const std::exception& e) {
            LogA3("worker thread: %s", e.what());
        } catch (...) {
            LogA3("worker thread: unknown exception");
        }
        done.store(true);
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The quit may be posted before the loop runs; the check below ends the loop then too.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done.load()) {
            loop.quit();
        }
    });
    poll.start(50);
    if (!done.load()) {
        loop.exec();
    }
    worker.join();
}

} // namespace ui
