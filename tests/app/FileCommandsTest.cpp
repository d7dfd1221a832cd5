// The file commands driven by their keys, with scripted dialogs and answers: clipboard, undo, close,
// save, rename, backup copy, deletion and wallpaper.
#include "AppTestSupport.h"

#include "app/Application.h"
#include "app/FileListBox.h"
#include "app/PrincipalForm.h"
#include "app/ShellTreeView.h"
#include "app/StatusBar.h"
#include "display/ImageColorizer.h"
#include "gif/GIFImage.h"
#include "gif/PictureWriters.h"
#include "platform/graphics/Picture.h"
#include "platform/qt/GSettingsWallpaper.h"
#include "platform/qt/QtServices.h"
#include "platform/services/ScriptedServices.h"
#include "platform/services/WallpaperService.h"
#include "support/SmallDisk.h"

#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bytes are read unchanged, since pictures are compared with it. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::string& folder)
{
    // Hidden names are included, which the checks for leftover temporary files depend on. The
    // names are sorted because a directory is read in no fixed order.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WritePicture(const std::string& path, const TBitmap& bitmap)
{
    // The extension picks the writer and the result is used unchecked, so the path must end in a
    // type that has one.
    SavePictureFile(*FindPictureWriter(TPicture::ExtractExtension(path)), bitmap, path);
}

// A 24-bit picture whose colours follow the position.
std::unique_ptr<TBitmap> Gradient(int width, int height)
{
    // Pixel (2, 1), for example, is red 60, green 50, blue 180. Up to 9 columns the red value
    // stays below 256 and does not wrap.
    auto owned = std::make_unique<TBitmap>();
    TBitmap& b = *owned;
    b.SetPixelFormat(pf24bit);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.SetPixel(x, y, RGB(uint8_t(x * 30), uint8_t(y * 50), uint8_t(200 - x * 10)));
    return owned;
}

// Every pixel of a graphic, as 0xBBGGRR values, row after row.
std::vector<TColor> Pixels(const TGraphic& graphic)
{
    // Assigning to a bitmap first lets pictures of any kind, GIF or PNG for instance, be compared
    // by the same means.
    TBitmap b;
    b.Assign(graphic);
    std::vector<TColor> pixels;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            pixels.push_back(b.GetPixel(x, y));
    return pixels;
}

std::vector<TColor> FilePixels(const std::string& path)
{
    // The file goes through the program's own readers, so the result is what the viewer would make
    // of it.
    TPicture picture;
    picture.LoadFromFile(path);
    return Pixels(*picture.Graphic());
}

// Every test gets a new main window and scripted services, and drives the commands by keys.
// Services is declared before Form, so it outlives the window that uses it.
class FileCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetApplicationTitle();
        Form = std::make_unique<TPrincipalForm>();
        // The window must be active, otherwise no widget has the focus and the shortcuts sent by
        // Ctrl do not fire.
        ASSERT_TRUE(ShowActiveAtOrigin(*Form));
    }

    void TearDown() override
    {
        Form.reset();
        // A wallpaper service set by a test is a local of that test and already gone here, so the
        // global pointer must not keep its address.
        SetWallpaperService(nullptr);
    }

    void Open(const std::string& folder, int index = 0)
    {
        // A failed assertion leaves only this helper, not the test that called it; the test goes
        // on with the failure recorded.
        ASSERT_TRUE(Form->ShellTreeView1->SelectPath(folder)) << folder;
        Form->Run(&TPrincipalForm::ShellTreeView1DblClick);
        Select(index);
    }

    void Select(int index)
    {
        // The index marks the entry and the click handler then loads it, the two halves of a
        // user's click. index counts from 0 in the list's order.
        Form->FileListBox1->SetItemIndex(index);
        Form->Run(&TPrincipalForm::FileListBox1Click);
        ASSERT_TRUE(Shown()) << "entry " << index;
    }

    void Ctrl(Qt::Key key)
    {
        // Keys go to the widget that has the focus, as from a real keyboard, and to the window
        // when none has it.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : Form.get(), key, Qt::ControlModifier);
    }

    const TGraphic* Shown() const
    {
        // A graphic without content counts as none, so callers can test the result like a flag.
        // The pointer belongs to the viewer and may no longer hold after the next command.
        const TGraphic* g = Form->Image1->Picture().Graphic();
        return g && !g->Empty() ? g : nullptr;
    }
    const TGraphic* Source() const
    {
        // The picture as loaded or pasted, before effects. It can outlive the shown one, as
        // deletion demonstrates further down.
        const TGraphic* g = Form->Image1->PictureOriginal().Graphic();
        return g && !g->Empty() ? g : nullptr;
    }

    std::vector<std::string> Asked() const
    {
        // Texts of all message boxes so far, questions and errors alike, in the order they
        // appeared.
        std::vector<std::string> texts;
        for (const auto& c : Services.Messages.Calls)
            texts.push_back(c.Text);
        return texts;
    }

    TServiceScope Services;
    std::unique_ptr<TPrincipalForm> Form;
};

// ---- guards

TEST_F(FileCommands, NothingToActOnDoesNothing)
{
    // A marker: a command that did anything to the status bar would replace it.
    Form->SetStatusText("texte");
    for (Qt::Key key : {Qt::Key_C, Qt::Key_X, Qt::Key_V, Qt::Key_Z, Qt::Key_E, Qt::Key_R, Qt::Key_S, Qt::Key_D,
                        Qt::Key_P})
        Ctrl(key);
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_TRUE(Services.Dialogs.SaveCalls.empty());
    EXPECT_TRUE(Services.Dialogs.FolderCalls.empty());
    EXPECT_FALSE(Services.Clipboard.HasBitmap());
    EXPECT_EQ(Form->StatusText(), "texte");
    // Close on an empty view still clears the status bar.
    Ctrl(Qt::Key_F);
    EXPECT_EQ(Form->StatusText(), "");

    // A current file but an empty view: copy, cut, save and delete have nothing to take.
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4);
    // Opening and then closing leaves FileEdit set while the view is empty, which is a different
    // state from the fresh window above.
    Open(folder.Path());
    Ctrl(Qt::Key_F);
    ASSERT_FALSE(Shown());
    for (Qt::Key key : {Qt::Key_C, Qt::Key_X, Qt::Key_E, Qt::Key_S})
        Ctrl(key);
    EXPECT_TRUE(Services.Messages.Calls.empty());
    EXPECT_TRUE(Services.Dialogs.SaveCalls.empty());
    EXPECT_FALSE(Services.Clipboard.HasBitmap());
    EXPECT_TRUE(fs::exists(folder.File("a.tga")));
}

// ---- clipboard, undo and close

TEST_F(FileCommands, CopyCutAndPaste)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4, 1);
    folder.Tga("b.tga", 3, 2, 2);
    // Entry 1 is b.tga, so that a selection lost or reset to 0 would be noticed later.
    Open(folder.Path(), 1);
    const std::vector<TColor> b = Pixels(*Shown());

    Ctrl(Qt::Key_C);
    TBitmap copied;
    ASSERT_TRUE(Services.Clipboard.GetBitmap(copied));
    EXPECT_EQ(Pixels(copied), b);
    EXPECT_FALSE(Services.Clipboard.HasFormat("image/gif")) << "a Targa picture is no GIF";
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), 1) << "copy changes nothing";

    // A 16-colour bitmap pasted while grey levels are on: 24 bits, its size, in grey.
    TBitmap sixteen;
    // Four bits a pixel, so the paste has to convert to 24 bits; the single red pixel serves to
    // check the grey conversion.
    sixteen.SetPixelFormat(pf4bit);
    sixteen.SetSize(7, 3);
    sixteen.SetPixel(1, 1, clRed);
    Services.Clipboard.SetBitmap(sixteen);
    // Grey levels must survive the paste, while the zoom and the stretching set next must be reset
    // by it.
    Form->Image1->SetPicGrayScale(true);
    Form->Image1->SetZoomX(300);
    Form->Image1->SetStretch(true);
    Ctrl(Qt::Key_V);
    ASSERT_TRUE(Shown() && Source());
    EXPECT_EQ(dynamic_cast<const TBitmap*>(Shown())->PixelFormat(), pf24bit);
    EXPECT_EQ(dynamic_cast<const TBitmap*>(Source())->PixelFormat(), pf24bit);
    EXPECT_EQ(Shown()->Width(), 7);
    EXPECT_EQ(Shown()->Height(), 3);
    // This pixel was pure red. Equal red, green and blue parts show that the effect in force was
    // applied to the pasted picture.
    const TColor grey = dynamic_cast<const TBitmap*>(Shown())->GetPixel(1, 1);
    EXPECT_TRUE(GetRValue(grey) == GetGValue(grey) && GetGValue(grey) == GetBValue(grey) && grey != clRed) << grey;
    EXPECT_TRUE(Form->Image1->Proportional());
    EXPECT_FALSE(Form->Image1->Stretch());
    EXPECT_EQ(Form->Image1->ZoomX(), 100);
    EXPECT_EQ(Form->EditLargeur, "7");
    EXPECT_EQ(Form->EditHauteur, "3 pixels");
    EXPECT_EQ(Form->StatusText(), "7 x 3 pixels");
    // The pasted picture is no entry of the list, so the selection goes although FileEdit and
    // EditNUMBER keep their values.
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
    EXPECT_TRUE(Form->EStatusBar1->hasFocus());
    EXPECT_EQ(Form->FileEdit, folder.File("b.tga")) << "undo and save still refer to the file";
    EXPECT_EQ(Form->EditNUMBER, "1");

    // Cut: on the clipboard, both pictures cleared, the file and its path untouched.
    Form->Image1->SetPicGrayScale(false);
    // Loads a.tga anew, so the cut starts from a picture with a list entry.
    Select(0);
    const std::vector<TColor> a = Pixels(*Shown());
    Form->SetStatusText("avant");
    Ctrl(Qt::Key_X);
    ASSERT_TRUE(Services.Clipboard.GetBitmap(copied));
    EXPECT_EQ(Pixels(copied), a);
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Source());
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
    EXPECT_EQ(Form->StatusText(), "");
    EXPECT_TRUE(Form->EStatusBar1->hasFocus());
    EXPECT_EQ(Form->FileEdit, folder.File("a.tga"));
    EXPECT_TRUE(fs::exists(folder.File("a.tga")));
    EXPECT_TRUE(Services.Messages.Calls.empty());

    // Paste with no bitmap on the clipboard does nothing.
    Services.Clipboard.Clear();
    Ctrl(Qt::Key_V);
    EXPECT_FALSE(Shown());
    EXPECT_TRUE(Services.Messages.Calls.empty());
}

TEST_F(FileCommands, CutOfAnImageThatDidNotComeFromTheList)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4);
    // An answer holds whether the dialog was accepted, the chosen path and the filter index.
    // Answers are used up in order, one for each dialog.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("a.tga"), 1});
    Ctrl(Qt::Key_O);
    ASSERT_TRUE(Shown());
    const std::string status = Form->StatusText();
    // A picture from the Open dialog has no list index, so the text the cut command reads as a
    // number is empty.
    Ctrl(Qt::Key_X);
    // Copied and cleared first; then the empty index text fails and the error report says so.
    EXPECT_TRUE(Services.Clipboard.HasBitmap());
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Source());
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_EQ(Services.Messages.Calls[0].Text, "'' n'est pas une valeur entière correcte");
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtError);
    EXPECT_EQ(Services.Messages.Calls[0].Caption, kApplicationTitle);
    // The error ends the command before it reaches the status bar, so the old text is still there.
    EXPECT_EQ(Form->StatusText(), status);
}

TEST_F(FileCommands, CopyOfAGIFPictureOffersItsGIFData)
{
    TTempFolder folder;
    WritePicture(folder.File("a.gif"), *Gradient(6, 5));
    Open(folder.Path());
    Ctrl(Qt::Key_C);
    ASSERT_TRUE(Services.Clipboard.HasBitmap());
    ASSERT_TRUE(Services.Clipboard.HasFormat("image/gif"));
    const std::vector<uint8_t> data = Services.Clipboard.GetData("image/gif");
    // Makes sure there are more than the 6 bytes of the signature and version before the first
    // three are compared.
    ASSERT_GT(data.size(), 6u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), "GIF");
    TGIFImage gif;
    // Reads the data back through the program's GIF reader: a correct signature alone would not
    // prove a whole picture.
    TMemoryStream stream(data);
    gif.LoadFromStream(stream);
    EXPECT_EQ(gif.Width(), 6);
    EXPECT_EQ(gif.Height(), 5);
}

TEST_F(FileCommands, UndoAndClose)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4, 1);
    Open(folder.Path());
    const std::vector<TColor> original = Pixels(*Shown());

    // A paste replaced the picture; undo reads the file again, the effects in force applied.
    Services.Clipboard.SetBitmap(*Gradient(9, 9));
    // Pasting 9 x 9 pixels over a 5 x 4 picture makes the width show whether undo went back to the
    // file.
    Ctrl(Qt::Key_V);
    Form->Image1->SetPicInvert(true);
    Ctrl(Qt::Key_Z);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(Shown()->Width(), 5);
    EXPECT_TRUE(Form->Image1->PicInvert());
    // Inverting flips every bit of the three colour bytes. The first pixel of this file is
    // 0x28292A (blue 40, green 41, red 42) and becomes 0xD7D6D5.
    EXPECT_EQ(dynamic_cast<const TBitmap*>(Shown())->GetPixel(0, 0), original[0] ^ 0xFFFFFF);
    EXPECT_EQ(Form->StatusText(), folder.File("a.tga") + " | 5 x 4 pixels");
    EXPECT_TRUE(Form->EStatusBar1->hasFocus());
    // Switched off again because the comparisons below are with the picture as it was without
    // effects.
    Form->Image1->SetPicInvert(false);

    // Close, then undo: the same file again.
    Select(0);
    Ctrl(Qt::Key_F);
    EXPECT_FALSE(Shown());
    EXPECT_FALSE(Source());
    EXPECT_EQ(Form->FileListBox1->ItemIndex(), -1);
    EXPECT_EQ(Form->StatusText(), "");
    EXPECT_EQ(Form->FileEdit, folder.File("a.tga"));
    Ctrl(Qt::Key_Z);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(Pixels(*Shown()), original);
    EXPECT_EQ(Form->StatusText(), folder.File("a.tga") + " | 5 x 4 pixels");

    // A damaged file: the reader's error is reported, the pictures keep what they had.
    folder.Text("a.tga", std::string(18, '\xFF'));
    // The file now holds 18 bytes of 0xFF, just the length of a Targa header with no pixels behind
    // it.
    Ctrl(Qt::Key_Z);
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtError);
    EXPECT_EQ(Pixels(*Shown()), original);
    // Gone from the disk: nothing happens.
    fs::remove(folder.File("a.tga"));
    Form->SetStatusText("x");
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(Form->StatusText(), "x");
    // Still the one report of the damaged file: a missing file adds none.
    EXPECT_EQ(Services.Messages.Calls.size(), 1u);
}

// ---- save and rename

TEST_F(FileCommands, SaveWritesWhatIsShownInTheFormatOfTheChosenType)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4, 1);
    Open(folder.Path());
    // Makes the shown picture differ from the file, so a save that merely copied the file would be
    // found out.
    Form->Image1->SetPicInvert(true);
    const std::vector<TColor> shown = Pixels(*Shown());

    // PNG chosen, ".jpg" typed: a PNG file whose name ends in .png.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("out.jpg"), 4});
    // Filter indexes count from 1, so the scripted 4 is PNG. The chosen type decides the format
    // and replaces the typed ending.
    Ctrl(Qt::Key_E);
    ASSERT_EQ(Services.Dialogs.SaveCalls.size(), 1u);
    // Read this before another dialog is opened: a new entry in the list could move the ones
    // already there.
    const TFileDialogOptions& o = Services.Dialogs.SaveCalls[0];
    EXPECT_EQ(o.Title, " Enregistrer l' image");
    EXPECT_EQ(o.InitialDir, folder.Path());
    EXPECT_EQ(o.FileName, folder.File("a.tga"));
    EXPECT_EQ(o.FilterIndex, 1);
    // Must stop the test on a wrong count, since the six entries are indexed next.
    ASSERT_EQ(o.Filter.size(), 6u);
    EXPECT_EQ(o.Filter[0], (TFileFilter{" Images Bitmaps (*.BMP)", "*.bmp"}));
    EXPECT_EQ(o.Filter[1], (TFileFilter{" Images Compuserve Graphical (*.GIF)", "*.gif"}));
    EXPECT_EQ(o.Filter[2], (TFileFilter{" Images File Interchange Format (*.JPG)", "*.jpg"}));
    EXPECT_EQ(o.Filter[3], (TFileFilter{" Images Portable Network Graphic (*.PNG)", "*.png"}));
    EXPECT_EQ(o.Filter[4], (TFileFilter{" Images Truevision (*.TGA)", "*.tga"}));
    EXPECT_EQ(o.Filter[5], (TFileFilter{" Images Tagged Image Files (*.TIF)", "*.tif"}));
    EXPECT_TRUE(o.HasPosition);
    // The dialog opens at a fixed offset from the window's corner, so it follows the window when
    // it is moved.
    EXPECT_EQ(o.Position.X, Form->pos().x() + 170);
    EXPECT_EQ(o.Position.Y, Form->pos().y() + 230);
    // A PNG file starts with the byte 0x89, followed by these three letters.
    EXPECT_EQ(ReadFile(folder.File("out.png")).substr(1, 3), "PNG");
    EXPECT_FALSE(fs::exists(folder.File("out.jpg")));
    EXPECT_EQ(FilePixels(folder.File("out.png")), shown);

    // Each type, with the writer's settings; the lossless ones keep every pixel shown.
    const char* extensions[] = {"bmp", "gif", "jpg", "png", "tga", "tif"};
    // The dialog counts types from 1 and the array from 0: index 3 is "jpg", extensions[2].
    for (int index = 1; index <= 6; ++index) {
        const std::string ext = extensions[index - 1];
        // The ending ".x" belongs to no type, so each round must replace it with its own.
        Services.Dialogs.FileAnswers.push_back({true, folder.File("all.x"), index});
        Ctrl(Qt::Key_E);
        const std::string written = folder.File("all." + ext);
        ASSERT_TRUE(fs::exists(written)) << written;
        TBitmap expected;
        expected.Assign(*Shown());
        std::string bytes;
        {
            TMemoryStream stream;
            // The same writer run in memory gives the bytes to expect. Equal bytes mean that the
            // command used the writer with its own settings and not others.
            FindPictureWriter(ext)->Write(expected, stream);
            bytes.assign(stream.Data().begin(), stream.Data().end());
        }
        EXPECT_EQ(ReadFile(written), bytes) << ext;
        // JPEG loses detail and GIF is limited to a palette of 256 colours, so their pixels need
        // not come back unchanged.
        if (ext != "jpg" && ext != "gif") {
            EXPECT_EQ(FilePixels(written), shown) << ext;
        }
    }
    // Nothing else changes; no temporary file stays.
    EXPECT_EQ(Form->FileEdit, folder.File("a.tga"));
    EXPECT_EQ(Form->FileListBox1->Count(), 1);
    // A save may use a hidden file on the way; none with a leading dot may be left in the folder.
    for (const std::string& name : Names(folder.Path()))
        EXPECT_NE(name[0], '.') << name;
    EXPECT_TRUE(Services.Messages.Messages.empty());

    // Cancelled, or an empty name: nothing written.
    const size_t files = Names(folder.Path()).size();
    Services.Dialogs.FileAnswers.push_back({true, "", 1});
    // This dialog is accepted but with an empty name.
    Ctrl(Qt::Key_E);
    // No scripted answer is left for this one, which counts as cancelled.
    Ctrl(Qt::Key_E);
    EXPECT_EQ(Names(folder.Path()).size(), files);
}

TEST_F(FileCommands, SaveOfAPastedImageWithNoFileOpened)
{
    Services.Clipboard.SetBitmap(*Gradient(4, 4));
    Ctrl(Qt::Key_V);
    Ctrl(Qt::Key_E);
    ASSERT_EQ(Services.Dialogs.SaveCalls.size(), 1u);
    // With no file opened there is no name or folder to propose, and the dialog must get empty
    // texts.
    EXPECT_EQ(Services.Dialogs.SaveCalls[0].FileName, "");
    EXPECT_EQ(Services.Dialogs.SaveCalls[0].InitialDir, "");
}

TEST_F(FileCommands, SaveUnderTheFilesOwnNameReplacesItWithWhatIsShown)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4, 1);
    ::chmod(folder.File("a.tga").c_str(), 0640);
    // The file has mode 0640 from here on, which the checks at the end compare with.
    Open(folder.Path());
    Form->Image1->SetPicGrayScale(true);
    const std::vector<TColor> shown = Pixels(*Shown());
    // The same path with type 5, Targa, so the save has to replace the very file the picture came
    // from.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("a.tga"), 5});
    Ctrl(Qt::Key_E);
    EXPECT_TRUE(Services.Messages.Calls.empty() && Services.Messages.Messages.empty());
    EXPECT_EQ(FilePixels(folder.File("a.tga")), shown);
    struct stat st {};
    ASSERT_EQ(::stat(folder.File("a.tga").c_str(), &st), 0);
    // A newly created file would get the process's default mode; the replaced one must keep the
    // mode of the old.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"a.tga"});
}

TEST_F(FileCommands, ASaveThatCannotFinishLeavesEveryFileAsItWas)
{
    const std::string failed = " L' enregistrement de l' image a malheureusement échoué !!    ";
    TTempFolder folder;
    // 300 x 200 pixels of 3 bytes and the 18 byte header make 180018 bytes, far more than the
    // 32768 allowed below, so writing breaks off in the middle.
    folder.Tga("big.tga", 300, 200, 1);
    const std::string original = ReadFile(folder.File("big.tga"));
    Open(folder.Path());

    // The writer fails half-way through the file (the file size limit stands in for a full disk).
    {
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise it
        // again afterwards.
        small.rlim_cur = 32 * 1024;
        // Going over the limit sends SIGXFSZ, which would end the test program. Ignored, it lets
        // the write fail with an error the program can handle.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
        Services.Dialogs.FileAnswers.push_back({true, folder.File("big.tga"), 5});
        Ctrl(Qt::Key_E);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(Services.Messages.Messages, std::vector<std::string>{failed});
    // The original must be intact to the last byte, so a writer may not empty or overwrite it
    // before the new file is complete.
    EXPECT_EQ(ReadFile(folder.File("big.tga")), original);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"big.tga"});

    // A folder that does not exist.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("no/such/out.bmp"), 1});
    Ctrl(Qt::Key_E);
    EXPECT_EQ(Services.Messages.Messages.size(), 2u);
    // The save must not create the missing folders.
    EXPECT_FALSE(fs::exists(folder.File("no")));

    // A read-only folder (for root, whom permissions do not stop, a read-only disk).
    TTempFolder mountPoint;
    // Declared after mountPoint and so destroyed before it, which takes the disk away before its
    // folder is removed.
    TSmallDisk disk(mountPoint.Path(), "size=1m");
    std::string readOnly;
    // The file has to be on the disk before it is made read-only. If mounting is not possible, an
    // ordinary user gets a folder with its write permission removed instead; root would write
    // there regardless and gets neither.
    if (disk.Mounted()) {
        std::ofstream(disk.File("big.tga"), std::ios::binary) << original;
        if (disk.MakeReadOnly())
            readOnly = disk.Path();
    } else if (::geteuid() != 0) {
        std::ofstream(mountPoint.File("big.tga"), std::ios::binary) << original;
        ::chmod(mountPoint.Path().c_str(), 0555);
        readOnly = mountPoint.Path();
    }
    if (readOnly.empty())
        GTEST_SKIP() << "no read-only folder to be had here";
    Services.Dialogs.FileAnswers.push_back({true, readOnly + "/big.tga", 5});
    Ctrl(Qt::Key_E);
    EXPECT_EQ(Services.Messages.Messages.size(), 3u);
    // Neither a temporary file nor a partial copy may appear beside the old one.
    EXPECT_EQ(Names(readOnly), std::vector<std::string>{"big.tga"});
    EXPECT_EQ(ReadFile(readOnly + "/big.tga"), original);
    ::chmod(mountPoint.Path().c_str(), 0755);
}

TEST_F(FileCommands, RenameTakesTheFilterOfTheExtensionAndNeverReplaces)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4);
    folder.Tga("b.TGA", 5, 4, 1);
    folder.Tga("c.Tga", 5, 4, 2);
    const std::string b = ReadFile(folder.File("b.TGA"));
    // The list is a.tga, b.TGA, c.Tga, so entry 1 is the one in upper case.
    Open(folder.Path(), 1);

    // Upper case: the entry for it; cancelled, nothing moves.
    Ctrl(Qt::Key_R);
    ASSERT_EQ(Services.Dialogs.SaveCalls.size(), 1u);
    const TFileDialogOptions& o = Services.Dialogs.SaveCalls[0];
    EXPECT_EQ(o.Title, " Enregistrer l' image sous");
    EXPECT_EQ(o.FileName, folder.File("b.TGA"));
    // A single filter, the one for the file's own type: renaming does not convert, so no other
    // type is offered.
    EXPECT_EQ(o.Filter, (std::vector<TFileFilter>{{" Images Truevision (*.TGA)", "*.tga"}}));
    EXPECT_TRUE(o.HasPosition);
    EXPECT_EQ(o.Position.X, Form->pos().x() + 170);

    // Onto a file that is there: refused, both files as they were.
    Select(0);
    Services.Dialogs.FileAnswers.push_back({true, folder.File("b.TGA"), 1});
    Ctrl(Qt::Key_R);
    EXPECT_TRUE(fs::exists(folder.File("a.tga")));
    // The whole content is compared, as a replaced file would still exist under this name.
    EXPECT_EQ(ReadFile(folder.File("b.TGA")), b);

    // To a new name, in another folder: moved; the list and the path are not updated.
    fs::create_directory(folder.File("sub"));
    Services.Dialogs.FileAnswers.push_back({true, folder.File("sub/renamed.tga"), 1});
    Ctrl(Qt::Key_R);
    EXPECT_FALSE(fs::exists(folder.File("a.tga")));
    EXPECT_TRUE(fs::exists(folder.File("sub/renamed.tga")));
    EXPECT_EQ(Form->FileEdit, folder.File("a.tga"));
    EXPECT_EQ(Form->FileListBox1->Item(0), "a.tga");
    EXPECT_TRUE(Services.Messages.Calls.empty());

    // Mixed case: the filter stays what it was.
    WritePicture(folder.File("p.png"), *Gradient(3, 3));
    // Reads the folder again: a.tga has moved away and p.png is new, which shifts the entries.
    Form->FileListBox1->Update();
    Select(2); // p.png, after b.TGA and c.Tga
    Ctrl(Qt::Key_R);
    EXPECT_EQ(Services.Dialogs.SaveCalls.back().Filter,
              (std::vector<TFileFilter>{{" Images Portable Network Graphic (*.PNG)", "*.png"}}));
    Select(1); // c.Tga
    Ctrl(Qt::Key_R);
    // "Tga" is neither all lower nor all upper case and matches no entry, so the dialog still
    // shows the PNG filter left by the rename of p.png.
    EXPECT_EQ(Services.Dialogs.SaveCalls.back().Filter,
              (std::vector<TFileFilter>{{" Images Portable Network Graphic (*.PNG)", "*.png"}}));

    // After the Open dialog the list has no selection: nothing is renamed.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("c.Tga"), 1});
    Ctrl(Qt::Key_O);
    // An answer lies ready, so a rename that reached the dialog would really move the file and be
    // seen below.
    Services.Dialogs.FileAnswers.push_back({true, folder.File("d.tga"), 1});
    Ctrl(Qt::Key_R);
    EXPECT_TRUE(fs::exists(folder.File("c.Tga")));
    EXPECT_FALSE(fs::exists(folder.File("d.tga")));
}

// ---- backup copy, deletion and wallpaper

TEST_F(FileCommands, BackupCopyReplacesTheCopyOfThatNameAndSaysSo)
{
    TTempFolder folder;
    TTempFolder backup;
    folder.Tga("a.tga", 5, 4, 1);
    // Content that is no picture at all, so it is plain whether the copy replaced it.
    backup.Text("a.tga", "an older copy");
    Open(folder.Path());

    Ctrl(Qt::Key_D); // cancelled
    ASSERT_EQ(Services.Dialogs.FolderCalls.size(), 1u);
    EXPECT_EQ(Services.Dialogs.FolderCalls[0].Title, "Choisissez le dossier de sauvegarde");
    const QRect frame = Form->frameGeometry();
    // The right and bottom edges are left plus width and top plus height. QRect::right() would be
    // one less: for left 0 and width 800 it gives 799, not 800.
    EXPECT_EQ(Services.Dialogs.FolderCalls[0].Owner,
              (TRect{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()}));
    EXPECT_TRUE(Services.Messages.Calls.empty());

    Services.Dialogs.FolderAnswers.push_back(backup.Path());
    Ctrl(Qt::Key_D);
    // The copy is of the file's bytes and not of the picture on the screen.
    EXPECT_EQ(ReadFile(backup.File("a.tga")), ReadFile(folder.File("a.tga")));
    EXPECT_EQ(Names(backup.Path()), std::vector<std::string>{"a.tga"});
    ASSERT_EQ(Services.Messages.Calls.size(), 1u);
    EXPECT_EQ(Services.Messages.Calls[0].Text, "Le fichier a.tga a été copié avec succès !          ");
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtInformation);
    EXPECT_EQ(Services.Messages.Calls[0].Buttons, TMsgDlgButtons(mbOK));

    // A copy that fails is silent.
    Services.Dialogs.FolderAnswers.push_back(backup.File("no/such"));
    Ctrl(Qt::Key_D);
    // The count still stands at the one success message, so the failure added nothing.
    EXPECT_EQ(Services.Messages.Calls.size(), 1u);
}

TEST_F(FileCommands, DeleteAsksAndKeepsTheSource)
{
    TTempFolder folder;
    folder.Tga("a.tga", 5, 4, 1);
    folder.Tga("b.tga", 3, 2);
    Open(folder.Path());
    const std::vector<TColor> a = Pixels(*Shown());

    Ctrl(Qt::Key_S); // answered No
    EXPECT_EQ(Asked(), std::vector<std::string>{"Voulez-vous vraiment supprimer l' image ?          "});
    EXPECT_EQ(Services.Messages.Calls[0].Type, mtConfirmation);
    EXPECT_EQ(Services.Messages.Calls[0].Buttons, TMsgDlgButtons(mbYes | mbNo));
    EXPECT_TRUE(fs::exists(folder.File("a.tga")));
    EXPECT_TRUE(Shown());

    Services.Messages.Answers = {mrYes};
    Ctrl(Qt::Key_S);
    EXPECT_FALSE(fs::exists(folder.File("a.tga")));
    EXPECT_EQ(Form->FileListBox1->Count(), 1);
    // Only the shown picture is cleared. The source stays in memory, and the rest of the test
    // depends on it.
    EXPECT_FALSE(Shown());
    ASSERT_TRUE(Source());
    EXPECT_EQ(Pixels(*Source()), a);
    EXPECT_EQ(Form->StatusText(), "");
    EXPECT_TRUE(Form->ShellTreeView1->hasFocus());
    EXPECT_EQ(Form->FileEdit, folder.File("a.tga"));

    // The next effect shows the deleted picture again, in grey; undo has no file to read.
    Form->Image1->SetPicGrayScale(true);
    ASSERT_TRUE(Shown());
    // In the file this pixel has the bytes 47, 48 and 49, three different values, so equal parts
    // can only come from the grey effect.
    const TColor grey = dynamic_cast<const TBitmap*>(Shown())->GetPixel(2, 1);
    EXPECT_TRUE(GetRValue(grey) == GetGValue(grey) && GetGValue(grey) == GetBValue(grey));
    Form->SetStatusText("x");
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(Form->StatusText(), "x");
}

// GSettings reads its backend once per process: the keyfile backend in a folder of the tests' own.
class Wallpaper : public FileCommands {
protected:
    static std::string KeyFile()
    {
        // Static, so the folder stays until the program ends: the settings backend keeps using it
        // across tests.
        static TTempFolder config;
        // The initialiser of a static runs once, so the variables are set at the first call and
        // not touched by later ones.
        static const bool set = [] {
            ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
            ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
            return true;
        }();
        (void)set;
        return config.File("glib-2.0/settings/keyfile");
    }

    void SetUp() override
    {
        // Called for its side effect: the backend must be chosen before the window or a test first
        // touches GSettings, or the user's own settings would be used.
        KeyFile();
        ::setenv("XDG_DATA_HOME", FData.Path().c_str(), 1);
        FileCommands::SetUp();
    }
    void TearDown() override
    {
        // The window is closed first, while the data folder's variable still points to the test's
        // folder.
        FileCommands::TearDown();
        ::unsetenv("XDG_DATA_HOME");
    }

    // The value of a key of org.gnome.desktop.background as the keyfile on disk holds it.
    static std::string Key(const std::string& name)
    {
        std::istringstream lines(ReadFile(KeyFile()));
        std::string line;
        bool inGroup = false;
        while (std::getline(lines, line)) {
            // Every group header decides anew whether the following lines count, so a key of the
            // same name in another group is not taken.
            if (!line.empty() && line[0] == '[')
                inGroup = line == "[org/gnome/desktop/background]";
            else if (inGroup && line.rfind(name + "=", 0) == 0)
                return line.substr(name.size() + 1);
        }
        // Reached when the key was never written. Found values keep the quotes of the file, so
        // texts are compared as "'centered'".
        return "";
    }

    // A new data folder for each test, unlike the settings file, which all tests of the process
    // share.
    TTempFolder FData;
};

TEST_F(Wallpaper, TheDisplayedPictureGoesToTheProgramsOwnFile)
{
    TGSettingsWallpaper desktop;
    SetWallpaperService(&desktop);
    TTempFolder folder;
    // Both files share the name chat: a wallpaper written as chat.bmp beside the picture would
    // destroy the user's own chat.bmp.
    WritePicture(folder.File("chat.jpg"), *Gradient(8, 6));
    WritePicture(folder.File("chat.bmp"), *Gradient(2, 2));
    const std::string users = ReadFile(folder.File("chat.bmp"));
    Open(folder.Path(), 1); // chat.jpg
    ASSERT_EQ(Form->FileEdit, folder.File("chat.jpg"));
    // The wallpaper must be the inverted picture on the screen and not the file's content.
    Form->Image1->SetPicInvert(true);

    Ctrl(Qt::Key_P); // answered No
    EXPECT_EQ(Asked(), std::vector<std::string>{"Voulez-vous installer cette image comme papier peint ?          "});
    EXPECT_FALSE(fs::exists(FData.File("pixalto")));

    Services.Messages.Answers = {mrYes};
    Ctrl(Qt::Key_P);
    // One question for each of the two key presses; a third call would be an error report.
    ASSERT_EQ(Services.Messages.Calls.size(), 2u) << "no error";
    EXPECT_EQ(ReadFile(folder.File("chat.bmp")), users);
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"chat.bmp", "chat.jpg"}));
    const std::vector<std::string> own = Names(FData.File("pixalto"));
    ASSERT_EQ(own.size(), 1u);
    const std::string file = FData.File("pixalto/" + own[0]);
    EXPECT_EQ(fs::path(file).extension(), ".bmp");
    TPicture written;
    written.LoadFromFile(file);
    EXPECT_EQ(dynamic_cast<TBitmap*>(written.Graphic())->PixelFormat(), pf24bit);
    EXPECT_EQ(Pixels(*written.Graphic()), Pixels(*Shown())) << "the picture as shown, with its effects";
    EXPECT_EQ(Key("picture-uri"), "'file://" + file + "'");
    // The desktop keeps a second address for its dark style, and both must name the new file or
    // the picture would be missing in one of them.
    EXPECT_EQ(Key("picture-uri-dark"), "'file://" + file + "'");
    EXPECT_EQ(Key("picture-options"), "'centered'");

    // Again: a new file, so that the desktop reads it again, and the old one gone.
    Services.Messages.Answers = {mrYes};
    // Puts at least 2 milliseconds between the two installations, whose file names must differ.
    QTest::qWait(2);
    Ctrl(Qt::Key_P);
    const std::vector<std::string> again = Names(FData.File("pixalto"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], own[0]);
    EXPECT_EQ(Key("picture-uri"), "'file://" + FData.File("pixalto/" + again[0]) + "'");
    // Tiled, which the program never asks for, is the desktop's "wallpaper" placement.
    desktop.SetDesktopWallpaper(FData.File("pixalto/" + again[0]), true);
    EXPECT_EQ(Key("picture-options"), "'wallpaper'");
}

TEST_F(Wallpaper, WithoutTheDesktopsSchemaNothingIsWritten)
{
    // An empty folder given as the place of the schemas, so that the desktop's schema is not found
    // there.
    TTempFolder noSchemas;
    TGSettingsWallpaper desktop(noSchemas.Path());
    SetWallpaperService(&desktop);
    TTempFolder folder;
    folder.Tga("chat.tga", 5, 4);
    Open(folder.Path());
    // The settings file is shared with the other wallpaper tests and may hold a value already, so
    // the check is for no change, not for an empty key.
    const std::string before = Key("picture-uri");
    Services.Messages.Answers = {mrYes};
    Ctrl(Qt::Key_P);
    // The confirmation comes first and the error second; the next lines index the second.
    ASSERT_EQ(Services.Messages.Calls.size(), 2u);
    EXPECT_EQ(Services.Messages.Calls[1].Type, mtError);
    EXPECT_EQ(Services.Messages.Calls[1].Text, "Le papier peint ne peut pas être installé : les réglages du bureau "
                                               "(org.gnome.desktop.background) sont absents de ce système.");
    EXPECT_FALSE(fs::exists(FData.File("pixalto")));
    EXPECT_EQ(Key("picture-uri"), before);
}

// ---- the desktop's clipboard

TEST_F(FileCommands, DesktopClipboard)
{
    // The Qt clipboard (offscreen), with the scripted dialogs and answers kept.
    InstallQtServices(Form.get());
    // Installing the Qt services replaces the scripted ones. Messages and dialogs are put back, so
    // only the clipboard is the real one and no dialog waits for a user.
    SetMessageService(&Services.Messages);
    SetDialogService(&Services.Dialogs);
    TTempFolder folder;
    WritePicture(folder.File("a.gif"), *Gradient(6, 5));
    Open(folder.Path());
    Ctrl(Qt::Key_C);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // The null check must come first, because the pointer is used in the lines after it.
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasImage());
    EXPECT_TRUE(data->hasFormat(QStringLiteral("image/gif")));
    const QImage image = QGuiApplication::clipboard()->image();
    ASSERT_EQ(image.size(), QSize(6, 5));
    const TColor shown = dynamic_cast<const TBitmap*>(Shown())->GetPixel(4, 3);
    // The colour is taken apart and built again since TColor and QColor order their parts
    // differently.
    EXPECT_EQ(image.pixelColor(4, 3), QColor(GetRValue(shown), GetGValue(shown), GetBValue(shown)));

    // What another program offers: a picture with transparent parts, as PNG bytes only.
    QImage offered(3, 2, QImage::Format_ARGB32);
    // Everything is transparent but pixel (1, 1), so one paste shows both how transparent and how
    // opaque pixels are treated.
    offered.fill(Qt::transparent);
    offered.setPixelColor(1, 1, QColor(0, 0, 255));
    QByteArray png;
    {
        // The inner block ends the buffer's life before the bytes in png are handed on.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        offered.save(&buffer, "PNG");
    }
    // The clipboard takes ownership in setMimeData, so this object must not be deleted here.
    auto* browser = new QMimeData;
    browser->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(browser);
    Ctrl(Qt::Key_V);
    ASSERT_TRUE(Shown());
    EXPECT_EQ(Shown()->Width(), 3);
    const auto* pasted = dynamic_cast<const TBitmap*>(Shown());
    // Bitmaps of 24 bits have no transparency; the transparent parts are expected in white, not in
    // black.
    EXPECT_EQ(pasted->GetPixel(0, 0), clWhite);
    EXPECT_EQ(pasted->GetPixel(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(Form->StatusText(), "3 x 2 pixels");
    // The clipboard is shared by the whole process, so the picture must not be left for later
    // tests.
    QGuiApplication::clipboard()->clear();
}

} // namespace
