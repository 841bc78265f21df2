// The person at the panel as the printer flows see it, answered by the main window: each
// call made on the flow's thread is carried out on the window thread (message boxes, the
// file dialog, the result labels) and returns when the person has answered. Once
// abandoned (the window is closing) every call returns at once: Cancel, no file, nothing
// shown.
#pragma once

#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "printer_protocol/printer_flows.h"

namespace kx72::panel {

// The two result labels of the main window.
class ResultDisplay {
  public:
    virtual ~ResultDisplay() = default;
    virtual void ClearResult(bool transparent) = 0;
    virtual void ShowResult(const QString& title, const QString& value) = 0;
};

class WindowOperator : public kx72::printer::Operator {
  public:
    // `window` owns the boxes (or the modal dialog in front of it does); `display` shows
    // the results. Both live on the window thread and outlive this object's use.
    WindowOperator(QWidget* window, ResultDisplay& display);

    bool Ask(const std::string& text, const std::string& title) override;
    void Inform(const std::string& text, const std::string& title) override;
    std::string ChooseFile() override;
    void ClearResult(bool transparent) override;
    void ShowResult(const std::string& title, const std::string& value) override;

    // Every waiting and later call returns at once. Safe from any thread.
    void Abandon();

  private:
    // Runs `work` on the window thread and waits for its answer; `fallback` once
    // abandoned. The work owns copies of what it shows, so an abandoned flow may go on
    // while a box it asked for is still open.
    template <typename Result>
    Result OnWindow(std::function<Result()> work, Result fallback);
    QWidget* BoxParent() const;

    QPointer<QWidget> window_;
    ResultDisplay& display_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool abandoned_ = false;
};

}  // namespace kx72::panel
