#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "OwnLockFolder.h"
#include "PortsDirectory.h"
#include "PtyPair.h"
#include "QtApplicationFixture.h"
#include "TempDir.h"
#include "TestWorker.h"
#include "app/Program.h"
#include "platform/TtySerialDevice.h"
#include "ports/ComMap.h"
#include "rfc2217/Rfc2217Device.h"
#include "ui/FormLayout.h"
#include "ui/LedPicture.h"
#include "ui/Main.h"

using brenvo::app::ProgramIcon;

using brenvo::ui::DrawLedBitmap;
using brenvo::ui::DrawProgramIcon;
using brenvo::ui::FormFonts;
using brenvo::ui::FormLayout;
using brenvo::ui::FormLayoutEthE;
using brenvo::ui::FormLayoutLeHe;
using brenvo::ui::FormLayoutLp;
using brenvo::ui::kTestBannerHeight;
using brenvo::ui::LedColour;
using brenvo::ui::LedPictureColour;
using brenvo::ui::MainContext;
using brenvo::ui::Rect;
using brenvo::ui::StretchTransparent;
using brenvo::ui::TfmMain;

using brenvo::watcher::WatcherContext;

using brenvo::variants::CarriesTestImages;
using brenvo::variants::ComposeHeading;
using brenvo::variants::FirmwareImage;
using brenvo::variants::kTestImagesNotice;
using brenvo::variants::VariantConfig;
using brenvo::variants::VariantEthE;
using brenvo::variants::VariantLeHe;
using brenvo::variants::VariantLp;

using namespace brenvo;
using brenvo::platform::testing::TestWorker;
using brenvo::testing::PtyPair;

// A colour by its name, for the LED pictures' test names; in the colour's own namespace, where
// the printer is looked up.
namespace brenvo::ui {
static void PrintTo(LedPictureColour colour, std::ostream* out)
{
    const char* const names[] = {"Grey", "Yellow", "Red", "Green"};
    const auto index = static_cast<std::size_t>(colour);
    if (index < std::size(names)) {
        *out << names[index];
    } else {
        *out << index;
    }
}
}  // namespace brenvo::ui

namespace {

// One window over a temporary machine: a ports directory that names only the test's
// pseudo-terminals (an empty one falls back to an empty device directory), virtual time, a
// message box that records what it is asked, and watchers that only note how they ended.
// Network entries are opened for real only when asked for.
class Rig {
public:
    enum class Network { Closed, Open };

    explicit Rig(const VariantConfig& variant = VariantLeHe(),
                 const FormLayout& layout = FormLayoutLeHe(), Network network = Network::Closed)
        : comMap_(ports_.Environment([network](const rfc2217::NetworkPortAddress& address) {
              return network == Network::Open ? rfc2217::OpenRfc2217Device(address)
                                              : std::unique_ptr<platform::SerialDevice>();
          })),
          session_(variant, comMap_, clock_, ui_,
                   session::SessionSettings{
                       .makeWatcher =
                           [this](const WatcherContext& context) {
                               printerReady_ = &context.printerReady;
                               return MakeWatcher();
                           },
                   }),
          context_{
              .variant = variant,
              .formLayout = layout,
              .session = session_,
              .comMap = comMap_,
              .messageBox =
                  [this](const platform::MessageBoxRequest& request) {
                      messages.push_back(request);
                      if (duringMessage) {
                          duringMessage();
                      }
                      return request.buttons == platform::MsgButtons::YesNo
                                 ? platform::MsgResult::Yes
                                 : platform::MsgResult::Ok;
                  },
              .endApplication = [this] { ++applicationEnds; },
          }
    {
    }
    ~Rig() { window.reset(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // PrinterReady as the watchers write it; a test sets it as a watcher would.
    std::atomic<bool>& PrinterReady() { return *printerReady_; }

    // COMn becomes a fresh pseudo-terminal.
    PtyPair& AddPort(int number)
    {
        ptys_.push_back(std::make_unique<PtyPair>(PtyPair::Line::Fresh));
        ports_.PinDevice("com" + std::to_string(number), ptys_.back()->SlavePath());
        return *ptys_.back();
    }

    // COMn becomes a network port at `url`.
    void AddNetworkPort(int number, const std::string& url)
    {
        ports_.PinNetwork("com" + std::to_string(number), url);
    }

    // COMn leads to `path`, whatever is there.
    void AddPortAt(int number, const std::string& path)
    {
        ports_.PinDevice("com" + std::to_string(number), path);
    }

    TfmMain& Open()
    {
        window = std::make_unique<TfmMain>(context_);
        return *window;
    }

    MainContext& Context() { return context_; }
    session::PrinterSession& Session() { return session_; }

    std::vector<platform::MessageBoxRequest> messages;
    // Runs while a message box is open, as the user's other actions would.
    std::function<void()> duringMessage;
    int watchersStarted = 0;
    int applicationEnds = 0;
    // For each watcher that ended: whether the port was still open when it did.
    std::vector<bool> portOpenWhenWatcherEnded;
    std::unique_ptr<TfmMain> window;

private:
    std::unique_ptr<platform::WorkerThread> MakeWatcher()
    {
        ++watchersStarted;
        return std::make_unique<TestWorker>(ui_, [this](TestWorker& self) {
            while (!self.Terminated()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // A last hand-off, as a watcher stopped in the middle of its work makes one: the stop
            // must keep serving it, and the port must still be open here.
            self.Synchronize([this] { portOpenWhenWatcherEnded.push_back(session_.IsOpen()); });
        });
    }

    brenvo::testing::PortsDirectory ports_;
    std::atomic<bool>* printerReady_ = nullptr;
    platform::VirtualClock clock_;
    std::vector<std::unique_ptr<PtyPair>> ptys_;
    ports::ComMap comMap_;
    platform::UiThread ui_;
    session::PrinterSession session_;
    MainContext context_;
};

// A loopback server that never answers. With room in its backlog every connection completes
// and the port's negotiation goes unanswered; with its backlog full, connections themselves go
// unanswered until the connect time-out.
class DeafServer {
public:
    enum class Backlog { Room, Full };

    explicit DeafServer(Backlog backlog)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const auto* any = reinterpret_cast<sockaddr*>(&address);
        if (listener_ < 0 || ::bind(listener_, any, length) != 0 ||
            ::listen(listener_, backlog == Backlog::Full ? 0 : 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
        if (backlog == Backlog::Full) {
            Fill(address);
        }
    }
    ~DeafServer()
    {
        for (const int fd : clients_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    DeafServer(const DeafServer&) = delete;
    DeafServer& operator=(const DeafServer&) = delete;

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    // Connects until a connection no longer completes: from then on the kernel drops the
    // handshakes of newcomers.
    void Fill(const sockaddr_in& address)
    {
        constexpr int kMostClients = 16;
        constexpr int kHandshakeWaitMs = 300;
        for (int i = 0; i < kMostClients; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients_.push_back(fd);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, kHandshakeWaitMs) == 0) {
                return;
            }
        }
        throw std::runtime_error("the listener's backlog never filled");
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> clients_;
};

QStringList Items(const QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

bool SamePicture(const QLabel* a, const QLabel* b)
{
    return a->pixmap().toImage() == b->pixmap().toImage();
}

bool PortIsFree(const PtyPair& port)
{
    return platform::TtySerialDevice::Open(port.SlavePath(), {},
                                           brenvo::testing::OwnLockFolder()) != nullptr;
}

const QString kWarning = QString::fromUtf8(
    "Todos os dados da FLASH serão apagados!\n"
    "Se houver queda de energia ou interrupção\n"
    "do processo, a impressora só poderá ser\n"
    "reestabelecida na fábrica da TOVIRA!\n"
    "\n"
    "É aconselhável fechar todos os aplicativos\n"
    "e não utilizar o computador enquanto a\n"
    "atualização estiver ocorrendo.");

// Every control that the builder places, with its place in a build's layout.
struct Placed {
    const char* name;
    Rect FormLayout::*rect;
};

const std::vector<Placed>& PlacedControls()
{
    static const std::vector<Placed> controls = {
        {"Bevel3", &FormLayout::Bevel3},
        {"Label1", &FormLayout::Label1},
        {"cbPorta", &FormLayout::cbPorta},
        {"cbSpeedPC", &FormLayout::cbSpeedPC},
        {"Led", &FormLayout::Led},
        {"Label2", &FormLayout::Label2},
        {"lbVersion", &FormLayout::lbVersion},
        {"LedAmarelo", &FormLayout::LedAmarelo},
        {"LedVermelho", &FormLayout::LedVermelho},
        {"LedVerde", &FormLayout::LedVerde},
        {"StaticText1", &FormLayout::StaticText1},
        {"ProgressBar", &FormLayout::ProgressBar},
        {"lbAguarde", &FormLayout::lbAguarde},
        {"btEnviar", &FormLayout::btEnviar},
        {"Label3", &FormLayout::Label3},
        {"Label4", &FormLayout::Label4},
    };
    return controls;
}

// Each build's record and its window's layout.
struct Build {
    const VariantConfig& (*variant)();
    const FormLayout& (*layout)();
};
const Build kBuilds[] = {
    {VariantLeHe, FormLayoutLeHe}, {VariantLp, FormLayoutLp}, {VariantEthE, FormLayoutEthE}};

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

using MainWindowTest = platform::testing::WithQtApplication<QApplication>;

class MainWindowEachBuildHasItsOwnWindowTest : public MainWindowTest,
                                               public ::testing::WithParamInterface<int> {};

// Each window is built from its own build's record: caption, size, heading, build label,
// every control's place and every font.
TEST_P(MainWindowEachBuildHasItsOwnWindowTest, EachBuildHasItsOwnWindow)
{
    const int build = GetParam();
    const VariantConfig& variant = kBuilds[build].variant();
    const FormLayout& layout = kBuilds[build].layout();
    Rig rig(variant, layout);
    TfmMain& w = rig.Open();

    ASSERT_EQ(w.windowTitle(), FromUtf8(variant.windowCaption));
    // A program with test images has its mark below the designed window.
    const QSize client(layout.clientWidth,
                       layout.clientHeight + (CarriesTestImages(variant) ? kTestBannerHeight : 0));
    ASSERT_EQ(w.size(), client);
    ASSERT_EQ(w.minimumSize(), client);
    ASSERT_EQ(w.maximumSize(), client);

    // The heading's CR LF breaks are line breaks on screen.
    ASSERT_EQ(w.lbMain->text(), FromUtf8(ComposeHeading(variant)).replace("\r\n", "\n"));
    ASSERT_EQ(w.lbMain->pos(), QPoint(layout.lbMainLeft, layout.lbMainTop));
    ASSERT_EQ(w.lbMain->size(), w.lbMain->sizeHint());

    const bool label3 = layout.buildLabel == "Label3";
    QLabel* buildLabel = label3 ? w.Label3 : w.Label4;
    QLabel* hiddenLabel = label3 ? w.Label4 : w.Label3;
    ASSERT_EQ(buildLabel->text(), FromUtf8(variant.buildLabel.caption));
    ASSERT_FALSE(buildLabel->isHidden());
    ASSERT_TRUE(hiddenLabel->isHidden());

    for (const Placed& placed : PlacedControls()) {
        const QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(placed.name));
        ASSERT_TRUE(control) << placed.name;
        const Rect& r = layout.*placed.rect;
        const QRect want(r.left, r.top, r.width, r.height);
        const QRect got = control->geometry();
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            // A label grows to the right when its text is wider than its design box.
            ASSERT_TRUE(got.topLeft() == want.topLeft()) << placed.name;
            ASSERT_TRUE(got.height() == want.height()) << placed.name;
            ASSERT_TRUE(got.width() >= want.width()) << placed.name;
            ASSERT_TRUE(got.width() >= label->sizeHint().width()) << placed.name;
        } else {
            ASSERT_TRUE(got == want) << placed.name;
        }
    }

    const FormFonts& f = layout.fonts;
    ASSERT_EQ(w.font().pixelSize(), f.form);
    struct Font {
        QWidget* control;
        int pixels;
        bool red;
    };
    for (const Font& font : {Font{w.Label1, f.text, false}, Font{w.cbPorta, f.list, false},
                             Font{w.cbSpeedPC, f.list, false}, Font{w.Label2, f.text, false},
                             Font{w.lbVersion, f.text, false}, Font{w.lbMain, f.red, true},
                             Font{w.StaticText1, f.warning, false},
                             Font{w.lbAguarde, f.text, false}, Font{w.btEnviar, f.button, false},
                             Font{w.Label3, f.red, true}, Font{w.Label4, f.red, true}}) {
        const QByteArray name = font.control->objectName().toLatin1();
        ASSERT_TRUE(font.control->font().pixelSize() == font.pixels) << name.constData();
        ASSERT_TRUE(font.control->font().bold()) << name.constData();
        // The metric twin of the design font must really be there, not a wider stand-in.
        ASSERT_TRUE(QFontInfo(font.control->font()).family() == QLatin1String("Liberation Sans"))
            << name.constData();
        const bool red = font.control->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
        ASSERT_TRUE(red == font.red) << name.constData();
    }
}
const char* const kBuildNames[] = {"LeHe", "LP", "ETHe"};
INSTANTIATE_TEST_SUITE_P(Builds, MainWindowEachBuildHasItsOwnWindowTest, ::testing::Range(0, 3),
                         [](const auto& row) { return std::string(kBuildNames[row.param]); });

class MainWindowAProgramWithTestImagesCarriesAMarkTest
    : public MainWindowTest,
      public ::testing::WithParamInterface<bool> {};

// A program whose images are the build's placeholders must not pass for one that carries
// firmware: a red strip below the designed window says so, in the widget tree, to a screen
// reader and on screen, and everything the window was designed with stays as it was. A
// program built with its images shows the designed window alone.
TEST_P(MainWindowAProgramWithTestImagesCarriesAMarkTest, AProgramWithTestImagesCarriesAMark)
{
    const bool testImages = GetParam();
    VariantConfig variant = VariantLp();
    const FirmwareImage image{VariantLp().images[0].bytes, VariantLp().images[0].length,
                              testImages};
    variant.images = std::span<const FirmwareImage>(&image, 1);
    const FormLayout& layout = FormLayoutLp();
    Rig rig(variant, layout);
    TfmMain& w = rig.Open();
    const QString notice = FromUtf8(kTestImagesNotice);
    const QSize designed(layout.clientWidth, layout.clientHeight);

    const auto* banner = w.findChild<QLabel*>(QStringLiteral("lbTeste"));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w);
    ASSERT_TRUE(window);
    bool named = false;
    for (int i = 0; i < window->childCount(); ++i) {
        named = named || window->child(i)->text(QAccessible::Name) == notice;
    }
    ASSERT_EQ(named, testImages);
    if (!testImages) {
        ASSERT_FALSE(banner);
        ASSERT_EQ(w.size(), designed);
        return;
    }

    ASSERT_TRUE(banner);
    ASSERT_FALSE(banner->isHidden());
    ASSERT_EQ(banner->text(), notice);
    ASSERT_EQ(banner->geometry(),
              QRect(0, layout.clientHeight, layout.clientWidth, kTestBannerHeight));
    ASSERT_EQ(w.size(), designed + QSize(0, kTestBannerHeight));
    // The designed texts are those of the same program without the mark.
    ASSERT_EQ(w.windowTitle(), FromUtf8(variant.windowCaption));
    ASSERT_EQ(w.Label3->text(), FromUtf8(variant.buildLabel.caption));
    ASSERT_EQ(w.StaticText1->text(), kWarning);
    for (const Placed& placed : PlacedControls()) {
        const QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(placed.name));
        // Label4 keeps its design place in this window but is never shown.
        if (control == w.Label4) {
            ASSERT_TRUE(control->isHidden());
            continue;
        }
        ASSERT_TRUE(!control->geometry().intersects(banner->geometry())) << placed.name;
    }

    // On screen: a strip that is mostly red, with white text on it.
    const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), w.size());
    int red = 0;
    int white = 0;
    for (int y = layout.clientHeight; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            red += pixel == QColor(255, 0, 0) ? 1 : 0;
            white += pixel.red() > 200 && pixel.green() > 200 && pixel.blue() > 200 ? 1 : 0;
        }
    }
    const int strip = shot.width() * kTestBannerHeight;
    ASSERT_TRUE(red > strip / 2) << qPrintable(QString::number(red));
    ASSERT_TRUE(white > strip / 50) << qPrintable(QString::number(white));
}
INSTANTIATE_TEST_SUITE_P(Images, MainWindowAProgramWithTestImagesCarriesAMarkTest,
                         ::testing::Bool(), [](const auto& row) {
                             return std::string(row.param ? "TestImages" : "FirmwareImages");
                         });

// What is the same in every build: the window's border, the design texts and the state in
// which the user first sees each control.
TEST_F(MainWindowTest, WindowStartsAsDesigned)
{
    Rig rig;
    TfmMain& w = rig.Open();

    const Qt::WindowFlags flags = w.windowFlags();
    ASSERT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    ASSERT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    ASSERT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    ASSERT_EQ(w.StaticText1->text(), kWarning);
    ASSERT_EQ(w.Label1->text(), QString::fromUtf8(" Porta de Comunicação "));
    ASSERT_EQ(w.Label2->text(), QString::fromUtf8("Versão Detectada:"));
    ASSERT_EQ(w.btEnviar->text(), QStringLiteral("Atualizar"));
    ASSERT_EQ(w.lbAguarde->text(), QStringLiteral("Aguarde..."));
    ASSERT_EQ(Items(w.cbSpeedPC), QStringList({"1200", "2400", "4800", "9600", "19200", "38400",
                                               "57600", "115200", "230400"}));

    // The design's "00.00.00" is never seen.
    ASSERT_EQ(w.lbVersion->text(), QString());
    ASSERT_FALSE(w.btEnviar->isEnabled());
    ASSERT_TRUE(w.ProgressBar->isHidden());
    ASSERT_TRUE(w.lbAguarde->isHidden());
    ASSERT_FALSE(w.Led->isHidden());
    ASSERT_TRUE(w.LedAmarelo->isHidden() && w.LedVermelho->isHidden() && w.LedVerde->isHidden());
    ASSERT_EQ(w.Led->pixmap().toImage(),
              StretchTransparent(DrawLedBitmap(LedPictureColour::Grey), QSize(22, 20)).toImage());
    ASSERT_TRUE(w.TimerNoImpr->isActive());
    ASSERT_EQ(w.TimerNoImpr->interval(), 500);
}

// The window carries its program's icon: the installed entry's, found in the icon theme by
// the desktop id, or, where the program is not installed, the LED the build draws for it.
TEST_F(MainWindowTest, TheWindowCarriesTheProgramsIcon)
{
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    const auto restore = qScopeGuard([&] {
        QApplication::setWindowIcon(QIcon());
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    });
    brenvo::testing::TempDir share;
    brenvo::testing::WriteFile(share / "icons/hicolor/index.theme",
                               "[Icon Theme]\nName=hicolor\nDirectories=48x48/apps\n\n"
                               "[48x48/apps]\nSize=48\nType=Fixed\n");
    QImage installed(48, 48, QImage::Format_ARGB32);
    installed.fill(QColor(0, 0, 255));
    const auto installedFile = share / "icons/hicolor/48x48/apps/org.brenvo.BrenvoLP.png";
    std::filesystem::create_directories(installedFile.parent_path());
    ASSERT_TRUE(installed.save(QString::fromStdString(installedFile.string()), "PNG"));
    QIcon::setThemeSearchPaths({QString::fromStdString((share / "icons").string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    const auto shown = [](const TfmMain& w) {
        return w.windowIcon()
            .pixmap(QSize(48, 48))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    Rig rig(VariantLp(), FormLayoutLp());
    TfmMain& w = rig.Open();
    QApplication::setWindowIcon(ProgramIcon(QStringLiteral("org.brenvo.BrenvoLP")));
    ASSERT_EQ(shown(w), installed);
    QApplication::setWindowIcon(ProgramIcon(QStringLiteral("org.brenvo.NotInstalled")));
    ASSERT_EQ(shown(w), DrawProgramIcon(48).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(MainWindowTest, ListsTheFreePortsAndOpensTheFirstAt9600)
{
    Rig rig;
    PtyPair& com2 = rig.AddPort(2);
    PtyPair& com5 = rig.AddPort(5);
    TfmMain& w = rig.Open();

    ASSERT_EQ(Items(w.cbPorta), QStringList({"COM2", "COM5"}));
    ASSERT_EQ(w.cbPorta->currentIndex(), 0);
    ASSERT_EQ(w.cbPorta->itemData(0, Qt::ToolTipRole).toString(),
              QString::fromStdString(com2.SlavePath()));
    ASSERT_EQ(w.cbPorta->itemData(1, Qt::ToolTipRole).toString(),
              QString::fromStdString(com5.SlavePath()));
    ASSERT_EQ(w.cbSpeedPC->currentText(), QStringLiteral("9600"));
    ASSERT_TRUE(rig.Session().IsOpen());
    ASSERT_EQ(com2.Speed(), speed_t{B9600});
    ASSERT_FALSE(PortIsFree(com2));
    // The probe left COM5 as it found it.
    ASSERT_TRUE(PortIsFree(com5));
    ASSERT_EQ(com5.Speed(), speed_t{B38400});
    ASSERT_EQ(rig.watchersStarted, 1);
    ASSERT_TRUE(rig.messages.empty());
}

// Eight network entries that never answer, half of them not even the connection: probed one
// after another they would hold the window back some 20 s; side by side, one time-out.
TEST_F(MainWindowTest, UnansweredNetworkPortsCostOneTimeOutInAll)
{
    Rig rig(VariantLeHe(), FormLayoutLeHe(), Rig::Network::Open);
    DeafServer full(DeafServer::Backlog::Full);
    DeafServer silent(DeafServer::Backlog::Room);
    for (int number = 1; number <= 8; ++number) {
        rig.AddNetworkPort(number, (number % 2 != 0 ? full : silent).Url());
    }

    const auto start = std::chrono::steady_clock::now();
    TfmMain& w = rig.Open();
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(w.cbPorta->count(), 0);
    ASSERT_FALSE(rig.Session().IsOpen());
    // One connect time-out is 3 s; eight in a row would be 24 s, the mix here about 20 s.
    ASSERT_LT(took, std::chrono::seconds(10))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(MainWindowTest, APortHeldByAnotherProgramIsNotListed)
{
    Rig rig;
    PtyPair& com1 = rig.AddPort(1);
    PtyPair& com3 = rig.AddPort(3);
    const auto holder =
        platform::TtySerialDevice::Open(com1.SlavePath(), {}, brenvo::testing::OwnLockFolder());
    ASSERT_TRUE(holder);
    TfmMain& w = rig.Open();

    ASSERT_EQ(Items(w.cbPorta), QStringList({"COM3"}));
    ASSERT_EQ(w.cbPorta->currentIndex(), 0);
    ASSERT_EQ(com3.Speed(), speed_t{B9600});
    ASSERT_TRUE(rig.Session().IsOpen());
}

// The names the list leaves out are on its tooltip, each with why and what to do; a device
// path that looks like markup is shown as the text it is.
TEST_F(MainWindowTest, TheListsTooltipSaysWhyTheOtherNamesCannotBeUsed)
{
    Rig rig;
    PtyPair& com1 = rig.AddPort(1);
    const auto holder = brenvo::testing::HoldDeviceOpen(com1.SlavePath(), "minicom");
    ASSERT_TRUE(holder);
    rig.AddPortAt(2, "/dev/<b>unplugged</b>");
    rig.AddNetworkPort(3, "telnet://printer:23");
    rig.AddPort(4);
    TfmMain& w = rig.Open();

    ASSERT_EQ(Items(w.cbPorta), QStringList({"COM4"}));
    const QString tip = w.cbPorta->toolTip();
    const QStringList lines = tip.split(QStringLiteral("<br>"));
    ASSERT_EQ(lines.size(), 3);
    ASSERT_TRUE(lines[0].contains(QStringLiteral("COM1: em uso por outro programa (minicom (PID ") +
                                  QString::number(holder->Pid()) + QStringLiteral(")). Feche")))
        << qPrintable(tip);
    ASSERT_TRUE(lines[1].contains(QString::fromUtf8(
        "COM2: dispositivo inexistente (/dev/&lt;b&gt;unplugged&lt;/b&gt;). Confira")))
        << qPrintable(tip);
    ASSERT_TRUE(lines[2].contains(QString::fromUtf8("COM3: entrada inválida no diretório de "
                                                    "portas")) &&
                lines[2].contains(QStringLiteral("rfc2217://HOST:PORTA")))
        << qPrintable(tip);
    ASSERT_FALSE(tip.contains(QStringLiteral("<b>")));
    ASSERT_TRUE(rig.messages.empty());
}

// Nothing to open: no message at start, the watcher still runs, and a pick names no port.
TEST_F(MainWindowTest, WithoutPortsAPickReportsTheEmptyName)
{
    Rig rig;
    TfmMain& w = rig.Open();

    ASSERT_EQ(w.cbPorta->count(), 0);
    ASSERT_EQ(w.cbPorta->currentIndex(), -1);
    ASSERT_FALSE(rig.Session().IsOpen());
    ASSERT_EQ(rig.watchersStarted, 1);
    ASSERT_TRUE(rig.messages.empty());

    QTest::keyClick(w.cbSpeedPC, Qt::Key_Down);

    ASSERT_EQ(rig.messages.size(), std::size_t{1});
    const platform::MessageBoxRequest& box = rig.messages.front();
    ASSERT_EQ(box.text, std::string("Erro ao abrir porta ."));
    ASSERT_EQ(box.caption, std::string("Erro"));
    ASSERT_TRUE(box.buttons == platform::MsgButtons::Ok);
    ASSERT_TRUE(box.icon == platform::MsgIcon::Error);
    ASSERT_EQ(rig.watchersStarted, 1);
    ASSERT_FALSE(rig.Session().IsOpen());
}

class MainWindowAPickReopensThePortTest : public MainWindowTest,
                                          public ::testing::WithParamInterface<bool> {};

TEST_P(MainWindowAPickReopensThePortTest, APickReopensThePort)
{
    const bool pickSpeed = GetParam();
    Rig rig;
    PtyPair& com2 = rig.AddPort(2);
    PtyPair& com5 = rig.AddPort(5);
    TfmMain& w = rig.Open();

    QTest::keyClick(pickSpeed ? w.cbSpeedPC : w.cbPorta, Qt::Key_Down);

    ASSERT_TRUE(rig.messages.empty());
    ASSERT_EQ(rig.watchersStarted, 2);
    ASSERT_EQ(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
    ASSERT_TRUE(rig.Session().IsOpen());
    if (pickSpeed) {
        ASSERT_EQ(w.cbSpeedPC->currentText(), QStringLiteral("19200"));
        ASSERT_EQ(com2.Speed(), speed_t{B19200});
        ASSERT_TRUE(PortIsFree(com5));
    } else {
        ASSERT_EQ(w.cbPorta->currentText(), QStringLiteral("COM5"));
        ASSERT_EQ(com5.Speed(), speed_t{B9600});
        ASSERT_TRUE(PortIsFree(com2));
    }
}
INSTANTIATE_TEST_SUITE_P(Picks, MainWindowAPickReopensThePortTest, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "Speed" : "Port"); });

// A name keeps the device it had when the list was filled: a pick after its entry was led
// elsewhere (another adapter took the link) opens the device the list was made with.
TEST_F(MainWindowTest, APickOpensTheDeviceItsNameHadWhenListed)
{
    Rig rig;
    rig.AddPort(1);
    PtyPair& com2 = rig.AddPort(2);
    TfmMain& w = rig.Open();
    PtyPair& newcomer = rig.AddPort(2);

    QTest::keyClick(w.cbPorta, Qt::Key_Down);

    ASSERT_TRUE(rig.messages.empty());
    ASSERT_EQ(w.cbPorta->currentText(), QStringLiteral("COM2"));
    ASSERT_TRUE(rig.Session().IsOpen());
    ASSERT_EQ(com2.Speed(), speed_t{B9600});
    ASSERT_FALSE(PortIsFree(com2));
    ASSERT_EQ(newcomer.Speed(), speed_t{B38400});
    ASSERT_TRUE(PortIsFree(newcomer));
}

TEST_F(MainWindowTest, APickThatCannotOpenLeavesThePortClosed)
{
    Rig rig;
    rig.AddPort(2);
    PtyPair& com5 = rig.AddPort(5);
    TfmMain& w = rig.Open();
    rig.PrinterReady() = true;
    w.ShowVersion("01.20.00");
    const auto taken =
        platform::TtySerialDevice::Open(com5.SlavePath(), {}, brenvo::testing::OwnLockFolder());
    ASSERT_TRUE(taken);

    QTest::keyClick(w.cbPorta, Qt::Key_Down);

    ASSERT_EQ(rig.messages.size(), std::size_t{1});
    ASSERT_EQ(rig.messages.front().text, std::string("Erro ao abrir porta COM5."));
    ASSERT_EQ(rig.messages.front().caption, std::string("Erro"));
    // The box says what; the list's tooltip says why.
    ASSERT_TRUE(w.cbPorta->toolTip().contains(
        QStringLiteral("COM5: em uso por outro programa (") +
        QString::fromStdString(com5.SlavePath()).toHtmlEscaped() + ")"))
        << qPrintable(w.cbPorta->toolTip());
    ASSERT_FALSE(rig.Session().IsOpen());
    ASSERT_EQ(rig.watchersStarted, 1);
    ASSERT_EQ(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
    // What the watcher last set stays as it was.
    ASSERT_TRUE(rig.Session().PrinterReady());
    ASSERT_TRUE(w.btEnviar->isEnabled());
    ASSERT_TRUE(w.TimerNoImpr->isActive());
}

TEST_F(MainWindowTest, SelectionsFromCodeChangeNothing)
{
    Rig rig;
    PtyPair& com2 = rig.AddPort(2);
    rig.AddPort(5);
    TfmMain& w = rig.Open();

    w.cbSpeedPC->setCurrentIndex(7);
    w.cbPorta->setCurrentIndex(1);
    w.cbPorta->setCurrentIndex(-1);

    ASSERT_EQ(rig.watchersStarted, 1);
    ASSERT_TRUE(rig.portOpenWhenWatcherEnded.empty());
    ASSERT_TRUE(rig.messages.empty());
    ASSERT_EQ(com2.Speed(), speed_t{B9600});
    ASSERT_TRUE(rig.Session().IsOpen());
}

TEST_F(MainWindowTest, TheTimerBlinksUntilThePrinterIsReady)
{
    Rig rig;
    TfmMain& w = rig.Open();
    w.SetLed(LedColour::Red);

    // The window has not been shown: the toggle must not depend on that.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.TimerNoImpr, "timeout"));
    ASSERT_TRUE(w.Led->isHidden());
    w.TimerNoImprTimer();
    ASSERT_FALSE(w.Led->isHidden());
    w.TimerNoImprTimer();
    ASSERT_TRUE(w.Led->isHidden());
    ASSERT_TRUE(SamePicture(w.Led, w.LedVermelho));
    ASSERT_TRUE(w.TimerNoImpr->isActive());

    rig.PrinterReady() = true;
    w.TimerNoImprTimer();
    ASSERT_FALSE(w.Led->isHidden());
    ASSERT_TRUE(SamePicture(w.Led, w.LedVerde));
    ASSERT_FALSE(w.TimerNoImpr->isActive());

    // Only the watcher starts it again.
    w.EnableTimer();
    ASSERT_TRUE(w.TimerNoImpr->isActive());
}

TEST_F(MainWindowTest, TheWatcherDrivesTheControls)
{
    Rig rig;
    TfmMain& w = rig.Open();

    w.SetLed(LedColour::Yellow);
    ASSERT_TRUE(SamePicture(w.Led, w.LedAmarelo));
    w.SetLed(LedColour::Red);
    ASSERT_TRUE(SamePicture(w.Led, w.LedVermelho));
    w.SetLed(LedColour::Green);
    ASSERT_TRUE(SamePicture(w.Led, w.LedVerde));

    w.ShowVersion("01.21.03(CONV)");
    ASSERT_EQ(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
    // Wider than the design's "00.00.00", and still shown whole.
    ASSERT_TRUE(w.lbVersion->width() >= w.lbVersion->sizeHint().width());
    ASSERT_TRUE(w.btEnviar->isEnabled());
    w.ClearVersion();
    ASSERT_EQ(w.lbVersion->text(), QString());
    ASSERT_FALSE(w.btEnviar->isEnabled());

    // Whatever a printer reports is shown as text, never taken for markup.
    w.ShowVersion("<b>9</b>");
    ASSERT_EQ(w.lbVersion->textFormat(), Qt::PlainText);
}

// Each report of the watcher, shown by the control steps above: the pictures it copies into
// Led, whether it starts the blink timer, and the version label and "Atualizar".
TEST_F(MainWindowTest, TheWatcherReportsAreShownByTheControls)
{
    Rig rig;
    TfmMain& w = rig.Open();

    w.TimerNoImpr->stop();
    w.printerSeen();
    ASSERT_TRUE(SamePicture(w.Led, w.LedAmarelo));
    ASSERT_FALSE(w.TimerNoImpr->isActive());

    w.printerIdentified("01.21.03(CONV)");
    ASSERT_EQ(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
    ASSERT_TRUE(w.btEnviar->isEnabled());
    ASSERT_TRUE(w.TimerNoImpr->isActive());
    ASSERT_TRUE(SamePicture(w.Led, w.LedAmarelo));

    w.TimerNoImpr->stop();
    w.identificationFailed();
    ASSERT_TRUE(w.TimerNoImpr->isActive());
    ASSERT_TRUE(SamePicture(w.Led, w.LedAmarelo));
    ASSERT_EQ(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
    ASSERT_TRUE(w.btEnviar->isEnabled());

    w.printerNotReady();
    ASSERT_EQ(w.lbVersion->text(), QString());
    ASSERT_FALSE(w.btEnviar->isEnabled());
    ASSERT_TRUE(SamePicture(w.Led, w.LedAmarelo));

    w.TimerNoImpr->stop();
    w.gaveUp();
    ASSERT_TRUE(SamePicture(w.Led, w.LedVermelho));
    ASSERT_FALSE(w.TimerNoImpr->isActive());

    w.printerSeen();
    w.lineChanged();
    ASSERT_TRUE(SamePicture(w.Led, w.LedVermelho));
    ASSERT_FALSE(w.TimerNoImpr->isActive());

    w.printerSeen();
    w.printerIdentified("01.21.04");
    w.TimerNoImpr->stop();
    w.printerAbsent();
    ASSERT_TRUE(SamePicture(w.Led, w.LedVermelho));
    ASSERT_TRUE(w.TimerNoImpr->isActive());
    ASSERT_EQ(w.lbVersion->text(), QStringLiteral("01.21.04"));
    ASSERT_TRUE(w.btEnviar->isEnabled());
    w.printerNotReady();
    ASSERT_EQ(w.lbVersion->text(), QString());
    ASSERT_FALSE(w.btEnviar->isEnabled());

    // The watcher writes PrinterReady itself; the window's steps leave it alone.
    ASSERT_FALSE(rig.Session().PrinterReady());
}

// A watcher's report as the window hears it: at a virtual time, with PrinterReady as the watcher
// has set it by then.
enum class WatcherReport { Seen, Identified, Failed, Absent, NotReady, LineChanged, GaveUp };
struct Told {
    platform::Millis at;
    WatcherReport what;
    bool ready;
};

// What the window shows at a virtual time: the LED's picture, whether it still blinks, and
// whether "Atualizar" can be pressed.
struct Shown {
    platform::Millis at;
    LedColour colour;
    bool blinking;
    bool canUpdate;
};

struct ReportsCase {
    const char* name;
    std::vector<Told> reports;
    std::vector<Shown> shown;
};

void PrintTo(const ReportsCase& row, std::ostream* out)
{
    *out << row.name;
}

// The blink timer on virtual time, as a QTimer runs: a tick every interval from its start, and
// none while it is stopped. The window starts it when it is built, at 0.
class VirtualBlink {
public:
    explicit VirtualBlink(TfmMain& w) : w_(w), next_(Interval()) {}

    // Fires the ticks due before `at`, and the one at `at` too when `inclusive`.
    void RunUntil(platform::Millis at, bool inclusive)
    {
        while (w_.TimerNoImpr->isActive() && (next_ < at || (inclusive && next_ == at))) {
            ASSERT_TRUE(QMetaObject::invokeMethod(w_.TimerNoImpr, "timeout"));
            next_ += Interval();
        }
    }

    // Tells the window `report` after the ticks before it; a tick at the same time comes after.
    void Tell(const Told& report, std::atomic<bool>& printerReady)
    {
        RunUntil(report.at, false);
        const bool wasRunning = w_.TimerNoImpr->isActive();
        printerReady = report.ready;
        switch (report.what) {
            case WatcherReport::Seen:
                w_.printerSeen();
                break;
            case WatcherReport::Identified:
                w_.printerIdentified("01.21.04");
                break;
            case WatcherReport::Failed:
                w_.identificationFailed();
                break;
            case WatcherReport::Absent:
                w_.printerAbsent();
                break;
            case WatcherReport::NotReady:
                w_.printerNotReady();
                break;
            case WatcherReport::LineChanged:
                w_.lineChanged();
                break;
            case WatcherReport::GaveUp:
                w_.gaveUp();
                break;
        }
        if (!wasRunning && w_.TimerNoImpr->isActive()) {
            next_ = report.at + Interval();
        }
    }

private:
    platform::Millis Interval() const
    {
        return static_cast<platform::Millis>(w_.TimerNoImpr->interval());
    }

    TfmMain& w_;
    platform::Millis next_;
};

// The reports of the watcher's own tests, told at the times it tells them, and what the window
// shows for them over time: the LED turns green only at a tick of the blink timer that finds the
// printer ready, and a report after the timer has stopped itself must start it again.
const ReportsCase kReportsCases[] = {
    {"ReadyAtStart",
     {{200, WatcherReport::Seen, false}, {2120, WatcherReport::Identified, true}},
     {{1000, LedColour::Yellow, true, false}, {2500, LedColour::Green, false, true}}},
    {"NoPrinterAtStart",
     {{200, WatcherReport::Absent, false}, {200, WatcherReport::NotReady, false}},
     {{3000, LedColour::Red, true, false}}},
    {"SwitchedOffAfterReadyThenOnAgain",
     {{200, WatcherReport::Seen, false},
      {2120, WatcherReport::Identified, true},
      {4120, WatcherReport::LineChanged, true},
      {4220, WatcherReport::Absent, false},
      {4220, WatcherReport::NotReady, false},
      {6120, WatcherReport::LineChanged, false},
      {6220, WatcherReport::Seen, false},
      {8140, WatcherReport::Identified, true}},
     {{5000, LedColour::Red, true, false}, {10000, LedColour::Green, false, true}}},
    {"SwitchedOffWhileReadyIsShown",
     {{200, WatcherReport::Seen, false},
      {2120, WatcherReport::Identified, true},
      {2220, WatcherReport::LineChanged, true},
      {2320, WatcherReport::Absent, false},
      {2320, WatcherReport::NotReady, false}},
     {{3000, LedColour::Red, true, false}}},
    {"SilentPrinterGivenUpThenOffAndOn",
     {{200, WatcherReport::Seen, false},          {6040, WatcherReport::Failed, false},
      {6040, WatcherReport::NotReady, false},     {9180, WatcherReport::Failed, false},
      {9180, WatcherReport::NotReady, false},     {12320, WatcherReport::Failed, false},
      {12320, WatcherReport::NotReady, false},    {15460, WatcherReport::Failed, false},
      {15460, WatcherReport::NotReady, false},    {18600, WatcherReport::Failed, false},
      {18600, WatcherReport::NotReady, false},    {21740, WatcherReport::Failed, false},
      {21740, WatcherReport::NotReady, false},    {21740, WatcherReport::GaveUp, false},
      {23140, WatcherReport::LineChanged, false}, {23240, WatcherReport::Absent, false},
      {23240, WatcherReport::NotReady, false},    {25140, WatcherReport::LineChanged, false},
      {25240, WatcherReport::Seen, false},        {29680, WatcherReport::Failed, false},
      {29680, WatcherReport::NotReady, false},    {29680, WatcherReport::GaveUp, false}},
     {{32000, LedColour::Red, true, false}}},
    // The timer stopped on green, and the dip turns the LED red without starting it.
    {"ReadyAfterAShortDip",
     {{200, WatcherReport::Seen, false},
      {2120, WatcherReport::Identified, true},
      {4120, WatcherReport::LineChanged, true},
      {4840, WatcherReport::Identified, true}},
     {{4800, LedColour::Red, false, true}, {7000, LedColour::Green, false, true}}},
    // The timer stopped on green, and the new watcher's sighting turns the LED yellow without
    // starting it.
    {"ReadyInANewWatcher",
     {{200, WatcherReport::Seen, false},
      {2120, WatcherReport::Identified, true},
      {4220, WatcherReport::Seen, true},
      {6140, WatcherReport::Identified, true}},
     {{6000, LedColour::Yellow, false, true}, {9000, LedColour::Green, false, true}}},
};

class MainWindowReportsOverTimeTest : public MainWindowTest,
                                      public ::testing::WithParamInterface<ReportsCase> {};

TEST_P(MainWindowReportsOverTimeTest, ShowTheLedAndTheButtonAtEachStep)
{
    const ReportsCase& row = GetParam();
    Rig rig;
    TfmMain& w = rig.Open();
    const auto picture = [&w](LedColour colour) {
        switch (colour) {
            case LedColour::Yellow:
                return w.LedAmarelo;
            case LedColour::Red:
                return w.LedVermelho;
            case LedColour::Green:
                break;
        }
        return w.LedVerde;
    };
    VirtualBlink blink(w);
    auto report = row.reports.begin();
    for (const Shown& shown : row.shown) {
        for (; report != row.reports.end() && report->at <= shown.at; ++report) {
            blink.Tell(*report, rig.PrinterReady());
        }
        blink.RunUntil(shown.at, true);

        SCOPED_TRACE(shown.at);
        EXPECT_TRUE(SamePicture(w.Led, picture(shown.colour)));
        EXPECT_EQ(w.TimerNoImpr->isActive(), shown.blinking);
        // A stopped blink leaves the LED lit.
        if (!shown.blinking) {
            EXPECT_FALSE(w.Led->isHidden());
        }
        EXPECT_EQ(w.btEnviar->isEnabled(), shown.canUpdate);
    }
}
INSTANTIATE_TEST_SUITE_P(WatcherSteps, MainWindowReportsOverTimeTest,
                         ::testing::ValuesIn(kReportsCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainWindowTest, ClosingStopsTheWatcherAndThenClosesThePort)
{
    Rig rig;
    PtyPair& com2 = rig.AddPort(2);
    rig.Open().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    rig.window->close();

    rig.window.reset();

    ASSERT_EQ(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
    ASSERT_FALSE(rig.Session().IsOpen());
    ASSERT_TRUE(PortIsFree(com2));
}

// While the update command runs (here: until its presence check goes unanswered), the
// window cannot be closed and a second press does nothing; afterwards both work again.
TEST_F(MainWindowTest, TheUpdateCommandHoldsTheWindowAndRunsOnce)
{
    Rig rig;
    rig.AddPort(2);
    TfmMain& w = rig.Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    bool closedDuringCommand = false;
    int tries = 0;
    rig.duringMessage = [&] {
        if (tries++ == 0) {
            closedDuringCommand = w.close();
            w.btEnviarClick();
        }
    };

    w.btEnviarClick();

    ASSERT_FALSE(closedDuringCommand);
    ASSERT_TRUE(w.isVisible());
    ASSERT_EQ(rig.messages.size(), std::size_t{2});
    ASSERT_EQ(rig.messages[0].text, std::string("Confirma atualização?"));
    ASSERT_EQ(rig.messages[1].text, std::string("Tente novamente!"));
    ASSERT_EQ(rig.applicationEnds, 0);
    // Nothing was stopped: the watcher still follows the printer.
    ASSERT_TRUE(rig.portOpenWhenWatcherEnded.empty());
    ASSERT_TRUE(w.cbPorta->isEnabled());
    ASSERT_TRUE(w.close());
}

class MainWindowLedPicturesTest : public MainWindowTest,
                                  public ::testing::WithParamInterface<LedPictureColour> {};

// A round LED on white, whose white (and only that) disappears when it is stretched.
TEST_P(MainWindowLedPicturesTest, LedPictures)
{
    const QImage bitmap = DrawLedBitmap(GetParam());
    ASSERT_EQ(bitmap.size(), QSize(17, 16));
    ASSERT_EQ(bitmap.depth(), 24);
    const QRgb white = qRgb(255, 255, 255);
    for (const QPoint corner : {QPoint(0, 0), QPoint(16, 0), QPoint(0, 15), QPoint(16, 15)}) {
        ASSERT_EQ(bitmap.pixel(corner), white);
    }
    int lit = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 17; ++x) {
            lit += bitmap.pixel(x, y) != white ? 1 : 0;
        }
    }
    // A circle of diameter about 15 covers some 180 of the 272 pixels.
    ASSERT_TRUE(lit > 150 && lit < 200) << QByteArray::number(lit).constData();

    const QImage stretched = StretchTransparent(bitmap, QSize(22, 20)).toImage();
    ASSERT_EQ(stretched.size(), QSize(22, 20));
    ASSERT_EQ(qAlpha(stretched.pixel(0, 0)), 0);
    ASSERT_EQ(qAlpha(stretched.pixel(21, 19)), 0);
    ASSERT_EQ(qAlpha(stretched.pixel(11, 10)), 255);
}
const char* const kColourNames[] = {"Grey", "Yellow", "Red", "Green"};
INSTANTIATE_TEST_SUITE_P(Colours, MainWindowLedPicturesTest,
                         ::testing::Values(LedPictureColour::Grey, LedPictureColour::Yellow,
                                           LedPictureColour::Red, LedPictureColour::Green),
                         [](const auto& row) { return std::string(kColourNames[row.index]); });

TEST_F(MainWindowTest, LedColoursDiffer)
{
    const auto centre = [](LedPictureColour colour) { return DrawLedBitmap(colour).pixel(11, 11); };
    const std::vector<QRgb> centres = {
        centre(LedPictureColour::Grey), centre(LedPictureColour::Yellow),
        centre(LedPictureColour::Red), centre(LedPictureColour::Green)};
    for (std::size_t i = 0; i < centres.size(); ++i) {
        for (std::size_t j = i + 1; j < centres.size(); ++j) {
            ASSERT_TRUE(centres[i] != centres[j]);
        }
    }
}

}  // namespace
