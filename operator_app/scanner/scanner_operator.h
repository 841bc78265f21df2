// The questions the scanner side asks the person at the panel: file and folder dialogs,
// warning boxes, opening a picture with the desktop's application. Tests script them.
#pragma once

#include <QString>

class QWidget;

namespace kx72::panel {

class ScannerOperator {
  public:
    virtual ~ScannerOperator() = default;
    // A Save As dialog with `filter`; the chosen file name, or "" when cancelled.
    virtual QString AskSaveFileName(QWidget* owner, const QString& filter) = 0;
    // A folder dialog; the chosen folder, or "" when cancelled.
    virtual QString AskFolder(QWidget* owner, const QString& title) = 0;
    // A warning box with an exclamation icon and an OK button.
    virtual void Warn(QWidget* owner, const QString& title, const QString& text) = 0;
    // An error box (a library that cannot be loaded).
    virtual void Error(QWidget* owner, const QString& title, const QString& text) = 0;
    // Opens `path` with the desktop's default application.
    virtual void OpenWithDefaultApplication(const QString& path) = 0;
};

// The real dialogs and message boxes of the desktop.
class DesktopOperator : public ScannerOperator {
  public:
    QString AskSaveFileName(QWidget* owner, const QString& filter) override;
    QString AskFolder(QWidget* owner, const QString& title) override;
    void Warn(QWidget* owner, const QString& title, const QString& text) override;
    void Error(QWidget* owner, const QString& title, const QString& text) override;
    void OpenWithDefaultApplication(const QString& path) override;
};

}  // namespace kx72::panel
