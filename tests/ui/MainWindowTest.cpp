#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/TestWorker.h"
#include "PtyPort.h"
#include "platform/ComMap.h"
#include "platform/TtySerialDevice.h"
#include "ui/LedPicture.h"
#include "ui/Main.h"

namespace fs = std::filesystem;
using namespace brenvo;
using brenvo::platform::testing::TestWorker;
using brenvo::testing::PtyPort;

namespace {

// One window over a temporary machine: a ports directory that names only the test's
// pseudo-terminals (an empty one falls back to an empty device directory), virtual time, a
// message box that records what it is asked, and watchers that only note how they ended.
class Rig {
public:
    explicit Rig(const VariantConfig& variant = VariantLeHe())
        : root_(Root()),
          comMap_(Environment(root_)),
          serial_(comMap_, clock_),
          context_{
              .variant = variant,
              .serial = serial_,
              .comMap = comMap_,
              .ui = ui_,
              .messageBox =
                  [this](const platform::MessageBoxRequest& request) {
                      messages.push_back(request);
                      return platform::MsgResult::Ok;
                  },
              .clock = clock_,
              .makeWatcher = [this](WatcherView&) { return MakeWatcher(); },
              .versionText = [this] { return versionText; },
          }
    {
    }
    ~Rig() { window.reset(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // COMn becomes a fresh pseudo-terminal.
    PtyPort& AddPort(int number)
    {
        ptys_.push_back(std::make_unique<PtyPort>());
        fs::create_symlink(ptys_.back()->Path(), PortsDir() / ("com" + std::to_string(number)));
        return *ptys_.back();
    }

    TfmMain& Open()
    {
        window = std::make_unique<TfmMain>(context_);
        return *window;
    }

    MainContext& Context() { return context_; }
    Serial_new& Serial() { return serial_; }

    std::vector<platform::MessageBoxRequest> messages;
    std::string versionText;
    int watchersStarted = 0;
    // For each watcher that ended: whether the port was still open when it did.
    std::vector<bool> portOpenWhenWatcherEnded;
    std::unique_ptr<TfmMain> window;

private:
    static fs::path Root()
    {
        static int counter = 0;
        const fs::path root =
            fs::temp_directory_path() /
            ("brenvo-ui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(root);
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys");
        fs::create_directories(root / "config" / "brenvo" / "ports");
        return root;
    }

    static platform::ComMapEnvironment Environment(const fs::path& root)
    {
        platform::ComMapEnvironment environment;
        environment.devDir = root / "dev";
        environment.sysClassTtyDir = root / "sys";
        environment.getEnv = [root](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") {
                return (root / "config").string();
            }
            return std::nullopt;
        };
        environment.openNetwork = [](const platform::NetworkPortAddress&) {
            return std::unique_ptr<platform::SerialDevice>();
        };
        return environment;
    }

    fs::path PortsDir() const { return root_ / "config" / "brenvo" / "ports"; }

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

    struct RemoveRoot {
        fs::path path;
        ~RemoveRoot() { fs::remove_all(path); }
    };

    fs::path root_;
    RemoveRoot removeRoot_{root_};
    platform::VirtualClock clock_;
    std::vector<std::unique_ptr<PtyPort>> ptys_;
    platform::ComMap comMap_;
    Serial_new serial_;
    platform::UiThread ui_;
    MainContext context_;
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

bool PortIsFree(const PtyPort& port)
{
    return platform::TtySerialDevice::Open(port.Path()) != nullptr;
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

struct Placed {
    const char* name;
    QRect rect;
};

struct ExpectedWindow {
    const VariantConfig& (*variant)();
    const char* caption;
    QSize client;
    QPoint lbMain;
    QString heading;
    const char* buildLabel;
    const char* buildCaption;
    const char* hiddenLabel;
    std::vector<Placed> controls;
};

QString Spaces(int n)
{
    return QString(n, QLatin1Char(' '));
}

// The L-e/H-e window's heading has one line more: its port group and version row lie 16 pixels
// lower, its progress row 8; the rest differs build by build.
std::vector<Placed> Places(int down, int progressDown, QRect btEnviar, QRect label,
                           QRect staticText)
{
    return {{"Bevel3", QRect(16, 48 + down, 313, 78)},
            {"Label1", QRect(90, 57 + down, 182, 19)},
            {"cbPorta", QRect(35, 88 + down, 121, 27)},
            {"cbSpeedPC", QRect(171, 88 + down, 110, 27)},
            {"Led", QRect(14, 132 + down, 22, 20)},
            {"Label2", QRect(42, 133 + down, 140, 19)},
            {"lbVersion", QRect(192, 133 + down, 62, 19)},
            {"LedAmarelo", QRect(264, 133 + down, 22, 20)},
            {"LedVermelho", QRect(288, 133 + down, 22, 20)},
            {"LedVerde", QRect(312, 133 + down, 22, 20)},
            {"StaticText1", staticText},
            {"ProgressBar", QRect(32, 308 + progressDown, 145, 25)},
            {"lbAguarde", QRect(17, 310 + progressDown, 77, 19)},
            {"btEnviar", btEnviar},
            {"BuildLabel", label}};
}

const std::vector<ExpectedWindow>& Windows()
{
    static const std::vector<ExpectedWindow> windows = {
        {VariantLeHe, "ELSKA TOVIRA - IMPRESSORA KQ330 L-e/H-e", QSize(343, 371), QPoint(16, 4),
         Spaces(33) + "V.01.21.04\n" + Spaces(16) + "ATUALIZA KQ330 L-e/H-e\n" + Spaces(3) +
             "CONVERTE KQ330 L/M/H PARA L-e/H-e",
         "Label4", "VERSÃO FINAL R1", "Label3",
         Places(16, 8, QRect(188, 320, 145, 43), QRect(6, 349, 130, 18), QRect(16, 180, 313, 126))},
        {VariantLp, "ELSKA TOVIRA - IMPRESSORA KQ330 LP", QSize(353, 358), QPoint(16, 6),
         Spaces(8) + "Atualiza impressora para V.02.52.00\n" + Spaces(18) + "SOMENTE KQ330 LP",
         "Label3", "VERSÃO TESTES R1", "Label4",
         Places(0, 0, QRect(198, 304, 145, 43), QRect(9, 338, 148, 18), QRect(16, 162, 313, 127))},
        {VariantEthE, "ELSKA TOVIRA - IMPRESSORA KQ330 ETH-e", QSize(353, 358), QPoint(16, 6),
         Spaces(8) + "Atualiza impressora para V.02.60.04\n" + Spaces(12) +
             "SOMENTE KQ330 ETH / ETH-e",
         "Label3", "VERSÃO FINAL R1", "Label4",
         Places(0, 0, QRect(198, 308, 145, 43), QRect(9, 338, 130, 18), QRect(16, 162, 313, 127))},
    };
    return windows;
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

    void eachBuildHasItsOwnWindow()
    {
        QFETCH(int, build);
        const ExpectedWindow& expected = Windows()[static_cast<std::size_t>(build)];
        Rig rig(expected.variant());
        TfmMain& w = rig.Open();

        QCOMPARE(w.windowTitle(), QString::fromUtf8(expected.caption));
        QCOMPARE(w.size(), expected.client);
        QCOMPARE(w.minimumSize(), expected.client);
        QCOMPARE(w.maximumSize(), expected.client);

        QCOMPARE(w.lbMain->text(), expected.heading);
        QCOMPARE(w.lbMain->pos(), expected.lbMain);
        QCOMPARE(w.lbMain->size(), w.lbMain->sizeHint());

        auto* buildLabel = w.findChild<QLabel*>(QString::fromLatin1(expected.buildLabel));
        auto* hiddenLabel = w.findChild<QLabel*>(QString::fromLatin1(expected.hiddenLabel));
        QVERIFY(buildLabel && hiddenLabel);
        QCOMPARE(buildLabel->text(), QString::fromUtf8(expected.buildCaption));
        QVERIFY(!buildLabel->isHidden());
        QVERIFY(hiddenLabel->isHidden());

        for (const Placed& placed : expected.controls) {
            const QString name = QString::fromLatin1(placed.name);
            const QWidget* control =
                name == QLatin1String("BuildLabel") ? buildLabel : w.findChild<QWidget*>(name);
            QVERIFY2(control, placed.name);
            const QRect got = control->geometry();
            if (const auto* label = qobject_cast<const QLabel*>(control)) {
                // A label grows to the right when its text is wider than its design box.
                QVERIFY2(got.topLeft() == placed.rect.topLeft(), placed.name);
                QVERIFY2(got.height() == placed.rect.height(), placed.name);
                QVERIFY2(got.width() >= placed.rect.width(), placed.name);
                QVERIFY2(got.width() >= label->sizeHint().width(), placed.name);
            } else {
                QVERIFY2(got == placed.rect, placed.name);
            }
        }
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

        struct Font {
            QWidget* control;
            int pixels;
            bool red;
        };
        for (const Font& f :
             {Font{w.Label1, 16, false}, Font{w.cbPorta, 16, false}, Font{w.cbSpeedPC, 16, false},
              Font{w.Label2, 16, false}, Font{w.lbVersion, 16, false}, Font{w.lbMain, 15, true},
              Font{w.StaticText1, 12, false}, Font{w.lbAguarde, 16, false},
              Font{w.btEnviar, 19, false}, Font{w.Label4, 15, true}}) {
            const QByteArray name = f.control->objectName().toLatin1();
            QVERIFY2(f.control->font().pixelSize() == f.pixels, name.constData());
            QVERIFY2(f.control->font().bold(), name.constData());
            // The metric twin of the design font must really be there, not a wider stand-in.
            QVERIFY2(QFontInfo(f.control->font()).family() == QLatin1String("Liberation Sans"),
                     name.constData());
            const bool red = f.control->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
            QVERIFY2(red == f.red, name.constData());
        }
    }

    void listsTheFreePortsAndOpensTheFirstAt9600()
    {
        Rig rig;
        PtyPort& com2 = rig.AddPort(2);
        PtyPort& com5 = rig.AddPort(5);
        TfmMain& w = rig.Open();

        QCOMPARE(Items(w.cbPorta), QStringList({"COM2", "COM5"}));
        QCOMPARE(w.cbPorta->currentIndex(), 0);
        QCOMPARE(w.cbPorta->itemData(0, Qt::ToolTipRole).toString(),
                 QString::fromStdString(com2.Path()));
        QCOMPARE(w.cbPorta->itemData(1, Qt::ToolTipRole).toString(),
                 QString::fromStdString(com5.Path()));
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

    void aPortHeldByAnotherProgramIsNotListed()
    {
        Rig rig;
        PtyPort& com1 = rig.AddPort(1);
        PtyPort& com3 = rig.AddPort(3);
        const auto holder = platform::TtySerialDevice::Open(com1.Path());
        QVERIFY(holder);
        TfmMain& w = rig.Open();

        QCOMPARE(Items(w.cbPorta), QStringList({"COM3"}));
        QCOMPARE(w.cbPorta->currentIndex(), 0);
        QCOMPARE(com3.Speed(), speed_t{B9600});
        QVERIFY(rig.Serial().IsOpen());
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
        PtyPort& com2 = rig.AddPort(2);
        PtyPort& com5 = rig.AddPort(5);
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

    void aPickThatCannotOpenLeavesThePortClosed()
    {
        Rig rig;
        rig.AddPort(2);
        PtyPort& com5 = rig.AddPort(5);
        TfmMain& w = rig.Open();
        rig.Context().PrinterReady = true;
        w.ShowVersion();
        const auto taken = platform::TtySerialDevice::Open(com5.Path());
        QVERIFY(taken);

        QTest::keyClick(w.cbPorta, Qt::Key_Down);

        QCOMPARE(rig.messages.size(), std::size_t{1});
        QCOMPARE(rig.messages.front().text, std::string("Erro ao abrir porta COM5."));
        QCOMPARE(rig.messages.front().caption, std::string("Erro"));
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
        PtyPort& com2 = rig.AddPort(2);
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

        rig.versionText = "01.21.03(CONV)";
        w.ShowVersion();
        QCOMPARE(w.lbVersion->text(), QStringLiteral("01.21.03(CONV)"));
        // Wider than the design's "00.00.00", and still shown whole.
        QVERIFY(w.lbVersion->width() >= w.lbVersion->sizeHint().width());
        QVERIFY(w.btEnviar->isEnabled());
        w.ClearVersion();
        QCOMPARE(w.lbVersion->text(), QString());
        QVERIFY(!w.btEnviar->isEnabled());

        // Whatever a printer reports is shown as text, never taken for markup.
        rig.versionText = "<b>9</b>";
        w.ShowVersion();
        QCOMPARE(w.lbVersion->textFormat(), Qt::PlainText);
    }

    void closingStopsTheWatcherAndThenClosesThePort()
    {
        Rig rig;
        PtyPort& com2 = rig.AddPort(2);
        rig.Open().show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        rig.window->close();

        rig.window.reset();

        QCOMPARE(rig.portOpenWhenWatcherEnded, std::vector<bool>{true});
        QVERIFY(!rig.Serial().IsOpen());
        QVERIFY(PortIsFree(com2));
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
