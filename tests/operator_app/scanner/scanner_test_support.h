// Helpers of the scanner side's tests: a scripted operator, waiting on window events,
// a private working folder.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <ostream>

#include "operator_app/scanner/scanner_operator.h"

namespace kx72::test {

// Answers the dialogs from a script and records what was asked.
class ScriptedScannerOperator : public panel::ScannerOperator {
 public:
    QString saveFileName;  // what the Save As dialog returns ("" = cancelled)
    QString folder;        // what the folder dialog returns
    QStringList warnings, errors, opened;
    int saveAsked = 0;

    QString AskSaveFileName(QWidget*, const QString&) override {
        ++saveAsked;
        return saveFileName;
    }
    QString AskFolder(QWidget*, const QString&) override { return folder; }
    void Warn(QWidget*, const QString& title, const QString& text) override { warnings << title + "|" + text; }
    void Error(QWidget*, const QString& title, const QString& text) override { errors << title + "|" + text; }
    void OpenWithDefaultApplication(const QString& path) override { opened << path; }
};

// Processes window events until `condition` holds; false after `timeoutMs`.
inline bool AwaitCondition(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A temporary folder that is the current folder for the test's life.
class WorkFolder {
 public:
    WorkFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~WorkFolder() { QDir::setCurrent(previous_); }
    QString File(const QString& name) const { return dir_.filePath(name); }
    QString Path() const { return dir_.path(); }

 private:
    QTemporaryDir dir_;
    QString previous_;
};

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace kx72::test

// Readable QString values in GoogleTest messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
