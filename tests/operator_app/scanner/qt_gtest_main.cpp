// GoogleTest with a QApplication on the offscreen platform (no display needed).
#include <gtest/gtest.h>

#include <QApplication>

#if defined(__SANITIZE_THREAD__)
// The system's Qt is not built with the thread sanitizer, so its own locking (thread pool,
// event queues between threads) is invisible to it and shows as races inside Qt. Races
// whose stacks pass through Qt are suppressed; since the window thread runs our code from
// Qt's event loop, this sanitizer watches little more than the session worker's own side.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so.6\nrace:libQt6Gui.so.6\nrace:libQt6Widgets.so.6\n";
}
// The validators the tests start (qpdf) are started by a process that has threads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The scanner window's tests talk to the virtual scanner inside the process.
    qputenv("KX72_VIRTUAL_DEVICE", "builtin");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
