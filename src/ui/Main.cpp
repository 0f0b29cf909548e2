#include "ui/Main.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include "platform/LineSpeeds.h"
#include "ports/ComMap.h"
#include "ui/LedPicture.h"
#include "ui/MessageBox.h"
#include "update/UpdateCommand.h"

namespace brenvo::ui {

using update::UpdateOutcome;
using update::UpdateView;

using variants::CarriesTestImages;
using variants::ComposeHeading;
using variants::kTestImagesNotice;
using variants::VariantConfig;

namespace {

// Every outcome after the loader entry ends the program: the window has stopped its watcher and
// has no way back to following the printer, which may sit in its loader.
bool EndsProgram(UpdateOutcome outcome)
{
    return update::EnteredLoader(outcome);
}

// The LED is shown for one tick and hidden for the next while no printer is ready.
constexpr std::chrono::milliseconds kBlinkInterval{500};

// The entry of cbSpeedPC that the window starts with.
constexpr int kStartSpeedEntry =
    static_cast<int>(std::find(platform::kLineSpeeds.begin(), platform::kLineSpeeds.end(),
                               platform::kDefaultLineSpeed) -
                     platform::kLineSpeeds.begin());

const char* const kWarningText =
    "Todos os dados da FLASH serão apagados!\r\n"
    "Se houver queda de energia ou interrupção\r\n"
    "do processo, a impressora só poderá ser\r\n"
    "reestabelecida na fábrica da TOVIRA!\r\n"
    "\n"
    "É aconselhável fechar todos os aplicativos\r\n"
    "e não utilizar o computador enquanto a\r\n"
    "atualização estiver ocorrendo.";

// The window was laid out in Arial and MS Sans Serif at 96 dots per inch; Liberation Sans has
// Arial's metrics, so texts keep the widths the layout was made for. Sizes are in pixels, so the
// layout does not move with the screen's resolution.
constexpr const char* kFontFamily = "Liberation Sans";

QFont PixelFont(int pixels, bool bold)
{
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Place(QWidget* control, const Rect& rect)
{
    control->setGeometry(rect.left, rect.top, rect.width, rect.height);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int fontPixels)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(PixelFont(fontPixels, true));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Captions are shown as written: a printer's reply must never be taken for markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A label keeps its place and at least its designed width, and grows to the right when its text
// needs more, so that its caption is always shown whole: a build label or a version with its
// conversion mark must never lose its last characters.
void FitWidthToText(QLabel* label)
{
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

void PlaceLabel(QLabel* label, const Rect& rect)
{
    Place(label, rect);
    FitWidthToText(label);
}

void MakeRed(QWidget* control)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    control->setPalette(palette);
}

QLabel* MakeLedImage(QWidget* parent, const char* name, LedPictureColour colour, const Rect& rect)
{
    auto* image = new QLabel(parent);
    image->setObjectName(QString::fromLatin1(name));
    Place(image, rect);
    image->setPixmap(StretchTransparent(DrawLedBitmap(colour), QSize(rect.width, rect.height)));
    return image;
}

// Every entry of the drop-down lists has the same height, whatever the style would choose.
class FixedHeightItems final : public QStyledItemDelegate {
public:
    FixedHeightItems(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

QComboBox* MakeList(QWidget* parent, const char* name, const Rect& rect, const FormFonts& fonts)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(false);
    list->setFont(PixelFont(fonts.list, true));
    list->setItemDelegate(new FixedHeightItems(fonts.listItem, list));
    Place(list, rect);
    return list;
}

// A program whose images are the build's stand-ins must never pass for one that carries
// firmware: white on red across the window's whole width, below everything the window was
// designed with, and named for a screen reader.
void AddTestBanner(QWidget* window, const FormLayout& layout)
{
    auto* banner = new QLabel(FromUtf8(kTestImagesNotice), window);
    banner->setObjectName(QStringLiteral("lbTeste"));
    banner->setAccessibleName(banner->text());
    banner->setFont(PixelFont(layout.fonts.warning, true));
    banner->setTextFormat(Qt::PlainText);
    banner->setWordWrap(true);
    banner->setContentsMargins(4, 0, 4, 0);
    banner->setAlignment(Qt::AlignCenter);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
    banner->setPalette(palette);
    banner->setAutoFillBackground(true);
    banner->setGeometry(0, layout.clientHeight, layout.clientWidth, kTestBannerHeight);
}

std::optional<std::uint32_t> SpeedOfText(const QString& text)
{
    // The list's entries are the speeds as numbers, so a pick is mapped back through the same
    // table.
    for (const std::uint32_t speed : platform::kLineSpeeds) {
        if (text == QString::number(speed)) {
            return speed;
        }
    }
    return std::nullopt;
}

}  // namespace

platform::MessageBoxRequest ExceptionMessage(const std::exception_ptr& error)
{
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        text = caught.what();
    } catch (...) {
    }
    return platform::MessageBoxRequest{text, "Erro", platform::MsgButtons::Ok,
                                       platform::MsgIcon::Error, platform::MsgResult::Ok};
}

TfmMain::TfmMain(MainContext& context)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ctx_(context)
{
    BuildControls();

    lbVersion->setText(QString());

    FillPortList();
    const QString firstPort = cbPorta->itemText(0);  // empty when nothing is listed

    // Selections made from code emit no `activated`, so cbPortaChange does not run for them.
    cbSpeedPC->setCurrentIndex(kStartSpeedEntry);
    const bool opened = ctx_.session.Open(firstPort.toStdString(), platform::kDefaultLineSpeed);
    cbPorta->setCurrentIndex(opened ? 0 : -1);
    if (!firstPort.isEmpty()) {
        NoteOpen(firstPort.toStdString());
    }

    lbMain->setText(TextForLabel(ComposeHeading(ctx_.variant)));
    lbMain->adjustSize();

    TimerNoImpr->start();
    ctx_.session.Watch(*this);

    StaticText1->setText(TextForLabel(kWarningText));
    repaint();
}

TfmMain::~TfmMain()
{
    FormDestroy();
}

void TfmMain::BuildControls()
{
    const VariantConfig& variant = ctx_.variant;
    const FormLayout& layout = ctx_.formLayout;
    const FormFonts& fonts = layout.fonts;

    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(FromUtf8(variant.windowCaption));
    const bool testImages = CarriesTestImages(variant);
    setFixedSize(layout.clientWidth, layout.clientHeight + (testImages ? kTestBannerHeight : 0));
    setFont(PixelFont(fonts.form, false));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    // Created in design order, which is also the stacking order: later controls lie on top.
    btEnviar = new QPushButton(QStringLiteral("Atualizar"), this);
    btEnviar->setObjectName(QStringLiteral("btEnviar"));
    btEnviar->setFont(PixelFont(fonts.button, true));
    btEnviar->setEnabled(false);
    Place(btEnviar, layout.btEnviar);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    Place(ProgressBar, layout.ProgressBar);
    ProgressBar->hide();

    Bevel3 = new QFrame(this);
    Bevel3->setObjectName(QStringLiteral("Bevel3"));
    Bevel3->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel3->setAttribute(Qt::WA_TransparentForMouseEvents);
    Place(Bevel3, layout.Bevel3);
    Bevel3->lower();  // a bevel is drawn on the form itself, beneath every control

    Label1 = MakeLabel(this, "Label1", " Porta de Comunicação ", fonts.text);
    PlaceLabel(Label1, layout.Label1);

    cbPorta = MakeList(this, "cbPorta", layout.cbPorta, fonts);
    cbSpeedPC = MakeList(this, "cbSpeedPC", layout.cbSpeedPC, fonts);
    for (const std::uint32_t speed : platform::kLineSpeeds) {
        cbSpeedPC->addItem(QString::number(speed));
    }
    // `activated` is the user's pick only; index changes made from code do not emit it.
    connect(cbPorta, &QComboBox::activated, this, [this](int) { cbPortaChange(); });
    connect(cbSpeedPC, &QComboBox::activated, this, [this](int) { cbPortaChange(); });
    connect(btEnviar, &QPushButton::clicked, this, [this] { btEnviarClick(); });

    TimerNoImpr = new QTimer(this);
    TimerNoImpr->setObjectName(QStringLiteral("TimerNoImpr"));
    TimerNoImpr->setInterval(kBlinkInterval);
    connect(TimerNoImpr, &QTimer::timeout, this, [this] { TimerNoImprTimer(); });

    Label2 = MakeLabel(this, "Label2", "Versão Detectada:", fonts.text);
    PlaceLabel(Label2, layout.Label2);

    lbVersion = MakeLabel(this, "lbVersion", "00.00.00", fonts.text);
    PlaceLabel(lbVersion, layout.lbVersion);

    StaticText1 = MakeLabel(this, "StaticText1", "StaticText1", fonts.warning);
    StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StaticText1->setLineWidth(1);
    Place(StaticText1, layout.StaticText1);

    Led = MakeLedImage(this, "Led", LedPictureColour::Grey, layout.Led);
    LedAmarelo = MakeLedImage(this, "LedAmarelo", LedPictureColour::Yellow, layout.LedAmarelo);
    LedAmarelo->hide();
    LedVermelho = MakeLedImage(this, "LedVermelho", LedPictureColour::Red, layout.LedVermelho);
    LedVermelho->hide();
    LedVerde = MakeLedImage(this, "LedVerde", LedPictureColour::Green, layout.LedVerde);
    LedVerde->hide();

    lbMain = MakeLabel(this, "lbMain", "lbMain", fonts.red);
    MakeRed(lbMain);
    lbMain->move(layout.lbMainLeft, layout.lbMainTop);
    lbMain->adjustSize();

    lbAguarde = MakeLabel(this, "lbAguarde", "Aguarde...", fonts.text);
    PlaceLabel(lbAguarde, layout.lbAguarde);
    lbAguarde->hide();

    // Label3 and Label4 keep their design; the build label named by the layout replaces one.
    Label3 = MakeLabel(this, "Label3", "VERSÃO TESTES 06", fonts.red);
    Label4 = MakeLabel(this, "Label4", "VERSÃO FINAL R1", fonts.red);
    QLabel* buildLabel = layout.buildLabel == "Label3" ? Label3 : Label4;
    buildLabel->setText(FromUtf8(variant.buildLabel.caption));
    for (QLabel* label : {Label3, Label4}) {
        MakeRed(label);
        PlaceLabel(label, label == Label3 ? layout.Label3 : layout.Label4);
        label->setVisible(label == buildLabel);
    }

    if (testImages) {
        AddTestBanner(this, layout);
    }

    setTabOrder(cbPorta, cbSpeedPC);
    setTabOrder(cbSpeedPC, btEnviar);

    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TfmMain::FillPortList()
{
    // Each name keeps the device it names now for as long as the window runs: a port change and
    // the reopen after a printer's loader entry reach that device, whatever is plugged in later.
    ctx_.comMap.Bind();
    std::vector<std::string> names;
    for (int number = 1; number <= ports::kComPortCount; ++number) {
        names.push_back(ports::ComName(number));
    }
    // All names are probed at once: one network entry that does not answer holds the window for
    // one connect time-out, and eight of them for no longer.
    std::vector<std::optional<platform::PortError>> causes;
    const std::vector<std::string> listed = ctx_.session.ProbePorts(names, &causes);
    cbPorta->setUpdatesEnabled(false);
    for (const std::string& name : listed) {
        cbPorta->addItem(QString::fromStdString(name));
        cbPorta->setItemData(cbPorta->count() - 1,
                             QString::fromStdString(ctx_.comMap.Describe(name)), Qt::ToolTipRole);
    }
    cbPorta->setUpdatesEnabled(true);
    // Only names the map gives are a technician's concern; the rest were never ports here.
    portCauses_.clear();
    for (std::size_t i = 0; i < names.size() && i < causes.size(); ++i) {
        if (causes[i] && ctx_.comMap.Find(names[i])) {
            portCauses_[names[i]] = *causes[i];
        }
    }
    ShowPortCauses();
}

void TfmMain::NoteOpen(const std::string& name)
{
    // The window's messages stay as they are: the tooltip is where the cause is told, also of a
    // speed refused on a port that opened.
    if (const auto& error = ctx_.session.LastError()) {
        portCauses_[name] = *error;
    } else {
        portCauses_.erase(name);
    }
    ShowPortCauses();
}

void TfmMain::ShowPortCauses()
{
    // Rich text made on purpose, every outside word escaped: a device path from a ports entry
    // that looks like markup must not restyle the tooltip.
    QString text;
    for (const auto& [name, cause] : portCauses_) {
        text += (text.isEmpty() ? QString() : QStringLiteral("<br>")) +
                QString::fromStdString(name + ": " + cause.Text() + ". " + cause.Hint())
                    .toHtmlEscaped();
    }
    cbPorta->setToolTip(text.isEmpty() ? QString()
                                       : QStringLiteral("<qt>") + text + QStringLiteral("</qt>"));
}

void TfmMain::FormDestroy()
{
    ctx_.session.Close();
}

void TfmMain::TimerNoImprTimer()
{
    if (ctx_.session.PrinterReady()) {
        Led->show();
        Led->setPixmap(LedVerde->pixmap());
        TimerNoImpr->stop();
    } else {
        // isHidden, not isVisible: the toggle must also work before the window is first shown.
        Led->setVisible(Led->isHidden());
    }
}

void TfmMain::cbPortaChange()
{
    ctx_.session.Close();

    const std::string name = cbPorta->currentText().toStdString();
    const std::optional<std::uint32_t> speed = SpeedOfText(cbSpeedPC->currentText());

    const bool opened = speed && ctx_.session.Open(name, *speed);
    if (speed) {
        NoteOpen(name);
    }
    if (opened) {
        ctx_.session.Watch(*this);
        return;
    }
    ctx_.messageBox(platform::PortNotOpened(name));
}

// The update command as the window shows it.
class TfmMain::UpdateWindow final : public UpdateView {
public:
    UpdateWindow(TfmMain& form, platform::Clock& clock) : left(clock), form_(form) {}

    // How long the update still needs once the printer is in its loader.
    update::LoaderTimeLeft left;

    platform::MsgResult Show(const platform::MessageBoxRequest& request) override
    {
        return form_.ctx_.messageBox(request);
    }

    void PrepareForTransfer() override
    {
        // The native window's flags change in place; changing the widget's would hide the
        // window and show it again elsewhere. A window manager may still offer a close, which
        // closeEvent refuses.
        if (QWindow* window = form_.windowHandle()) {
            window->setFlags(window->flags() &
                             ~(Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
        }
        form_.btEnviar->setEnabled(false);
        // A pick of a port or speed would reopen the port under the transfer.
        form_.cbPorta->setEnabled(false);
        form_.cbSpeedPC->setEnabled(false);
        form_.lbAguarde->show();
        form_.repaint();
        const printer::PrinterInfo info = form_.ctx_.session.Protocol().ReadPrinterInfo();
        left.LoaderEntered(variants::SelectImage(form_.ctx_.variant, info.imageIndex).length);
    }

    void transferStarted(std::uint16_t blockCount) override
    {
        left.TransferStarted(blockCount);
        form_.lbAguarde->hide();
        form_.ProgressBar->show();
        form_.ProgressBar->setRange(0, blockCount);
        form_.ProgressBar->setValue(0);
    }

    void blockStarting(std::uint16_t block) override
    {
        left.BlockStarting(block);
        form_.ProgressBar->setValue(block);
        form_.repaint();
        // Everything pending, input included: the controls that could act on it are disabled
        // and a close is refused.
        QCoreApplication::processEvents();
    }

    void blocksDone() override
    {
        left.BlocksDone();
        form_.ProgressBar->hide();
    }

private:
    TfmMain& form_;
};

void TfmMain::btEnviarClick()
{
    if (updating_) {
        return;
    }
    // However the command ends, the window stops being busy with it: a flag left set would
    // refuse every close and every later press.
    struct BusyScope {
        bool& busy;
        explicit BusyScope(bool& flag) : busy(flag) { busy = true; }
        ~BusyScope() { busy = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;
    };
    std::optional<BusyScope> busy;
    busy.emplace(updating_);
    std::optional<ServeWindowScope> serving;
    if (ctx_.servingClock != nullptr) {
        serving.emplace(*ctx_.servingClock);
    }
    UpdateWindow view(*this, ctx_.session.Clock());
    // Once the watcher is stopped the window has no way back to following the printer, and the
    // printer may soon sit in its loader: from there on every ending ends the program, and
    // neither a close nor the terminal's stops reach it.
    committed_ = false;
    struct HoldScope {
        TfmMain& form;
        ~HoldScope()
        {
            if (form.committed_ && form.ctx_.terminalStops != nullptr) {
                form.ctx_.terminalStops->Release();
            }
            form.committed_ = false;
            form.timeLeft_ = nullptr;
        }
    } const held{*this};
    timeLeft_ = &view.left;
    const session::UpdateRequest request{
        .watcherStopping =
            [this] {
                if (ctx_.terminalStops != nullptr) {
                    ctx_.terminalStops->Hold();
                }
                committed_ = true;
            },
        .ending = [this] { return endRequested_; },
        .enterLoader = [this] { return !endRequested_; },
    };
    UpdateOutcome outcome = UpdateOutcome::TransferFailed;
    try {
        // The attempt goes with this press: its record is closed once its line is final.
        outcome = ctx_.session.Update(view, request).Outcome();
    } catch (...) {
        if (!committed_) {
            // Nothing was stopped: the application object shows it and the window goes on.
            throw;
        }
        // As after a transfer error: the user reads what went wrong, then the program ends.
        ctx_.messageBox(ExceptionMessage(std::current_exception()));
    }
    serving.reset();
    // Ending the application first closes its windows, which a busy window would refuse.
    busy.reset();
    if (EndsProgram(outcome) && ctx_.endApplication) {
        ctx_.endApplication();
    } else if (endRequested_) {
        close();
    }
}

void TfmMain::EndRequested()
{
    if (!updating_) {
        close();
        return;
    }
    if (endRequested_) {
        return;
    }
    endRequested_ = true;
    if (committed_) {
        // Said in the caption, which stays in sight whatever the window shows below it, and
        // without a box, which would hold the transfer until it was answered.
        setWindowTitle(windowTitle() + QStringLiteral(" — fecha ao fim da atualização"));
        return;
    }
    // A question open before the loader entry is answered No as its close box would; the
    // update then asks nothing more and ends, and so does the window.
    if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != this) {
        box->close();
    }
}

void TfmMain::StopRequested()
{
    if (!committed_) {
        if (ctx_.stopProgram) {
            ctx_.stopProgram();
        }
        return;
    }
    if (stopTold_) {
        return;
    }
    stopTold_ = true;
    if (ctx_.tellTerminal) {
        ctx_.tellTerminal("Recebido: " + platform::SignalText(SIGTSTP) +
                          ".\nA atualização em andamento não pode ser suspensa: a impressora "
                          "ficaria sem firmware.\nFaltam cerca de " +
                          platform::MinutesSeconds(timeLeft_ != nullptr ? timeLeft_->Left() : 0) +
                          "; o programa continua.\n");
    }
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    if (updating_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfmMain::printerSeen()
{
    SetLed(LedColour::Yellow);
}

void TfmMain::printerIdentified(const std::string& version)
{
    ShowVersion(version);
    // Green comes only from the timer's next tick. The timer may already have stopped itself
    // while this printer was ready before (a dip of CTS shorter than the watcher's check, or a
    // new watcher after a port change), and the LED would then keep red or yellow.
    EnableTimer();
}

void TfmMain::identificationFailed()
{
    // The LED keeps the sighting's colour and blinks again.
    EnableTimer();
}

void TfmMain::printerAbsent()
{
    EnableTimer();
    SetLed(LedColour::Red);
}

void TfmMain::printerNotReady()
{
    ClearVersion();
}

void TfmMain::lineChanged()
{
    SetLed(LedColour::Red);
}

void TfmMain::gaveUp()
{
    SetLed(LedColour::Red);
}

void TfmMain::SetLed(LedColour colour)
{
    const QLabel* holder = LedVermelho;
    switch (colour) {
        case LedColour::Yellow:
            holder = LedAmarelo;
            break;
        case LedColour::Red:
            holder = LedVermelho;
            break;
        case LedColour::Green:
            holder = LedVerde;
            break;
    }
    Led->setPixmap(holder->pixmap());
}

void TfmMain::EnableTimer()
{
    // Restarting a running timer would shift the blink's phase; enabling an enabled timer is
    // meant to change nothing.
    if (!TimerNoImpr->isActive()) {
        TimerNoImpr->start();
    }
}

void TfmMain::ShowVersion(const std::string& version)
{
    // The printer reports its version in single bytes, not UTF-8.
    lbVersion->setText(QString::fromLatin1(version));
    FitWidthToText(lbVersion);
    btEnviar->setEnabled(true);
}

void TfmMain::ClearVersion()
{
    lbVersion->setText(QString());
    btEnviar->setEnabled(false);
}

}  // namespace brenvo::ui
