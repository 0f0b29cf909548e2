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
#include <QTimer>
#include <QtTest>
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
#include "TempDir.h"
#include "TestWorker.h"
#include "app/Program.h"
#include "platform/TtySerialDevice.h"
#include "ports/ComMap.h"
#include "rfc2217/Rfc2217Device.h"
#include "ui/FormLayout.h"
#include "ui/LedPicture.h"
#include "ui/Main.h"

using namespace brenvo;
using brenvo::platform::testing::TestWorker;
using brenvo::testing::PtyPair;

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
        : comMap_(ports_.Environment([network](const platform::NetworkPortAddress& address) {
              return network == Network::Open ? platform::OpenRfc2217Device(address)
                                              : std::unique_ptr<platform::SerialDevice>();
          })),
          serial_(comMap_, clock_),
          context_{
              .variant = variant,
              .formLayout = layout,
              .serial = serial_,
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
              .clock = clock_,
              .makeWatcher = [this](WatcherEvents&) { return MakeWatcher(); },
              .protocol = &protocol_,
              .endApplication = [this] { ++applicationEnds; },
          }
    {
    }
    ~Rig() { window.reset(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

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
    Serial_new& Serial() { return serial_; }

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
            self.Synchronize([this] { portOpenWhenWatcherEnded.push_back(serial_.IsOpen()); });
        });
    }

    brenvo::testing::PortsDirectory ports_;
    platform::VirtualClock clock_;
    std::vector<std::unique_ptr<PtyPair>> ptys_;
    ports::ComMap comMap_;
    Serial_new serial_;
    PrinterProtocol protocol_{serial_, VariantLeHe(), clock_};
    platform::UiThread ui_;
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

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void eachBuildHasItsOwnWindow_data()
    {
        QTest::addColumn<int>("build");
        QTest::newRow("L-e/H-e") << 0;
        QTest::newRow("LP") << 1;
        QTest::newRow("ETH-e") << 2;
    }

    // Each window is built from its own build's record: caption, size, heading, build label,
    // every control's place and every font.
    void eachBuildHasItsOwnWindow()
    {
        QFETCH(int, build);
        const VariantConfig& variant = kBuilds[build].variant();
        const FormLayout& layout = kBuilds[build].layout();
        Rig rig(variant, layout);
        TfmMain& w = rig.Open();

        QCOMPARE(w.windowTitle(), FromUtf8(variant.windowCaption));
        // A program with test images has its mark below the designed window.
        const QSize client(
            layout.clientWidth,
            layout.clientHeight + (CarriesTestImages(variant) ? kTestBannerHeight : 0));
        QCOMPARE(w.size(), client);
        QCOMPARE(w.minimumSize(), client);
        QCOMPARE(w.maximumSize(), client);

        // The heading's CR LF breaks are line breaks on screen.
        QCOMPARE(w.lbMain->text(), FromUtf8(ComposeHeading(variant)).replace("\r\n", "\n"));
        QCOMPARE(w.lbMain->pos(), QPoint(layout.lbMainLeft, layout.lbMainTop));
        QCOMPARE(w.lbMain->size(), w.lbMain->sizeHint());

        const bool label3 = layout.buildLabel == "Label3";
        QLabel* buildLabel = label3 ? w.Label3 : w.Label4;
        QLabel* hiddenLabel = label3 ? w.Label4 : w.Label3;
        QCOMPARE(buildLabel->text(), FromUtf8(variant.buildLabel.caption));
        QVERIFY(!buildLabel->isHidden());
        QVERIFY(hiddenLabel->isHidden());

        for (const Placed& placed : PlacedControls()) {
            const QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(placed.name));
            QVERIFY2(control, placed.name);
            const Rect& r = layout.*placed.rect;
            const QRect want(r.left, r.top, r.width, r.height);
            const QRect got = control->geometry();
            if (const auto* label = qobject_cast<const QLabel*>(control)) {
                // A label grows to the right when its text is wider than its design box.
                QVERIFY2(got.topLeft() == want.topLeft(), placed.name);
                QVERIFY2(got.height() == want.height(), placed.name);
                QVERIFY2(got.width() >= want.width(), placed.name);
                QVERIFY2(got.width() >= label->sizeHint().width(), placed.name);
            } else {
                QVERIFY2(got == want, placed.name);
            }
        }

        const FormFonts& f = layout.fonts;
        QCOMPARE(w.font().pixelSize(), f.form);
        struct Font {
            QWidget* control;
            int pixels;
            bool red;
        };
        for (const Font& font :
             {Font{w.Label1, f.text, false}, Font{w.cbPorta, f.list, false},
              Font{w.cbSpeedPC, f.list, false}, Font{w.Label2, f.text, false},
              Font{w.lbVersion, f.text, false}, Font{w.lbMain, f.red, true},
              Font{w.StaticText1, f.warning, false}, Font{w.lbAguarde, f.text, false},
              Font{w.btEnviar, f.button, false}, Font{w.Label3, f.red, true},
              Font{w.Label4, f.red, true}}) {
            const QByteArray name = font.control->objectName().toLatin1();
            QVERIFY2(font.control->font().pixelSize() == font.pixels, name.constData());
            QVERIFY2(font.control->font().bold(), name.constData());
            // The metric twin of the design font must really be there, not a wider stand-in.
            QVERIFY2(QFontInfo(font.control->font()).family() == QLatin1String("Liberation Sans"),
                     name.constData());
            const bool red =
                font.control->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
            QVERIFY2(red == font.red, name.constData());
        }
    }

    void aProgramWithTestImagesCarriesAMark_data()
    {
        QTest::addColumn<bool>("testImages");
        QTest::newRow("firmware images") << false;
        QTest::newRow("test images") << true;
    }

    // A program whose images are the build's placeholders must not pass for one that carries
    // firmware: a red strip below the designed window says so, in the widget tree, to a screen
    // reader and on screen, and everything the window was designed with stays as it was. A
    // program built with its images shows the designed window alone.
    void aProgramWithTestImagesCarriesAMark()
    {
        QFETCH(bool, testImages);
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
        QVERIFY(window);
        bool named = false;
        for (int i = 0; i < window->childCount(); ++i) {
            named = named || window->child(i)->text(QAccessible::Name) == notice;
        }
        QCOMPARE(named, testImages);
        if (!testImages) {
            QVERIFY(!banner);
            QCOMPARE(w.size(), designed);
            return;
        }

        QVERIFY(banner);
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->text(), notice);
        QCOMPARE(banner->geometry(),
                 QRect(0, layout.clientHeight, layout.clientWidth, kTestBannerHeight));
        QCOMPARE(w.size(), designed + QSize(0, kTestBannerHeight));
        // The designed texts are those of the same program without the mark.
        QCOMPARE(w.windowTitle(), FromUtf8(variant.windowCaption));
        QCOMPARE(w.Label3->text(), FromUtf8(variant.buildLabel.caption));
        QCOMPARE(w.StaticText1->text(), kWarning);
        for (const Placed& placed : PlacedControls()) {
            const QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(placed.name));
            // Label4 keeps its design place in this window but is never shown.
            if (control == w.Label4) {
                QVERIFY(control->isHidden());
                continue;
            }
            QVERIFY2(!control->geometry().intersects(banner->geometry()), placed.name);
        }

        // On screen: a strip that is mostly red, with white text on it.
        const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), w.size());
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
        QVERIFY2(red > strip / 2, qPrintable(QString::number(red)));
        QVERIFY2(white > strip / 50, qPrintable(QString::number(white)));
    }

    // What is the same in every build: the window's border, the design texts and the state in
    // which the user first sees each control.
    void windowStartsAsDesigned()
    {
        Rig rig;
        TfmMain& w = rig.Open();

        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

        QCOMPARE(w.StaticText1->text(), kWarning);
        QCOMPARE(w.Label1->text(), QString::fromUtf8(" Porta de Comunicação "));
        QCOMPARE(w.Label2->text(), QString::fromUtf8("Versão Detectada:"));
        QCOMPARE(w.btEnviar->text(), QStringLiteral("Atualizar"));
        QCOMPARE(w.lbAguarde->text(), QStringLiteral("Aguarde..."));
        QCOMPARE(Items(w.cbSpeedPC), QStringList({"1200", "2400", "4800", "9600", "19200", "38400",
                                                  "57600", "115200", "230400"}));

        // The design's "00.00.00" is never seen.
        QCOMPARE(w.lbVersion->text(), QString());
        QVERIFY(!w.btEnviar->isEnabled());
        QVERIFY(w.ProgressBar->isHidden());
        QVERIFY(w.lbAguarde->isHidden());
        QVERIFY(!w.Led->isHidden());
        QVERIFY(w.LedAmarelo->isHidden() && w.LedVermelho->isHidden() && w.LedVerde->isHidden());
        QCOMPARE(
            w.Led->pixmap().toImage(),
            StretchTransparent(DrawLedBitmap(LedPictureColour::Grey), QSize(22, 20)).toImage());
        QVERIFY(w.TimerNoImpr->isActive());
        QCOMPARE(w.TimerNoImpr->interval(), 500);
    }

    // The window carries its program's icon: the installed entry's, found in the icon theme by
    // the desktop id, or, where the program is not installed, the LED the build draws for it.
    void theWindowCarriesTheProgramsIcon()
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
        QVERIFY(installed.save(QString::fromStdString(installedFile.string()), "PNG"));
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
        QCOMPARE(shown(w), installed);
        QApplication::setWindowIcon(ProgramIcon(QStringLiteral("org.brenvo.NotInstalled")));
        QCOMPARE(shown(w), DrawProgramIcon(48).toImage().convertToFormat(QImage::Format_ARGB32));
    }

    void listsTheFreePortsAndOpensTheFirstAt9600()
    {
        Rig rig;
        PtyPair& com2 = rig.AddPort(2);
        PtyPair& com5 = rig.AddPort(5);
        TfmMain& w = rig.Open();

        QCOMPARE(Items(w.cbPorta), QStringList({"COM2", "COM5"}));
        QCOMPARE(w.cbPorta->currentIndex(), 0);
        QCOMPARE(w.cbPorta->itemData(0, Qt::ToolTipRole).toString(),
                 QString::fromStdString(com2.SlavePath()));
        QCOMPARE(w.cbPorta->itemData(1, Qt::ToolTipRole).toString(),
                 QString::fromStdString(com5.SlavePath()));
        QCOMPARE(w.cbSpeedPC->currentText(), QStringLiteral("9600"));
        QVERIFY(rig.Serial().IsOpen());
        QCOMPARE(com2.Speed(), speed_t{B9600});
        QVERIFY(!PortIsFree(com2));
        // The probe left COM5 as it found it.
        QVERIFY(PortIsFree(com5));
        QCOMPARE(com5.Speed(), speed_t{B38400});
        QCOMPARE(rig.watchersStarted, 1);
        QVERIFY(rig.messages.empty());
    }

    // Eight network entries that never answer, half of them not even the connection: probed one
    // after another they would hold the window back some 20 s; side by side, one time-out.
    void unansweredNetworkPortsCostOneTimeOutInAll()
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

        QCOMPARE(w.cbPorta->count(), 0);
        QVERIFY(!rig.Serial().IsOpen());
        // One connect time-out is 3 s; eight in a row would be 24 s, the mix here about 20 s.
        QVERIFY2(took < std::chrono::seconds(10),
                 QByteArray::number(static_cast<qlonglong>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    }

    void aPortHeldByAnotherProgramIsNotListed()
    {
        Rig rig;
        PtyPair& com1 = rig.AddPort(1);
        PtyPair& com3 = rig.AddPort(3);
        const auto holder =
            platform::TtySerialDevice::Open(com1.SlavePath(), {}, brenvo::testing::OwnLockFolder());
        QVERIFY(holder);
        TfmMain& w = rig.Open();

        QCOMPARE(Items(w.cbPorta), QStringList({"COM3"}));
        QCOMPARE(w.cbPorta->currentIndex(), 0);
        QCOMPARE(com3.Speed(), speed_t{B9600});
        QVERIFY(rig.Serial().IsOpen());
    }

    // The names the list leaves out are on its tooltip, each with why and what to do; a device
    // path that looks like markup is shown as the text it is.
    void theListsTooltipSaysWhyTheOtherNamesCannotBeUsed()
    {
        Rig rig;
        PtyPair& com1 = rig.AddPort(1);
        const auto holder = brenvo::testing::HoldDeviceOpen(com1.SlavePath(), "minicom");
        QVERIFY(holder);
        rig.AddPortAt(2, "/dev/<b>unplugged</b>");
        rig.AddNetworkPort(3, "telnet://printer:23");
        rig.AddPort(4);
        TfmMain& w = rig.Open();

        QCOMPARE(Items(w.cbPorta), QStringList({"COM4"}));
        const QString tip = w.cbPorta->toolTip();
        const QStringList lines = tip.split(QStringLiteral("<br>"));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(
            lines[0].contains(QStringLiteral("COM1: em uso por outro programa (minicom (PID ") +
                              QString::number(holder->Pid()) + QStringLiteral(")). Feche")),
            qPrintable(tip));
        QVERIFY2(lines[1].contains(QString::fromUtf8(
                     "COM2: dispositivo inexistente (/dev/&lt;b&gt;unplugged&lt;/b&gt;). Confira")),
                 qPrintable(tip));
        QVERIFY2(lines[2].contains(QString::fromUtf8("COM3: entrada inválida no diretório de "
                                                     "portas")) &&
                     lines[2].contains(QStringLiteral("rfc2217://HOST:PORTA")),
                 qPrintable(tip));
        QVERIFY(!tip.contains(QStringLiteral("<b>")));
        QVERIFY(rig.messages.empty());
    }

    // Nothing to open: no message at start, the watcher still runs, and a pick names no port.
    void withoutPortsAPickReportsTheEmptyName()
    {
        Rig rig;
        TfmMain& w = rig.Open();

        QCOMPARE(w.cbPorta->count(), 0);
        QCOMPARE(w.cbPorta->currentIndex(), -1);
        QVERIFY(!rig.Serial().IsOpen());
        QCOMPARE(rig.watchersStarted, 1);
        QVERIFY(rig.messages.empty());

        QTest::keyClick(w.cbSpeedPC, Qt::Key_Down);

        QCOMPARE(rig.messages.size(), std::size_t{1});
        const platform::MessageBoxRequest& box = rig.messages.front();
        QCOMPARE(box.text, std::string("Erro ao abrir porta ."));
        QCOMPARE(box.caption, std::string("Erro"));
        QVERIFY(box.buttons == platform::MsgButtons::Ok);
        QVERIFY(box.icon == platform::MsgIcon::Error);
        QCOMPARE(rig.watchersStarted, 1);
        QVERIFY(!rig.Serial().IsOpen());
    }

    // The user's pick in either list: the watcher is stopped while the old port is still open,
    // the new choice is opened and a new watcher follows it.
    void aPickReopensThePort_data()
    {
        QTest::addColumn<bool>("pickSpeed");
        QTest::newRow("speed") << true;
        QTest::newRow("port") << false;
    }

    void aPickReopensThePort()
    {
        QFETCH(bool, pickSpeed);
        Rig rig;
        PtyPair& com2 = rig.AddPort(2);
        PtyPair& com5 = rig.AddPort(5);
        TfmMain& w = rig.Open();

        QTest::keyClick(pickSpeed ? w.cbSpeedPC : w.cbPorta, Qt::Key_Down);

        QVERIFY(rig.messages.empty());
        QCOMPARE(rig.watchersStarted, 2);
        QCOMPARE(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
        QVERIFY(rig.Serial().IsOpen());
        if (pickSpeed) {
            QCOMPARE(w.cbSpeedPC->currentText(), QStringLiteral("19200"));
            QCOMPARE(com2.Speed(), speed_t{B19200});
            QVERIFY(PortIsFree(com5));
        } else {
            QCOMPARE(w.cbPorta->currentText(), QStringLiteral("COM5"));
            QCOMPARE(com5.Speed(), speed_t{B9600});
            QVERIFY(PortIsFree(com2));
        }
    }

    // A name keeps the device it had when the list was filled: a pick after its entry was led
    // elsewhere (another adapter took the link) opens the device the list was made with.
    void aPickOpensTheDeviceItsNameHadWhenListed()
    {
        Rig rig;
        rig.AddPort(1);
        PtyPair& com2 = rig.AddPort(2);
        TfmMain& w = rig.Open();
        PtyPair& newcomer = rig.AddPort(2);

        QTest::keyClick(w.cbPorta, Qt::Key_Down);

        QVERIFY(rig.messages.empty());
        QCOMPARE(w.cbPorta->currentText(), QStringLiteral("COM2"));
        QVERIFY(rig.Serial().IsOpen());
        QCOMPARE(com2.Speed(), speed_t{B9600});
        QVERIFY(!PortIsFree(com2));
        QCOMPARE(newcomer.Speed(), speed_t{B38400});
        QVERIFY(PortIsFree(newcomer));
    }

    void aPickThatCannotOpenLeavesThePortClosed()
    {
        Rig rig;
        rig.AddPort(2);
        PtyPair& com5 = rig.AddPort(5);
        TfmMain& w = rig.Open();
        rig.Context().PrinterReady = true;
        w.ShowVersion("01.20.00");
        const auto taken =
            platform::TtySerialDevice::Open(com5.SlavePath(), {}, brenvo::testing::OwnLockFolder());
        QVERIFY(taken);

        QTest::keyClick(w.cbPorta, Qt::Key_Down);

        QCOMPARE(rig.messages.size(), std::size_t{1});
        QCOMPARE(rig.messages.front().text, std::string("Erro ao abrir porta COM5."));
        QCOMPARE(rig.messages.front().caption, std::string("Erro"));
        // The box says what; the list's tooltip says why.
        QVERIFY2(w.cbPorta->toolTip().contains(
                     QStringLiteral("COM5: em uso por outro programa (") +
                     QString::fromStdString(com5.SlavePath()).toHtmlEscaped() + ")"),
                 qPrintable(w.cbPorta->toolTip()));
        QVERIFY(!rig.Serial().IsOpen());
        QCOMPARE(rig.watchersStarted, 1);
        QCOMPARE(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
        // What the watcher last set stays as it was.
        QVERIFY(rig.Context().PrinterReady.load());
        QVERIFY(w.btEnviar->isEnabled());
        QVERIFY(w.TimerNoImpr->isActive());
    }

    void selectionsFromCodeChangeNothing()
    {
        Rig rig;
        PtyPair& com2 = rig.AddPort(2);
        rig.AddPort(5);
        TfmMain& w = rig.Open();

        w.cbSpeedPC->setCurrentIndex(7);
        w.cbPorta->setCurrentIndex(1);
        w.cbPorta->setCurrentIndex(-1);

        QCOMPARE(rig.watchersStarted, 1);
        QVERIFY(rig.portOpenWhenWatcherEnded.empty());
        QVERIFY(rig.messages.empty());
        QCOMPARE(com2.Speed(), speed_t{B9600});
        QVERIFY(rig.Serial().IsOpen());
    }

    void theTimerBlinksUntilThePrinterIsReady()
    {
        Rig rig;
        TfmMain& w = rig.Open();
        w.SetLed(LedColour::Red);

        // The window has not been shown: the toggle must not depend on that.
        QVERIFY(QMetaObject::invokeMethod(w.TimerNoImpr, "timeout"));
        QVERIFY(w.Led->isHidden());
        w.TimerNoImprTimer();
        QVERIFY(!w.Led->isHidden());
        w.TimerNoImprTimer();
        QVERIFY(w.Led->isHidden());
        QVERIFY(SamePicture(w.Led, w.LedVermelho));
        QVERIFY(w.TimerNoImpr->isActive());

        rig.Context().PrinterReady = true;
        w.TimerNoImprTimer();
        QVERIFY(!w.Led->isHidden());
        QVERIFY(SamePicture(w.Led, w.LedVerde));
        QVERIFY(!w.TimerNoImpr->isActive());

        // Only the watcher starts it again.
        w.EnableTimer();
        QVERIFY(w.TimerNoImpr->isActive());
    }

    void theWatcherDrivesTheControls()
    {
        Rig rig;
        TfmMain& w = rig.Open();

        w.SetLed(LedColour::Yellow);
        QVERIFY(SamePicture(w.Led, w.LedAmarelo));
        w.SetLed(LedColour::Red);
        QVERIFY(SamePicture(w.Led, w.LedVermelho));
        w.SetLed(LedColour::Green);
        QVERIFY(SamePicture(w.Led, w.LedVerde));

        w.ShowVersion("01.21.03(CONV)");
        QCOMPARE(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
        // Wider than the design's "00.00.00", and still shown whole.
        QVERIFY(w.lbVersion->width() >= w.lbVersion->sizeHint().width());
        QVERIFY(w.btEnviar->isEnabled());
        w.ClearVersion();
        QCOMPARE(w.lbVersion->text(), QString());
        QVERIFY(!w.btEnviar->isEnabled());

        // Whatever a printer reports is shown as text, never taken for markup.
        w.ShowVersion("<b>9</b>");
        QCOMPARE(w.lbVersion->textFormat(), Qt::PlainText);
    }

    // Each report of the watcher, shown by the control steps above: the pictures it copies into
    // Led, whether it starts the blink timer, and the version label and "Atualizar".
    void theWatcherReportsAreShownByTheControls()
    {
        Rig rig;
        TfmMain& w = rig.Open();

        w.TimerNoImpr->stop();
        w.PrinterSeen();
        QVERIFY(SamePicture(w.Led, w.LedAmarelo));
        QVERIFY(!w.TimerNoImpr->isActive());

        w.PrinterIdentified("01.21.03(CONV)");
        QCOMPARE(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
        QVERIFY(w.btEnviar->isEnabled());
        QVERIFY(w.TimerNoImpr->isActive());
        QVERIFY(SamePicture(w.Led, w.LedAmarelo));

        w.TimerNoImpr->stop();
        w.IdentificationFailed();
        QVERIFY(w.TimerNoImpr->isActive());
        QVERIFY(SamePicture(w.Led, w.LedAmarelo));
        QCOMPARE(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
        QVERIFY(w.btEnviar->isEnabled());

        w.PrinterNotReady();
        QCOMPARE(w.lbVersion->text(), QString());
        QVERIFY(!w.btEnviar->isEnabled());
        QVERIFY(SamePicture(w.Led, w.LedAmarelo));

        w.TimerNoImpr->stop();
        w.GaveUp();
        QVERIFY(SamePicture(w.Led, w.LedVermelho));
        QVERIFY(!w.TimerNoImpr->isActive());

        w.PrinterSeen();
        w.LineChanged();
        QVERIFY(SamePicture(w.Led, w.LedVermelho));
        QVERIFY(!w.TimerNoImpr->isActive());

        w.PrinterSeen();
        w.PrinterIdentified("01.21.04");
        w.TimerNoImpr->stop();
        w.PrinterAbsent();
        QVERIFY(SamePicture(w.Led, w.LedVermelho));
        QVERIFY(w.TimerNoImpr->isActive());
        QCOMPARE(w.lbVersion->text(), QStringLiteral("01.21.04"));
        QVERIFY(w.btEnviar->isEnabled());
        w.PrinterNotReady();
        QCOMPARE(w.lbVersion->text(), QString());
        QVERIFY(!w.btEnviar->isEnabled());

        // The watcher writes PrinterReady itself; the window's steps leave it alone.
        QVERIFY(!rig.Context().PrinterReady.load());
    }

    void closingStopsTheWatcherAndThenClosesThePort()
    {
        Rig rig;
        PtyPair& com2 = rig.AddPort(2);
        rig.Open().show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        rig.window->close();

        rig.window.reset();

        QCOMPARE(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
        QVERIFY(!rig.Serial().IsOpen());
        QVERIFY(PortIsFree(com2));
    }

    // While the update command runs (here: until its presence check goes unanswered), the
    // window cannot be closed and a second press does nothing; afterwards both work again.
    void theUpdateCommandHoldsTheWindowAndRunsOnce()
    {
        Rig rig;
        rig.AddPort(2);
        TfmMain& w = rig.Open();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool closedDuringCommand = false;
        int tries = 0;
        rig.duringMessage = [&] {
            if (tries++ == 0) {
                closedDuringCommand = w.close();
                w.btEnviarClick();
            }
        };

        w.btEnviarClick();

        QVERIFY(!closedDuringCommand);
        QVERIFY(w.isVisible());
        QCOMPARE(rig.messages.size(), std::size_t{2});
        QCOMPARE(rig.messages[0].text, std::string("Confirma atualização?"));
        QCOMPARE(rig.messages[1].text, std::string("Tente novamente!"));
        QCOMPARE(rig.applicationEnds, 0);
        // Nothing was stopped: the watcher still follows the printer.
        QVERIFY(rig.portOpenWhenWatcherEnded.empty());
        QVERIFY(w.cbPorta->isEnabled());
        QVERIFY(w.close());
    }

    void ledPictures_data()
    {
        QTest::addColumn<int>("colour");
        QTest::newRow("grey") << static_cast<int>(LedPictureColour::Grey);
        QTest::newRow("yellow") << static_cast<int>(LedPictureColour::Yellow);
        QTest::newRow("red") << static_cast<int>(LedPictureColour::Red);
        QTest::newRow("green") << static_cast<int>(LedPictureColour::Green);
    }

    // A round LED on white, whose white (and only that) disappears when it is stretched.
    void ledPictures()
    {
        QFETCH(int, colour);
        const QImage bitmap = DrawLedBitmap(static_cast<LedPictureColour>(colour));
        QCOMPARE(bitmap.size(), QSize(17, 16));
        QCOMPARE(bitmap.depth(), 24);
        const QRgb white = qRgb(255, 255, 255);
        for (const QPoint corner : {QPoint(0, 0), QPoint(16, 0), QPoint(0, 15), QPoint(16, 15)}) {
            QCOMPARE(bitmap.pixel(corner), white);
        }
        int lit = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 17; ++x) {
                lit += bitmap.pixel(x, y) != white ? 1 : 0;
            }
        }
        // A circle of diameter about 15 covers some 180 of the 272 pixels.
        QVERIFY2(lit > 150 && lit < 200, QByteArray::number(lit).constData());

        const QImage stretched = StretchTransparent(bitmap, QSize(22, 20)).toImage();
        QCOMPARE(stretched.size(), QSize(22, 20));
        QCOMPARE(qAlpha(stretched.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(stretched.pixel(21, 19)), 0);
        QCOMPARE(qAlpha(stretched.pixel(11, 10)), 255);
    }

    void ledColoursDiffer()
    {
        const auto centre = [](LedPictureColour colour) {
            return DrawLedBitmap(colour).pixel(11, 11);
        };
        const std::vector<QRgb> centres = {
            centre(LedPictureColour::Grey), centre(LedPictureColour::Yellow),
            centre(LedPictureColour::Red), centre(LedPictureColour::Green)};
        for (std::size_t i = 0; i < centres.size(); ++i) {
            for (std::size_t j = i + 1; j < centres.size(); ++j) {
                QVERIFY(centres[i] != centres[j]);
            }
        }
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
