#include "operator_app/scanner/scanner_form.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "operator_app/scanner/form_binders.h"
#include "operator_app/scanner/scanner_operator.h"
#include "operator_app/scanner/setup_form.h"
#include "operator_app/widgets/accessible_role.h"

namespace kx72::panel {
namespace {

QString g_lastImagePath;

const char* const kCaptions[6] = {"Scan", "Info", "ImgFront", "ImgRear", "Setup", "Exit"};
// Both pictures side by side, in twips: the front one from 50, the rear one to 13600.
constexpr int kPicturesWidth = 13600;
constexpr int kPicturesHeight = 10800;
// Kept free around the window for a window manager's frame and title bar.
constexpr QSize kDecoration(16, 40);
constexpr const char* kExclude = "EXCLUDE";

// A text buffer pre-filled with blanks, as the library's callers hand them over, with a
// NUL after the blanks so that a reader of the whole area stops there.
std::vector<char> BlankBuffer(std::size_t size) {
    std::vector<char> buffer(size + 1, ' ');
    buffer[size] = '\0';
    return buffer;
}

// " 5" / "-5": a number as the event list writes it after a label.
// The device's identity reply holds binary fields between its texts: the texts are
// shown, every other byte reads as a blank.
QString PrintableText(const char* data, std::size_t size) {
    QString text;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        text += (c >= 32 && c < 127) ? QChar(c) : QChar(' ');
    }
    return text.simplified();
}

QString Spaced(int n) {
    return n >= 0 ? QStringLiteral(" %1").arg(n) : QString::number(n);
}

}  // namespace

QString LastImagePath() {
    return g_lastImagePath;
}

// Event-list writes from the session worker, delivered to the window in call order.
class CScannerForm::ListWriter : public EventSink {
  public:
    explicit ListWriter(CScannerForm* form) : form_(form) {}
    void AddEventLine(const QString& text) override {
        form_->OnWindow([form = form_, text] {
            form->lstEvents_->addItem(text);
            form->lstEvents_->setCurrentRow(form->lstEvents_->count() - 1);
        });
    }
    void AppendEventText(const QString& text) override {
        form_->OnWindow([form = form_, text] {
            const int last = form->lstEvents_->count() - 1;
            if (last < 0) {
                form->lstEvents_->addItem(text);
            } else {
                QListWidgetItem* item = form->lstEvents_->item(last);
                item->setText(item->text() + text);
            }
        });
    }

  private:
    CScannerForm* form_;
};

CScannerForm::CScannerForm(ScannerSettings& settings, ScannerOperator& person, QWidget* owner)
    : CScannerForm(settings, person, owner, Options()) {}

CScannerForm::CScannerForm(ScannerSettings& settings, ScannerOperator& person, QWidget* owner,
                           const Options& options)
    : QWidget(owner, Qt::Window),
      settings_(settings),
      person_(person),
      options_(options),
      writer_(std::make_unique<ListWriter>(this)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      worker_(std::make_unique<platform::JobThread>()) {
    setObjectName(QStringLiteral("CScannerForm"));
    SetAccessibleRole(this, QAccessible::Window);
    setWindowTitle(QStringLiteral("KX72Plus Demo Application"));
    BuildControls();
}

CScannerForm::~CScannerForm() {
    *alive_ = false;
    worker_.reset();  // the queued jobs finish while every member still exists
}

int CScannerForm::Twips(int twips) const {
    return static_cast<int>(twips * logicalDpiX() * fit_ / 1440);
}

QRect CScannerForm::FitToScreen(int fixedWidth, int fixedHeight) {
    const QScreen* where = screen();
    if (where == nullptr) return {};
    // Room for a window manager's frame, which is not known before the window is shown.
    const QRect area = where->availableGeometry();
    const int width = area.width() - kDecoration.width() - fixedWidth;
    const int height = area.height() - kDecoration.height() - fixedHeight;
    fit_ = 1.0;
    const double across = static_cast<double>(width) / Twips(kPicturesWidth);
    const double down = static_cast<double>(height) / Twips(kPicturesHeight);
    fit_ = std::clamp(std::min(across, down), 0.1, 1.0);
    return area;
}

void CScannerForm::BuildControls() {
    pctDoc_ = new QWidget(this);
    pctDoc_->setObjectName(QStringLiteral("pctDoc"));
    pctDoc_->setAccessibleName(QStringLiteral("FRONT"));
    pctDoc1_ = new QWidget(this);
    pctDoc1_->setObjectName(QStringLiteral("pctDoc1"));
    pctDoc1_->setAccessibleName(QStringLiteral("REAR"));
    for (QWidget* box : {pctDoc_, pctDoc1_}) {
        SetAccessibleRole(box, QAccessible::Graphic);
        box->setAutoFillBackground(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
        box->setPalette(palette);
        box->setCursor(Qt::PointingHandCursor);
        box->installEventFilter(this);
    }
    lblFront_ = new QLabel(QStringLiteral("FRONT"), pctDoc_);
    lblFront_->setObjectName(QStringLiteral("lbl_Front"));
    lblRear_ = new QLabel(QStringLiteral("REAR"), pctDoc1_);
    lblRear_->setObjectName(QStringLiteral("lbl_Rear"));
    for (QLabel* label : {lblFront_, lblRear_}) {
        label->setAccessibleName(label->text());
        label->setStyleSheet(
            QStringLiteral("QLabel { color: white; background: rgba(0,0,0,110); "
                           "font-weight: bold; padding: 2px 6px; }"));
        label->move(4, 4);
        label->adjustSize();
    }

    gbxCmds_ = new QGroupBox(QStringLiteral("Commands"), this);
    gbxCmds_->setObjectName(QStringLiteral("gbxCmds"));
    gbxCmds_->setAccessibleName(QStringLiteral("Commands"));
    int y = 24;
    for (int i = 0; i < 6; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(kCaptions[i]), gbxCmds_);
        button->setObjectName(QStringLiteral("cmds"));
        button->setProperty("index", i);
        button->setAccessibleName(button->text());
        button->setGeometry(10, y, 100, 30);
        y += 36;
        connect(button, &QPushButton::clicked, this, [this, i] { OnCommand(i); });
        cmds_[i] = button;
    }
    gbxCmds_->resize(120, y + 6);

    lstEvents_ = new QListWidget(this);
    lstEvents_->setObjectName(QStringLiteral("lstEvents"));
    lstEvents_->setAccessibleName(QStringLiteral("Events"));
    QFont mono(QStringLiteral("Lucida Console"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    lstEvents_->setFont(mono);

    gbxStatus_ = new QGroupBox(QStringLiteral("Status"), this);
    gbxStatus_->setObjectName(QStringLiteral("gbxStatus"));
    gbxStatus_->setAccessibleName(QStringLiteral("Status"));
    lblStatus_ = new QLabel(QStringLiteral("Device:"), gbxStatus_);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setAccessibleName(lblStatus_->text());
    lblStatus_->setGeometry(10, 26, 60, 24);
    txbStatus_ = new QLineEdit(gbxStatus_);
    txbStatus_->setObjectName(QStringLiteral("txbStatus"));
    txbStatus_->setAccessibleName(QStringLiteral("Status"));
    txbStatus_->setReadOnly(true);  // every key is discarded
    txbStatus_->setGeometry(70, 24, 280, 26);
    gbxStatus_->resize(360, 62);
    gbxStatus_->setAutoFillBackground(true);  // shown over the pictures

    tmrEvents_ = new QTimer(this);
    tmrEvents_->setObjectName(QStringLiteral("tmrEvents"));
    tmrEvents_->setInterval(100);
    connect(tmrEvents_, &QTimer::timeout, this, [this] {
        tmrEvents_->stop();
        imageDocument_.SetFileImg(g_lastImagePath);
    });

    // Room for both pictures side by side and the command frame; on a screen too small for
    // that the twip is made smaller, so the whole layout shrinks alike and nothing is cut.
    const int fixedWidth = gbxCmds_->width() + 16, fixedHeight = 30;
    const QRect area = FitToScreen(fixedWidth, fixedHeight);
    resize(Twips(kPicturesWidth) + fixedWidth, Twips(kPicturesHeight) + fixedHeight);
    setMinimumSize(size());
    if (fit_ < 1.0) {
        const QSize framed = size() + kDecoration;
        move(area.x() + (area.width() - framed.width()) / 2,
             area.y() + (area.height() - framed.height()) / 2);
    }
}

QWidget* CScannerForm::StatusBox() const {
    return gbxStatus_;
}

QStringList CScannerForm::EventLines() const {
    QStringList lines;
    for (int i = 0; i < lstEvents_->count(); ++i) lines << lstEvents_->item(i)->text();
    return lines;
}

void CScannerForm::OnWindow(std::function<void()> action) {
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void CScannerForm::RunFlow(std::function<void(const Kx72LibApi&)> job, std::function<void()> done) {
    SetBusy(true);
    const Kx72LibApi* given = options_.api;
    worker_->Post([this, given, job = std::move(job), done = std::move(done)] {
        QString error;
        const Kx72LibApi* api = given != nullptr ? given : LoadScannerLibrary(&error);
        if (api != nullptr) job(*api);
        OnWindow([this, api, error, done] {
            if (api == nullptr) {
                person_.Error(this, QString::fromLatin1(kScannerLibraryName),
                              QStringLiteral("Cannot load %1: %2").arg(kScannerLibraryName, error));
                InitFailed();
            }
            if (done) done();
            SetBusy(false);
        });
    });
}

void CScannerForm::SetBusy(bool busy) {
    const bool was = busy_ > 0;
    busy_ += busy ? 1 : -1;
    const bool now = busy_ > 0;
    // The window's own busy pointer, apart from the counted wait that openers start and
    // end across windows.
    if (now && !was) setCursor(Qt::BusyCursor);
    if (!now && was) unsetCursor();
    UpdateCommands();
    if (!now && was) emit Idle();
}

void CScannerForm::UpdateCommands() {
    if (initFailed_ || closing_) return;
    const bool idle = busy_ == 0;
    cmds_[kScan]->setEnabled(idle);
    cmds_[kSetup]->setEnabled(idle && !multiPage_);
    cmds_[kExit]->setEnabled(idle);
}

void CScannerForm::ShowEvents(bool visible) {
    lstEvents_->setVisible(visible);
    gbxStatus_->setVisible(visible);
    if (visible) {
        lstEvents_->raise();
        gbxStatus_->raise();
    }
}

void CScannerForm::Load() {
    if (loaded_) return;
    loaded_ = true;
    imageDocument_.Init(pctDoc_, true);
    imageDocumentr_.Init(pctDoc1_, true);
    ShowEvents(false);
    // The full push, planned here where the settings live; sent after a good kxInit.
    const PushPlan plan = settings_.PlanPush(true);
    RunFlow(
        [this, plan](const Kx72LibApi& api) {
            EventSink& list = *writer_;
            list.AddEventLine(QStringLiteral("initializing scanner... "));
            const int init = api.kxInit(0, "./kx72lib.ini");
            AppendResult(list, api, init);
            if (init < 0) {
                OnWindow([this] { InitFailed(); });
                return;
            }
            list.AddEventLine(QStringLiteral("Setting Events:"));
            RunPush(list, api, plan);
            std::vector<char> buffer = BlankBuffer(100);
            list.AddEventLine(QStringLiteral("getting status ... "));
            int rc = api.kxGetStatus(KXLIB_STATUS_RECORD, buffer.data(), 100);
            if (rc >= 0) {
                if (static_cast<unsigned char>(buffer[2]) == 3) {
                    list.AddEventLine(QStringLiteral("Document present!"));
                }
                list.AddEventLine(QStringLiteral("Device status: ") +
                                  Spaced(static_cast<unsigned char>(buffer[1])) +
                                  QStringLiteral("H"));
            }
            AppendResult(list, api, rc);
            list.AddEventLine(QStringLiteral("inquiry scanner... "));
            rc = api.kxGetStatus(KXLIB_STATUS_IDENTITY, buffer.data(), 100);
            AppendResult(list, api, rc);
            const QString status = rc >= 0 ? PrintableText(buffer.data(), 100)
                                           : QStringLiteral("Cannot query scanner!");
            OnWindow([this, status] { txbStatus_->setText(status); });
        },
        [this] {
            if (options_.endsScreenWait) EndWait(nullptr);
        });
}

void CScannerForm::InitFailed() {
    if (initFailed_) return;
    initFailed_ = true;
    cmds_[kExit]->setProperty(kTagProperty, QString::fromLatin1(kExclude));
    lstEvents_->setProperty(kTagProperty, QString::fromLatin1(kExclude));
    EnableFormControls(this, false);
    cmds_[kExit]->setProperty(kTagProperty, QString());
    lstEvents_->setProperty(kTagProperty, QString());
    cmds_[kExit]->setEnabled(true);
}

void CScannerForm::BeginMultiPage() {
    multiPage_ = true;
    setWindowTitle(QStringLiteral("Muti Page PDF Acquisition - KX72Plus Demo Application"));
    UpdateCommands();
    RunFlow([](const Kx72LibApi& api) { api.kxMultiPageOpen(0, 0); });
}

void CScannerForm::PushSettings(const PushPlan& plan) {
    if (!plan.run) return;
    RunFlow([this, plan](const Kx72LibApi& api) { RunPush(*writer_, api, plan); });
}

void CScannerForm::OnCommand(int index) {
    switch (index) {
        case kScan:
            OnScan();
            break;
        case kInfo:
            OnInfo();
            break;
        case kImgFront:
            pctDoc_->raise();
            break;
        case kImgRear:
            pctDoc1_->raise();
            break;
        case kSetup:
            OnSetup();
            break;
        case kExit:
            OnExit();
            break;
        default:
            break;
    }
}

void CScannerForm::OnInfo() {
    ShowEvents(!lstEvents_->isVisible());
}

void CScannerForm::OnSetup() {
    CSetupForm dialog(
        settings_, [this](const PushPlan& plan) { PushSettings(plan); }, person_, this);
    dialog.exec();
}

void CScannerForm::OnScan() {
    if (IsBusy()) return;
    // Read here, on the window thread: edits not applied yet count too.
    int resolution = 0, colour = 0;
    try {
        resolution = settings_.Entry(kEntryDpi).IntValue();
        colour = settings_.Entry(kEntryColour).IntValue();
    } catch (const ConversionError&) {
        // A value that is not a number is no high-resolution colour scan.
    }
    const char* wait = ProcessingWaitFor(resolution, colour);
    const bool multi = multiPage_;
    SetBusy(true);  // held over the event-list glimpse that follows the scan
    RunFlow(
        [this, wait, multi](const Kx72LibApi& api) {
            EventSink& list = *writer_;
            api.kxSetParam(KXLIB_PARAM_WAIT_DOCUMENT_DONE, wait);
            std::vector<char> codeline = BlankBuffer(100);
            unsigned length = 100;
            const int doc = api.kxScan(0, 0, 0, codeline.data(), &length);
            if (doc < 0) {
                AppendResult(list, api, doc);
                return;
            }
            list.AddEventLine(QStringLiteral("Scanned document: ") + Spaced(doc));
            // Room for the longest name the library keeps (511 characters and the NUL);
            // kxGetBuffer is told the size and refuses a buffer that is too small.
            constexpr std::size_t kNameArea = 512;
            auto fetch = [&](int side, std::vector<char>& buffer, QString& name) {
                int bits = 0, height = 0, nameLength = static_cast<int>(kNameArea);
                const int rc =
                    api.kxGetBuffer(doc, side, &bits, &height, &nameLength, buffer.data());
                if (rc >= 0) {
                    const int n = std::clamp(nameLength, 0, static_cast<int>(kNameArea));
                    name = QString::fromLocal8Bit(buffer.data(), n);
                }
                return rc;
            };
            std::vector<char> front = BlankBuffer(kNameArea), rear = BlankBuffer(kNameArea);
            QString frontName, rearName;
            if (fetch(KXLIB_BUFFER_FRONT_NAME, front, frontName) >= 0) {
                list.AddEventLine(frontName);
                const QString path = frontName;
                OnWindow([path] { g_lastImagePath = path; });
                if (multi) api.kxMultiPageAppend(frontName.toLocal8Bit().constData());
            }
            if (fetch(KXLIB_BUFFER_REAR_NAME, rear, rearName) >= 0) {
                list.AddEventLine(rearName);
                const bool frontShown = FileExists(frontName);
                OnWindow([this, rearName, frontShown] {
                    if (!frontShown) g_lastImagePath = rearName;
                    imageDocumentr_.SetFileImg(rearName);
                });
                if (multi) api.kxMultiPageAppend(rearName.toLocal8Bit().constData());
            }
            list.AddEventLine(QStringLiteral("Scan Done correctly!"));
            OnWindow([this] {
                tmrEvents_->start();
                imageDocument_.SetFileImg(g_lastImagePath);
                pctDoc_->raise();
            });
        },
        [this] {
            // A glimpse of the event list: 100 ms later it shows, another 100 ms and it hides.
            QTimer::singleShot(100, this, [this] {
                ShowEvents(true);
                QTimer::singleShot(100, this, [this] {
                    ShowEvents(false);
                    SetBusy(false);
                });
            });
        });
}

void CScannerForm::OnExit() {
    if (IsBusy()) return;
    if (!multiPage_) {
        close();
        return;
    }
    QString name = person_.AskSaveFileName(this, QStringLiteral("*.pdf"));
    // A cancelled dialog discards the document: it is written into a private temporary
    // folder that is removed at once, never over a file of the user's. The folder is made
    // here and removed on the worker with plain file calls: a Qt file object made on that
    // thread would give it Qt thread data of its own.
    std::string discardFolder;
    if (name.isEmpty()) {
        QTemporaryDir folder;
        if (!folder.isValid()) {
            person_.Error(
                this, windowTitle(),
                QStringLiteral("Cannot create a temporary folder: %1").arg(folder.errorString()));
            return;
        }
        folder.setAutoRemove(false);
        discardFolder = QFile::encodeName(folder.path()).toStdString();
        name = folder.filePath(QStringLiteral("discarded.pdf"));
    }
    if (!name.endsWith(QLatin1String(".pdf"))) name += QStringLiteral(".pdf");
    RunFlow(
        [name, discardFolder](const Kx72LibApi& api) {
            QByteArray area = name.toLocal8Bit();
            area.resize(area.size() + 512, '\0');  // the library may write the name it used
            api.kxMultiPageClose(area.data());
            std::error_code ignored;
            if (!discardFolder.empty()) std::filesystem::remove_all(discardFolder, ignored);
        },
        [this] { QTimer::singleShot(0, this, [this] { close(); }); });
}

void CScannerForm::closeEvent(QCloseEvent* event) {
    if (closedDown_) {
        event->accept();
        emit Unloaded();
        return;
    }
    event->ignore();
    if (!closing_ && !IsBusy())
        StartClose();
    else if (!closing_) {
        // A flow is running: close once it is over.
        connect(
            this, &CScannerForm::Idle, this,
            [this] {
                if (!closing_) StartClose();
            },
            Qt::SingleShotConnection);
    }
}

void CScannerForm::StartClose() {
    closing_ = true;
    for (QPushButton* button : cmds_) button->setEnabled(false);
    BeginWait(this);
    const int pause = options_.closePauseMs;
    const bool wasLoaded = loaded_;
    auto closeJob = [this, pause, wasLoaded](const Kx72LibApi& api) {
        if (!wasLoaded) return;
        writer_->AddEventLine(QStringLiteral("closing scanner... "));
        AppendResult(*writer_, api, api.kxClose());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    };
    RunFlow(closeJob, [this] {
        EndWait(this);
        closedDown_ = true;
        QTimer::singleShot(0, this, [this] { close(); });
    });
}

void CScannerForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int client = width();
    gbxCmds_->move(client - gbxCmds_->width(), Twips(50));
    // Never under the command frame, whatever width its buttons need here.
    const int listWidth = std::min(client - Twips(7500), gbxCmds_->x() - Twips(6000) - Twips(60));
    lstEvents_->setGeometry(Twips(6000), gbxCmds_->y(), std::max(listWidth, 100),
                            gbxCmds_->height());
    // The status frame goes under the event list, which would otherwise cover it, and
    // never past the right edge of a window fitted to a small screen.
    gbxStatus_->move(std::min(client * 3 / 5 + Twips(100), client - gbxStatus_->width()),
                     lstEvents_->geometry().bottom() + Twips(100));
    pctDoc_->setGeometry(Twips(50), Twips(15), Twips(6480), Twips(kPicturesHeight));
    pctDoc1_->setGeometry(Twips(6620), Twips(15), Twips(6980), Twips(kPicturesHeight));
    lblFront_->setVisible(true);
    lblFront_->raise();
    lblRear_->raise();
}

bool CScannerForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == pctDoc_ || watched == pctDoc1_)) {
        const CImage& viewer = watched == pctDoc_ ? imageDocument_ : imageDocumentr_;
        if (FileExists(viewer.FileImg())) person_.OpenWithDefaultApplication(viewer.FileImg());
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kx72::panel
