// The file commands: clipboard, undo, close, save, rename, backup copy, deletion and wallpaper.
//
// Nothing the user owns is replaced by a half-written file: every file these commands write goes
// through a temporary file beside its target (TSafeFileStream), renamed over it only when complete.
#include "PrincipalForm.h"

#include "FileListBox.h"
#include "ShellTreeView.h"
#include "StatusBar.h"
#include "display/ImageColorizer.h"
#include "formats/GIFGraphic.h"
#include "gif/GIFImage.h"
#include "gif/PictureWriters.h"
#include "platform/graphics/SafeFileStream.h"
#include "platform/services/ClipboardService.h"
#include "platform/services/DialogService.h"
#include "platform/services/WallpaperService.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The save dialog's type list; its entries, counted from 1, choose the writer.
const std::vector<TFileFilter> kSaveFilter = {
    {" Images Bitmaps (*.BMP)", "*.bmp"},
    {" Images Compuserve Graphical (*.GIF)", "*.gif"},
    {" Images File Interchange Format (*.JPG)", "*.jpg"},
    {" Images Portable Network Graphic (*.PNG)", "*.png"},
    {" Images Truevision (*.TGA)", "*.tga"},
    {" Images Tagged Image Files (*.TIF)", "*.tif"},
};

// The rename dialog's type list for the current file's extension, written all in lower or all in upper
// case.
struct TRenameFilter {
    const char* Extension;
    const char* Filter;
};
const TRenameFilter kRenameFilters[] = {
    {"bmp", " Images Bitmaps (*.BMP)|*.bmp"},
    {"emf", " Images Enhanced Metafiles (*.EMF)|*.emf"},
    {"gif", " Images Compuserve Graphical (*.GIF)|*.gif"},
    {"jpg", " Images File Interchange Format (*.JPG)|*.jpg"},
    {"pcd", " Images Kodak Photo CD (*.PCD)|*.pcd"},
    {"pcx", " Images Paintbrush (*.PCX)|*.pcx"},
    {"png", " Images Portable Network Graphic (*.PNG)|*.png"},
    {"psd", " Images Adobe Photoshop (*.PSD)|*.psd"},
    {"psp", " Images Paintshop (*.PSP)|*.psp"},
    {"tga", " Images Truevision (*.TGA)|*.tga"},
    {"tif", " Images Tagged Image Files (*.TIF)|*.tif"},
    {"wmf", " Windows Metafiles (*.WMF)|*.wmf"},
};

const char* const kSaveFailed = " L' enregistrement de l' image a malheureusement échoué !!    ";

bool HoldsGraphic(const TPicture& picture)
{
    return picture.Graphic() != nullptr && !picture.Graphic()->Empty();
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name with its extension (what follows the last dot of the name) replaced by extension, which
// has its dot.
std::string ChangeFileExt(const std::string& path, const std::string& extension)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + extension;
    return path.substr(0, dot) + extension;
}

// "desc|patterns|desc|patterns" as the dialog's entries.
std::vector<TFileFilter> ParseFilter(const std::string& text)
{
    std::vector<TFileFilter> entries;
    size_t at = 0;
    while (at < text.size()) {
        const size_t bar = text.find('|', at);
        if (bar == std::string::npos)
            break;
        size_t end = text.find('|', bar + 1);
        if (end == std::string::npos)
            end = text.size();
        entries.push_back({text.substr(at, bar - at), text.substr(bar + 1, end - bar - 1)});
        at = end + 1;
    }
    return entries;
}

// The save dialog, opened in the current file's folder with its name, at the file dialogs' place; the
// first type selected.
TFileDialogResult AskSaveName(const std::string& title, const std::string& current,
                              const std::vector<TFileFilter>& filter, QPoint at)
{
    TFileDialogOptions options;
    options.Title = title;
    options.InitialDir = Folder(current);
    options.FileName = current;
    options.Filter = filter;
    options.FilterIndex = 1;
    options.HasPosition = true;
    options.Position = TPoint{at.x(), at.y()};
    return DialogService().SaveFile(options);
}

// A decimal integer, as the platform reads one: blanks around it allowed, nothing else.
int StrToInt(const std::string& text)
{
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    int value = 0;
    if (begin != std::string::npos) {
        const char* first = text.data() + begin;
        if (*first == '+')
            ++first;
        const char* last = text.data() + end + 1;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && ptr == last && first != last)
            return value;
    }
    throw EConvertError(Format("'%s' n'est pas une valeur entière correcte", text.c_str()));
}

bool IsGIFPicture(const TGraphic& graphic)
{
    return dynamic_cast<const TGIFImage*>(&graphic) != nullptr || dynamic_cast<const TGIFGraphic*>(&graphic) != nullptr;
}

// The bitmap, and for a GIF picture its GIF stream under "image/gif" as well, so that programs that
// take GIF data get it.
void CopyToClipboard(const TGraphic& graphic)
{
    TBitmap bitmap;
    bitmap.Assign(graphic);
    ClipboardService().SetBitmap(bitmap);
    if (!IsGIFPicture(graphic))
        return;
    std::vector<uint8_t> gif;
    if (auto* image = dynamic_cast<const TGIFImage*>(&graphic)) {
        gif = const_cast<TGIFImage*>(image)->SaveToClipboardFormat().GIF;
    } else {
        TMemoryStream stream;
        FindPictureWriter("gif")->Write(bitmap, stream);
        gif = stream.TakeData();
    }
    ClipboardService().SetData("image/gif", gif);
}

// Moves source to target on the same volume; never replaces a file that is there.
bool RenameWithoutReplacing(const std::string& source, const std::string& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second link is made only where no file is, then the old name goes.
    if (::link(source.c_str(), target.c_str()) != 0)
        return false;
    ::unlink(source.c_str());
    return true;
}

// Copies a file, replacing one of that name at target only once the copy is complete.
void CopyFileSafely(const std::string& source, const std::string& target)
{
    TFileStream in(source, fmOpenRead | fmShareDenyWrite);
    TSafeFileStream out(target);
    const int64_t size = in.Size();
    if (size > 0)
        out.CopyFrom(in, size);
    out.Commit();
}

// The program's own folder in the user's data folder: $XDG_DATA_HOME/pixalto, by default
// ~/.local/share/pixalto.
std::string DataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/pixalto";
    const char* home = std::getenv("HOME");
    std::string base = home && home[0] ? home : "";
    if (base.empty())
        if (const passwd* user = ::getpwuid(::getuid()))
            base = user->pw_dir ? user->pw_dir : "";
    if (base.empty())
        throw EFCreateError("Impossible de trouver le dossier personnel de l'utilisateur");
    return base + "/.local/share/pixalto";
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Clipboard, undo and close

void TPrincipalForm::Copier1Click()
{
    if (HoldsGraphic(Image1->Picture()))
        CopyToClipboard(*Image1->Picture().Graphic());
}

void TPrincipalForm::Couper1Click()
{
    if (!HoldsGraphic(Image1->Picture()))
        return;
    CopyToClipboard(*Image1->Picture().Graphic());
    ClearPictures();
    // An image that did not come from the list has no index: that fails here, after the cut.
    (void)StrToInt(EditNUMBER);
    FileListBox1->SetItemIndex(-1);
    EStatusBar1->setFocus();
    SetStatusText("");
}

void TPrincipalForm::Coller1Click()
{
    if (!ClipboardService().HasBitmap())
        return;
    TBitmap pasted;
    if (!ClipboardService().GetBitmap(pasted))
        return;
    Image1->Picture().SetGraphic(&pasted);
    // The source takes it too: it is made 24-bit and drawn again with the effects in force.
    Image1->PictureOriginal().SetGraphic(&pasted);
    FitNewPicture();
    TakePictureSize();
    FileListBox1->SetItemIndex(-1);
    EStatusBar1->setFocus();
    SetStatusText(EditLargeur + " x " + EditHauteur);
}

void TPrincipalForm::Annuler1Click()
{
    std::error_code error;
    if (FileEdit.empty() || !fs::exists(FileEdit, error))
        return;
    Image1->Picture().LoadFromFile(FileEdit);
    LoadSource(FileEdit);
    EStatusBar1->setFocus();
    SetStatusText(FileEdit + " " + "| " + std::to_string(Image1->Picture().Width()) + " x " +
                  std::to_string(Image1->Picture().Height()) + " pixels");
}

void TPrincipalForm::Image3Click()
{
    // Clearing the source clears the drawn picture; the path stays, so that undo brings it back.
    Image1->PictureOriginal().SetGraphic(nullptr);
    FileListBox1->SetItemIndex(-1);
    EStatusBar1->setFocus();
    SetStatusText("");
}

// ---------------------------------------------------------------------------------------------------
// Save and rename

void TPrincipalForm::Enregistrer1Click()
{
    if (!HoldsGraphic(Image1->Picture()))
        return;
    const TFileDialogResult chosen = AskSaveName(" Enregistrer l' image", FileEdit, kSaveFilter, FileDialogPosition());
    if (!chosen.Accepted || chosen.FileName.empty())
        return;
    // The type chosen decides the format, whatever extension was typed.
    const int index = chosen.FilterIndex >= 1 && chosen.FilterIndex <= int(kSaveFilter.size()) ? chosen.FilterIndex : 1;
    const std::string extension = kSaveFilter[size_t(index - 1)].Patterns.substr(2);
    const std::string fileName = ChangeFileExt(chosen.FileName, "." + extension);
    try {
        TBitmap picture;
        picture.Assign(*Image1->Picture().Graphic());
        SavePictureFile(*FindPictureWriter(extension), picture, fileName);
    } catch (...) {
        // The file that was there, if any, is as it was: the new one replaces it only once complete.
        MessageService().ShowMessage(kSaveFailed);
    }
}

void TPrincipalForm::Enregistrersous1Click()
{
    if (FileEdit.empty())
        return;
    const std::string extension = TPicture::ExtractExtension(FileEdit);
    for (const TRenameFilter& f : kRenameFilters) {
        std::string upper = f.Extension;
        for (char& c : upper)
            c = char(c - 'a' + 'A');
        if (extension == f.Extension || extension == upper) {
            FSaveDialogNAMEFilter = f.Filter;
            break;
        }
    }
    const TFileDialogResult chosen =
        AskSaveName(" Enregistrer l' image sous", FileEdit, ParseFilter(FSaveDialogNAMEFilter), FileDialogPosition());
    if (!chosen.Accepted || chosen.FileName.empty())
        return;
    // The list's selection is renamed; with none (an image from the Open dialog) nothing happens. A
    // failure is silent, and a file of the new name is never replaced.
    const std::string selected = FileListBox1->FileName();
    if (!selected.empty())
        (void)RenameWithoutReplacing(selected, chosen.FileName);
}

// ---------------------------------------------------------------------------------------------------
// Backup copy, deletion and wallpaper

void TPrincipalForm::Sauvegarderlimage1Click()
{
    if (FileEdit.empty())
        return;
    const QRect frame = frameGeometry();
    const TRect owner{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    std::string folder;
    if (!DialogService().BrowseForFolder("Choisissez le dossier de sauvegarde", owner, folder) || folder.empty())
        return;
    const std::string name = NameOf(FileEdit);
    const std::string target = (folder.back() == '/' ? folder : folder + "/") + name;
    try {
        CopyFileSafely(FileEdit, target);
    } catch (const std::exception&) {
        return; // a failed copy is silent; what was at the target is untouched
    }
    CenteredMessageDlg("Le fichier " + name + " a été copié avec succès !          ", mtInformation, mbOK);
}

void TPrincipalForm::Image16Click()
{
    if (!HoldsGraphic(Image1->Picture()))
        return;
    std::error_code error;
    if (FileEdit.empty() || !fs::exists(FileEdit, error))
        return;
    if (CenteredMessageDlg("Voulez-vous vraiment supprimer l' image ?          ", mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    (void)::unlink(FileEdit.c_str()); // a failed deletion is silent
    FileListBox1->Update();
    // Only the drawn picture: the source still holds the image, which the next effect draws again
    // into the empty bitmap left here.
    const TBitmap empty;
    Image1->Picture().SetGraphic(&empty);
    SetStatusText("");
    ShellTreeView1->setFocus();
}

void TPrincipalForm::Installerlimagecommepapierpeint1Click()
{
    if (FileEdit.empty())
        return;
    if (CenteredMessageDlg("Voulez-vous installer cette image comme papier peint ?          ", mtConfirmation,
                           mbYes | mbNo) != mrYes)
        return;
    // Where the desktop cannot take a wallpaper, nothing is written.
    const std::string unavailable = WallpaperService().Unavailable();
    if (!unavailable.empty())
        throw Exception(unavailable);
    // The program's own file, never one beside the picture: "chat.jpg" must not replace the user's
    // "chat.bmp" (nor a BMP picture itself). A new name each time makes the desktop read it again.
    const std::string folder = DataFolder();
    std::error_code made;
    fs::create_directories(folder, made);
    if (made)
        throw EFCreateError(Format("Impossible de créer le dossier %s : %s", folder.c_str(),
                                   FileErrorReason(made.value()).c_str()));
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string target = folder + "/wallpaper-" + std::to_string(stamp) + ".bmp";
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    if (const TGraphic* shown = Image1->Picture().Graphic())
        bitmap.Assign(*shown);
    bitmap.SetPixelFormat(pf24bit);
    SavePictureFile(*FindPictureWriter("bmp"), bitmap, target);
    try {
        WallpaperService().SetDesktopWallpaper(target, false);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
    // The wallpapers set before are the desktop's no longer.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("wallpaper-", 0) == 0 && entry.path().extension() == ".bmp" && entry.path() != fs::path(target))
            fs::remove(entry.path(), ignored);
    }
}
