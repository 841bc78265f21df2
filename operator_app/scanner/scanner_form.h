// CScannerForm: the scanner window. Opening it initialises the scanner, pushes every
// setting and shows the device status; Scan captures one document and shows both sides;
// Exit (or the close box) closes the scanner. In multi-page mode every scanned image is
// appended to one PDF document written at Exit. Every library call runs on the window's
// session worker; its lines reach the event list in the order the calls were made.
// Construct, use and destroy on the window thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>

#include "common/platform/job_thread.h"
#include "operator_app/scanner/event_list.h"
#include "operator_app/scanner/image_viewer.h"
#include "operator_app/scanner/picture_export.h"
#include "operator_app/scanner/scanner_settings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace kx72::panel {

class ScannerOperator;

// The path of the last image to show in the front viewer (shared by every window).
QString LastImagePath();

class CScannerForm : public QWidget {
    Q_OBJECT
  public:
    enum Command { kScan = 0, kInfo, kImgFront, kImgRear, kSetup, kExit };

    struct Options {
        // The library's functions; null binds libkx72libstd.so on first use.
        const Kx72LibApi* api = nullptr;
        // The pause after kxClose before the window goes.
        int closePauseMs = 1000;
        // End the screen's wait cursor when the load is over (the opener started one).
        bool endsScreenWait = false;
    };

    CScannerForm(ScannerSettings& settings, ScannerOperator& person, QWidget* owner,
                 const Options& options);
    CScannerForm(ScannerSettings& settings, ScannerOperator& person, QWidget* owner = nullptr);
    ~CScannerForm() override;

    // The window's load: viewers bound, event list and status hidden, scanner initialised
    // (on the session worker). Runs once.
    void Load();
    bool IsLoaded() const { return loaded_; }
    // Multi-page mode: the Setup button disabled; opens the library's PDF document first.
    void BeginMultiPage();
    bool IsMultiPage() const { return multiPage_; }
    // Sends settings edited in the setup dialog (after whatever the session is doing).
    void PushSettings(const PushPlan& plan);

    // True while a flow of this window runs (its device buttons are disabled).
    bool IsBusy() const { return busy_ > 0; }
    QStringList EventLines() const;
    QPushButton* CommandButton(Command c) const { return cmds_[c]; }
    CImage& FrontViewer() { return imageDocument_; }
    CImage& RearViewer() { return imageDocumentr_; }
    QListWidget* EventList() const { return lstEvents_; }
    QWidget* StatusBox() const;
    cGdiPlus& Exporter() { return gdi_; }

  signals:
    // A flow ended and the window is ready for the next command.
    void Idle();
    // The window is gone for good (the opener shows itself again).
    void Unloaded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class ListWriter;
    void BuildControls();
    void OnCommand(int index);
    void OnScan();
    void OnInfo();
    void OnSetup();
    void OnExit();
    void StartClose();
    // Runs `job` on the session worker with the library bound; `done` on the window after.
    void RunFlow(std::function<void(const Kx72LibApi&)> job, std::function<void()> done = {});
    void SetBusy(bool busy);
    void UpdateCommands();
    void InitFailed();
    void ShowEvents(bool visible);
    // Posts `action` to the window thread (dropped when the window is gone).
    void OnWindow(std::function<void()> action);
    // Twips in pixels at the screen's resolution, times the fit.
    int Twips(int twips) const;
    // Sets the fit so that the pictures and the fixed parts (pixels) fit on the available
    // screen, never more than 1; returns the available area.
    QRect FitToScreen(int fixedWidth, int fixedHeight);

    ScannerSettings& settings_;
    ScannerOperator& person_;
    Options options_;
    std::unique_ptr<ListWriter> writer_;
    std::array<QPushButton*, 6> cmds_{};
    QGroupBox* gbxCmds_ = nullptr;
    QGroupBox* gbxStatus_ = nullptr;
    QLineEdit* txbStatus_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QWidget* pctDoc_ = nullptr;
    QWidget* pctDoc1_ = nullptr;
    QLabel* lblFront_ = nullptr;
    QLabel* lblRear_ = nullptr;
    QListWidget* lstEvents_ = nullptr;
    QTimer* tmrEvents_ = nullptr;
    CImage imageDocument_, imageDocumentr_;
    cGdiPlus gdi_;
    double fit_ = 1.0;
    bool loaded_ = false;
    bool multiPage_ = false;
    bool initFailed_ = false;
    bool closing_ = false;
    bool closedDown_ = false;
    int busy_ = 0;
    std::shared_ptr<std::atomic<bool>> alive_;
    // Last: its thread ends (after the queued jobs) before the members above go.
    std::unique_ptr<platform::JobThread> worker_;
};

}  // namespace kx72::panel
