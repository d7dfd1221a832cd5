// Acquiring from SANE's own "test" backend: real devices of the library, scripted dialogs.
#include "AppTestSupport.h"

#include "app/FileListBox.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/StatusBar.h"
#include "app/ToolbarPanel.h"
#include "display/ImageColorizer.h"
#include "platform/qt/ScannerDialogs.h"
#include "platform/services/ScriptedServices.h"
#include "support/ExternalPrograms.h"
#include "support/PnmFile.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace {

using TSettings = std::vector<std::pair<std::string, std::string>>;

// A SANE configuration folder that knows only the test backend. The library keeps the folder it first
// found for the whole process, so every test shares this one.
class TSaneConfig {
public:
    TSaneConfig()
    {
        FFolder.Text("dll.conf", "test\n");
        // Room for an A4 page, and areas to a hundredth of a millimetre.
        FFolder.Text("test.conf", "number_of_devices 2\ngeometry_max 300.0\ngeometry_quant 0.0\n");
        setenv("SANE_CONFIG_DIR", FFolder.Path().c_str(), 1);
    }
    const TTempFolder& Folder() const { return FFolder; }

private:
    TTempFolder FFolder;
};

const TSaneConfig& SaneConfig()
{
    static const TSaneConfig config;
    return config;
}

// A picture from scanimage, in the rows the viewer keeps: blue-green-red or grey, 8 bits.
struct TReference {
    int Width = 0;
    int Height = 0;
    bool Colour = false;
    std::vector<uint8_t> Pixels;
};

bool ReadPnm(const std::string& path, TReference& out)
{
    testsupport::TPnm pnm;
    if (!testsupport::ReadPnmFile(path, pnm))
        return false;
    out.Width = pnm.Width;
    out.Height = pnm.Height;
    out.Colour = pnm.Channels == 3;
    out.Pixels = pnm.Samples;
    if (out.Colour)
        for (size_t i = 0; i + 2 < out.Pixels.size(); i += 3)
            std::swap(out.Pixels[i], out.Pixels[i + 2]);
    return true;
}

class Scanner : public ::testing::Test {
protected:
    void SetUp() override { NewForm(); }

    // The test backend keeps the options set on a device until the library is closed: a new window has
    // a new component, which starts from the device's defaults.
    void NewForm()
    {
        App();
        Form.reset();
        Form = std::make_unique<TPrincipalForm>();
        ASSERT_TRUE(ShowActiveAtOrigin(*Form));
    }

    void TearDown() override { Form.reset(); }

    void CtrlA()
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : Form.get(), Qt::Key_A, Qt::ControlModifier);
    }

    // Ctrl+A, the first device, the given settings, "scan"; waits for the transfer to end.
    void Scan(const TSettings& settings)
    {
        Services.Scanner.SourceAnswers = {0};
        Services.Scanner.Settings = settings;
        CtrlA();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->TwainComponent().Transferring(); }, 20000));
        EXPECT_TRUE(Services.Scanner.RefusedSettings.empty()) << Services.Scanner.RefusedSettings.front();
    }

    const TBitmap* Drawn() const { return dynamic_cast<const TBitmap*>(Form->Image1->Picture().Graphic()); }

    void OpenFolder(const std::string& path) { DoubleClickFolder(*Form, path); }

    const TSaneConfig& Config = SaneConfig();
    TServiceScope Services;
    std::unique_ptr<TPrincipalForm> Form;
};

// scanimage's arguments for the settings the scripted options dialog makes.
std::vector<std::string> ScanimageArguments(const TSettings& settings)
{
    std::vector<std::string> args = {"scanimage", "-d", "test:0", "--format=pnm"};
    for (const auto& [name, value] : settings) {
        if (name == "br-x")
            args.insert(args.end(), {"-x", value});
        else if (name == "br-y")
            args.insert(args.end(), {"-y", value});
        else
            args.push_back("--" + name + "=" + value);
    }
    return args;
}

} // namespace

TEST_F(Scanner, DeviceListThenCancelChangesNothing)
{
    CtrlA();
    ASSERT_EQ(Services.Scanner.SourceCalls.size(), 1u);
    const std::vector<TScanSource>& sources = Services.Scanner.SourceCalls[0];
    ASSERT_EQ(sources.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sources[i].Name, "test:" + std::to_string(i));
        EXPECT_EQ(sources[i].Vendor, "Noname");
        EXPECT_EQ(sources[i].Model, "frontend-tester");
        EXPECT_EQ(sources[i].Type, "virtual device");
    }
    EXPECT_TRUE(Services.Scanner.OptionCalls.empty());
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_TRUE(Services.Messages.Messages.empty());
    EXPECT_EQ(Form->StatusText(), " ");
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);

    // The options dialog cancelled: nothing either, and the device is free for the next try.
    Services.Scanner.SourceAnswers = {1};
    Services.Scanner.ScanAnswer = false;
    CtrlA();
    EXPECT_EQ(Services.Scanner.OptionCalls.size(), 1u);
    EXPECT_FALSE(Form->TwainComponent().Transferring());
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(Services.Messages.Calls.empty());
}

TEST_F(Scanner, ScansMatchWhatScanimageGets)
{
    if (!testsupport::HaveProgram("scanimage"))
        GTEST_SKIP() << "scanimage (package sane-utils) is not installed";
    const TSettings area = {{"resolution", "50"}, {"br-x", "41"}, {"br-y", "23"}, {"test-picture", "Color pattern"}};
    struct Case {
        const char* Name;
        TSettings Settings;
        TPixelFormat Format;
        bool OwnArea = false; // a hand scanner has a width of its own and no height
    };
    const Case cases[] = {
        {"colour, the dialog's default mode", {}, pf24bit},
        {"grey", {{"mode", "Gray"}}, pf8bit},
        {"line-art", {{"mode", "Gray"}, {"depth", "1"}}, pf8bit},
        {"grey, 16 bits", {{"mode", "Gray"}, {"depth", "16"}}, pf8bit},
        {"colour, 16 bits", {{"depth", "16"}}, pf24bit},
        {"three-pass colour", {{"three-pass", "yes"}, {"three-pass-order", "GBR"}}, pf24bit},
        {"sizes announced before the start are wrong", {{"fuzzy-parameters", "yes"}}, pf24bit},
        {"data in small pieces", {{"read-limit", "yes"}, {"read-limit-size", "7"}}, pf24bit},
        // Last: the backend keeps the area it deactivated for it until the option is switched off again.
        {"hand scanner, no height announced", {{"mode", "Gray"}, {"hand-scanner", "yes"}}, pf8bit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NewForm();
        TSettings settings = c.Settings;
        for (const auto& setting : area)
            if (!(c.OwnArea && (setting.first == "br-x" || setting.first == "br-y")))
                settings.push_back(setting);
        const std::string pnm = Config.Folder().File("reference.pnm");
        // scanimage starts from the device's defaults: it is given the dialog's colour.
        TSettings reference = settings;
        if (std::none_of(settings.begin(), settings.end(), [](const auto& s) { return s.first == "mode"; }))
            reference.insert(reference.begin(), {"mode", "Color"});
        ASSERT_TRUE(testsupport::RunProgram(ScanimageArguments(reference), pnm));
        TReference expected;
        ASSERT_TRUE(ReadPnm(pnm, expected));

        Scan(settings);
        ASSERT_TRUE(Services.Messages.Calls.empty()) << Services.Messages.Calls.front().Text;
        const TBitmap* drawn = Drawn();
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->PixelFormat(), c.Format);
        ASSERT_EQ(drawn->Width(), expected.Width);
        ASSERT_EQ(drawn->Height(), expected.Height);
        const size_t rowBytes = size_t(expected.Width) * (expected.Colour ? 3 : 1);
        int differentRows = 0;
        for (int y = 0; y < expected.Height; ++y)
            differentRows += std::memcmp(drawn->ScanLine(y), expected.Pixels.data() + y * rowBytes, rowBytes) != 0;
        EXPECT_EQ(differentRows, 0);
        EXPECT_EQ(Form->StatusText(),
                  std::to_string(expected.Width) + " x " + std::to_string(expected.Height) + " pixels");
    }
    // The device as it was for the tests after this one: the area active again.
    Services.Scanner.SourceAnswers = {0};
    Services.Scanner.Settings = {{"mode", "Gray"}, {"hand-scanner", "yes"}, {"hand-scanner", "no"}};
    Services.Scanner.ScanAnswer = false;
    CtrlA();
    EXPECT_TRUE(Services.Scanner.RefusedSettings.empty()) << Services.Scanner.RefusedSettings.front();

    // Every options dialog opened at 150 dots per inch in colour, although the device's own default is not.
    const TScanOption* resolution = FindScanOption(Services.Scanner.OptionCalls[0], "resolution");
    const TScanOption* mode = FindScanOption(Services.Scanner.OptionCalls[0], "mode");
    ASSERT_TRUE(resolution && mode);
    EXPECT_EQ(resolution->Number, 150);
    EXPECT_EQ(mode->Text, "Color");
}

TEST_F(Scanner, PageAppearsOnlyInTheDrawnPictureAndTheNextRenderShowsTheSource)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4, 1);
    folder.Tga("b.tga", 6, 3, 2);
    OpenFolder(folder.Path());
    Form->SuivantClick();
    Form->Notebook1->setCurrentIndex(2);
    ASSERT_EQ(Form->Image1->PictureOriginal().Width(), 6);
    const std::string file = Form->FileEdit;
    const std::string status = Form->StatusText();

    // An A4 page at 300 dots per inch.
    Scan({{"mode", "Gray"}, {"resolution", "300"}, {"br-x", "210"}, {"br-y", "297.05"}, {"test-picture", "Grid"}});
    ASSERT_TRUE(Services.Messages.Calls.empty()) << Services.Messages.Calls.front().Text;
    EXPECT_EQ(Form->StatusText(), "2480 x 3508 pixels");
    EXPECT_EQ(Form->EditLargeur, "2480");
    EXPECT_EQ(Form->EditHauteur, "3508 pixels");
    EXPECT_EQ(Form->Image1->Picture().Width(), 2480);
    EXPECT_TRUE(Form->Panel1->hasFocus());
    EXPECT_EQ(Form->Notebook1->currentIndex(), 0) << "the view shows the page";
    // The source, the file, the list and the display modes are those of before.
    EXPECT_EQ(Form->Image1->PictureOriginal().Width(), 6);
    EXPECT_EQ(Form->Image1->PictureOriginal().Height(), 3);
    EXPECT_EQ(Form->FileEdit, file);
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1);
    EXPECT_TRUE(Form->Image1->Center());
    EXPECT_TRUE(Form->Image1->Proportional());
    EXPECT_FALSE(Form->Image1->Stretch());
    EXPECT_NE(status, Form->StatusText());

    // Grey levels render the source again: the previous picture, in grey, in a picture of its own size.
    QAction* greyLevels = Form->MenuItem(" Niveaux de gris");
    ASSERT_NE(greyLevels, nullptr);
    greyLevels->trigger();
    EXPECT_TRUE(Form->Image1->PicGrayScale());
    const TBitmap* drawn = Drawn();
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->Width(), 6);
    EXPECT_EQ(drawn->Height(), 3);
    EXPECT_EQ(drawn->PixelFormat(), pf24bit);
    const auto* source = dynamic_cast<const TBitmap*>(Form->Image1->PictureOriginal().Graphic());
    ASSERT_NE(source, nullptr);
    const uint8_t* s = source->ScanLine(2) + 3 * 5;
    const int grey = int(0.3 * s[2] + 0.59 * s[1] + 0.11 * s[0] + 0.5);
    const uint8_t* d = drawn->ScanLine(2) + 3 * 5;
    EXPECT_EQ(int(d[0]), grey);
    EXPECT_EQ(int(d[1]), grey);
    EXPECT_EQ(int(d[2]), grey);
}

TEST_F(Scanner, WindowStaysResponsiveAndCancelLeavesNothing)
{
    // Slow data: each piece of 4000 bytes comes after 50 ms, so the scan lasts long enough to cancel.
    const TSettings slow = {{"read-limit", "yes"}, {"read-limit-size", "4000"}, {"read-delay", "yes"},
                            {"read-delay-duration", "50000"}};
    Services.Scanner.SourceAnswers = {0};
    Services.Scanner.Settings = slow;
    CtrlA();
    // The command has returned while the scan goes on: the window runs, the status bar shows the scan.
    ASSERT_TRUE(Form->TwainComponent().Transferring());
    QProgressBar* bar = Form->EStatusBar1->ProgressBar();
    QPushButton* cancel = Form->EStatusBar1->CancelButton();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(cancel->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 10000)) << "the bar moves";
    CtrlA(); // a second acquisition waits for the first
    EXPECT_EQ(Services.Scanner.SourceCalls.size(), 1u);

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->TwainComponent().Transferring(); }, 5000));
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_EQ(Form->StatusText(), " ");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(cancel->isVisible());

    // A cancel at once, while the device is starting, leaves nothing either.
    Services.Scanner.SourceAnswers = {0};
    CtrlA();
    ASSERT_TRUE(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->TwainComponent().Transferring(); }, 5000));
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_TRUE(Services.Messages.Calls.empty());

    // The device is idle again: the next scan works.
    Scan({{"br-x", "20"}, {"br-y", "10"}});
    ASSERT_TRUE(Services.Messages.Calls.empty()) << Services.Messages.Calls.front().Text;
    EXPECT_EQ(Form->StatusText(), "118 x 59 pixels");
}

TEST_F(Scanner, DeviceFailuresEndTheScanWithAClearMessage)
{
    struct Case {
        const char* Status;
        const char* Says;
    };
    const Case cases[] = {
        {"SANE_STATUS_UNSUPPORTED", "l'opération n'est pas prise en charge"},
        {"SANE_STATUS_CANCELLED", "l'appareil a annulé la numérisation"},
        {"SANE_STATUS_DEVICE_BUSY", "l'appareil est occupé"},
        {"SANE_STATUS_INVAL", "les réglages ne sont pas valides"},
        {"SANE_STATUS_JAMMED", "le papier est coincé"},
        {"SANE_STATUS_NO_DOCS", "le chargeur de documents est vide"},
        {"SANE_STATUS_COVER_OPEN", "le capot est ouvert"},
        {"SANE_STATUS_IO_ERROR", "erreur d'entrée-sortie"},
        {"SANE_STATUS_NO_MEM", "mémoire insuffisante"},
        {"SANE_STATUS_ACCESS_DENIED", "accès refusé"},
        // The end at once: a picture without a line.
        {"SANE_STATUS_EOF", "aucune ligne"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        Services.Messages.Calls.clear();
        Scan({{"br-x", "20"}, {"br-y", "10"}, {"read-return-value", c.Status}});
        ASSERT_EQ(Services.Messages.Calls.size(), 1u);
        const auto& call = Services.Messages.Calls[0];
        EXPECT_EQ(call.Type, mtError);
        EXPECT_EQ(call.Caption, " PIXALTO 3.2");
        EXPECT_NE(call.Text.find(c.Says), std::string::npos) << call.Text;
        EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
        EXPECT_EQ(Form->StatusText(), " ");
        EXPECT_FALSE(Form->EStatusBar1->InProgress());
    }
}

TEST_F(Scanner, MissingLibraryShowsTheDriverMessageOnly)
{
    Form->TwainComponent().LibraryName = "libsane-that-is-not-here.so.1";
    CtrlA();
    EXPECT_EQ(Services.Messages.Messages, std::vector<std::string>{"Le driver Twain n' est pas encore installé !      "});
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_TRUE(Services.Scanner.SourceCalls.empty());
    EXPECT_EQ(Form->Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(Form->StatusText(), " ");
    EXPECT_FALSE(Form->EStatusBar1->InProgress());
}

namespace {

// Works the real options dialog over the real device, as a user would, then scans.
class TOptionsDialogUser : public TScannerDialogService {
public:
    int SelectSource(const std::vector<TScanSource>&) override { return 0; }
    bool ScanOptions(const TScanSource& source, TScanDevice& device) override
    {
        TScanOptionsDialog dialog(source, device);
        auto* mode = qobject_cast<QComboBox*>(dialog.Editor("mode"));
        auto* resolution = qobject_cast<QDoubleSpinBox*>(dialog.Editor("resolution"));
        EXPECT_TRUE(mode && resolution);
        if (!mode || !resolution)
            return false;
        EXPECT_EQ(mode->currentText(), "Color");
        EXPECT_EQ(resolution->value(), 150);
        EXPECT_NE(dialog.Editor("three-pass"), nullptr) << "offered in colour";
        EXPECT_NE(dialog.Editor("br-x"), nullptr);
        EXPECT_EQ(dialog.Editor("read-limit-size"), nullptr) << "inactive until read-limit is on";
        EXPECT_EQ(dialog.Editor("gamma-table"), nullptr) << "a table is not a value to type";
        StartSize = dialog.SizeText();

        resolution->setValue(100);
        emit resolution->editingFinished();
        ResolutionSize = dialog.SizeText();
        mode = qobject_cast<QComboBox*>(dialog.Editor("mode"));
        mode->setCurrentIndex(mode->findText("Gray"));
        emit mode->activated(mode->currentIndex());
        EXPECT_EQ(dialog.Editor("three-pass"), nullptr) << "grey has no passes";
        return true;
    }
    QString StartSize;
    QString ResolutionSize;
};

} // namespace

TEST_F(Scanner, OptionsDialogFollowsTheDevice)
{
    TOptionsDialogUser user;
    SetScannerDialogService(&user);
    CtrlA();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->TwainComponent().Transferring(); }, 10000));
    SetScannerDialogService(&Services.Scanner);
    EXPECT_EQ(user.StartSize, "Image : 472 x 590 pixels");
    EXPECT_EQ(user.ResolutionSize, "Image : 314 x 393 pixels");
    ASSERT_TRUE(Services.Messages.Calls.empty()) << Services.Messages.Calls.front().Text;
    ASSERT_NE(Drawn(), nullptr);
    EXPECT_EQ(Drawn()->PixelFormat(), pf8bit);
    EXPECT_EQ(Form->StatusText(), "314 x 393 pixels");
}
