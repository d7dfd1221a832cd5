/*
 * Hands calls from worker threads to the GUI thread through Qt's event queue and blocks the worker
 * until they have run.
 */
#include "MainThreadCalls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <exception>

void RunOnMainThread(const std::function<void()>& call)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would wait for itself forever.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    // No exception may cross the event loop: it is carried back to the waiting thread.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&call, &error] {
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

void ProcessMainThreadCalls()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Restricting this to MetaCall events keeps painting and input from being handled in the
    // middle of the caller's work.
    if (app != nullptr && QThread::currentThread() == app->thread())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
