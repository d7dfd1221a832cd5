// TPrincipalForm: the main window. It owns the browsing state, the controls, the menus, the context
// menu and the toolbar, and every command handler of the program.
#pragma once

#include "PictureLoader.h"
#include "ThumbnailLoader.h"

#include "platform/graphics/GraphicsTypes.h"
#include "platform/services/MessageService.h"
#include "platform/services/ScannerService.h"

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QFrame;
class QIcon;
class QScrollArea;
class QStackedWidget;
class TBitmap;
class TEStatusBar;
class TFileListBox;
class TFileListView;
class THelpForm;
class TGradientPanel;
class TImageColorizer;
class TPicture;
class TPictureButton;
class TShellTreeView;
class TStatusProgress;

class TPrincipalForm : public QMainWindow {
    Q_OBJECT
public:
    using THandler = void (TPrincipalForm::*)();

    explicit TPrincipalForm(QWidget* parent = nullptr);
    ~TPrincipalForm() override;

    // ---- browsing state: text, compared as text, never shown
    std::string EditREPERTOIRE;
    std::string FileEdit;
    std::string EditNUMBER;
    std::string EditLargeur;
    std::string EditHauteur;
    std::string EditMask;

    // ---- controls (designer names)
    QWidget* ClientArea = nullptr;
    TGradientPanel* Panel1 = nullptr; // the toolbar
    TShellTreeView* ShellTreeView1 = nullptr;
    TFileListBox* FileListBox1 = nullptr;
    QStackedWidget* Notebook1 = nullptr;
    QFrame* Bevel1 = nullptr; // the frame round the image view
    TImageColorizer* Image1 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    TFileListView* ListView1 = nullptr;
    TEStatusBar* EStatusBar1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QTimer* Timer1 = nullptr;

    // ---- working objects of the thumbnails
    std::unique_ptr<TPicture> WorkPicture;
    std::unique_ptr<TBitmap> ThumbBitmap;
    std::vector<std::string> ImagePaths;
    std::vector<QWidget*> Thumbnails;

    // The toolbar buttons, by designer name ("Image17", "Premier", ...), and the menu items.
    TPictureButton* ToolButton(const QString& name) const;
    // The main menu item with this caption (blanks included), or nullptr.
    QAction* MenuItem(const QString& caption) const;
    QList<QAction*> MenuItems() const { return FMenuItems; }
    QList<TPictureButton*> ToolButtons() const { return FToolButtons; }

    // The status bar's text.
    std::string StatusText() const;
    void SetStatusText(const std::string& text);

    // Runs a handler through the command wrapper: nothing it raises escapes, the rest is reported.
    void Run(THandler handler);

    // ---- services of the main window
    // The program's modal question, centred on this window.
    TModalResult CenteredMessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
    // Where a file dialog's top-left corner goes: 170 right of and 230 below this window's.
    QPoint FileDialogPosition() const;
    // Where the context menu of the image view opens: its top edge, and the point it is centred on.
    QPoint ContextPopupPoint() const;

    // ---- browsing (PrincipalFormBrowsing.cpp)
    void ShellTreeView1DblClick();
    void Rafrachirlaliste1Click();
    void ScanImageFiles(const std::string& folder, const std::string& mask);
    void FileListBox1Click();
    void FileListBox1DblClick();
    void Image17Click();
    void PremierClick();
    void PrecedentClick();
    void SuivantClick();
    void DernierClick();
    void Reculer1Click();
    void Avancer1Click();
    void Images2Click();
    void Vignettes1Click();
    void Fichiers1Click();

    // ---- window events (PrincipalForm.cpp)
    void Image1ContextPopup();
    void Quitter1Click();

    // ---- commands, in FileCommands, ScanCommands, PrintCommands, ViewCommands, SlideshowCommands,
    // HelpCommands, Thumbnails and PictureLoading
    void Enregistrer1Click();
    void Enregistrersous1Click();
    void Image16Click();
    void Image3Click();
    void Sauvegarderlimage1Click();
    void Installerlimagecommepapierpeint1Click();
    void Acquriruneimage1Click();
    void Slectionnerlimprimante1Click();
    void Configurerlimpression1Click();
    void Aperuavantimpression1Click();
    void Imprimer1Click();
    void Imprimerlesvignettes1Click();
    void Imprimerlesfichiers1Click();
    void Couper1Click();
    void Copier1Click();
    void Coller1Click();
    void Annuler1Click();
    void Centr1Click();
    void Proportionnel1Click();
    void Etir1Click();
    void ransparent1Click();
    void Niveauxdegris1Click();
    void Ngatif1Click();
    void Vrifier1Click();
    void Zoom101Click();
    void Zoom251Click();
    void Zoom331Click();
    void Zoom501Click();
    void Zoom661Click();
    void Zoom751Click();
    void aillenormale1001Click();
    void Zoom2001Click();
    void Zoom3001Click();
    void Zoom4001Click();
    void Zoom5001Click();
    void Zoom7501Click();
    void Zoom9001Click();
    void N1minute1Click();
    void N2minutes1Click();
    void N3minutes1Click();
    void N4minutes1Click();
    void N5minutes1Click();
    void N6minutes1Click();
    void N7minutes1Click();
    void N8minutes1Click();
    void N9minutes1Click();
    void Programmer1Click();
    void Index1Click();
    void Commandes1Click();
    void Windows1Click();
    void Internet1Click();
    void Apropos1Click();
    void tiaonImageButton2Click();
    void tiaonImageButton1Click();
    void Image9Click();
    void Image10Click();
    void Image14Click();
    void Image1DblClick();
    void Timer1Timer();
    void ButtonMOSAICClick();
    void FreeThumbnails();

    // ---- life cycle
    void FormCreate();
    void FormShow();
    void FormDestroy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    // The menus, the context menu and the toolbar, from their tables (PrincipalFormMenus.cpp).
    void BuildMenus();
    void BuildPopupMenu();
    void BuildToolbar();
    // An icon of the program's resource, by file name without extension.
    static QIcon Icon(const char* name);
    QAction* AddItem(QMenu* menu, const char* caption, const char* shortcut, THandler handler, const char* icon);
    // The mouse-wheel hook; true when it consumed the event.
    bool WheelMessageHook(QEvent* event);
    bool ShortcutFirst(QObject* watched, QEvent* event);
    void ClearPictures();
    // A new picture is shown whole: proportional, not stretched, at 100 %.
    void FitNewPicture();
    // EditLargeur and EditHauteur take the drawn picture's size.
    void TakePictureSize();
    // Fills the source picture after path was loaded into the drawn one.
    void LoadSource(const std::string& path);
    // Loads the list's selection now, or, for a held key, once the keys waiting have been handled.
    void LoadSelection();
    // The navigation commands: the selection moves to index (none: it stays; the file list refuses an index
    // outside it but -1, which takes the selection away), then the selected entry is loaded from the list.
    void SelectAndLoad(std::optional<int> index);
    // Back by step, only from above the first entry.
    std::optional<int> StepBack(int step) const;

    // ---- view commands
    // The quarter turn and the mirrors of the drawn picture, and a zoom level of the view.
    void QuarterTurn(bool clockwise);
    void Mirror(bool leftToRight);
    void ZoomTo(int percent);

    // ---- state of the file commands
    // The rename dialog's type list, "description|patterns"; kept when the next file's extension has none.
    std::string FSaveDialogNAMEFilter;

    // ---- state of the thumbnails page
public:
    // Draws one thumbnail into control now (through WorkPicture and ThumbBitmap).
    void RenderThumbnail(const std::string& path, int size, QWidget* control, TColor frame, TColor background);
    // Thumbnails are still being made on worker threads (for this page or one left behind).
    bool ThumbnailsWorking() const;
    // The squares of the current page that show their own file by now.
    int ThumbnailsFilled() const { return FThumbFilled; }
    // The files of the current page the workers have started on so far.
    int ThumbnailsStarted() const { return FThumbLoader ? FThumbLoader->Started() : 0; }

private:
    void CancelThumbnails();
    void ThumbnailsScrolled();
    void ThumbnailArrived(int generation, int index, int order, int outcome, std::shared_ptr<TBitmap> square);
    void SetThumbnailCursor(bool busy);
    std::unique_ptr<TThumbnailLoader> FThumbLoader;
    std::vector<std::unique_ptr<TThumbnailLoader>> FRetiredThumbLoaders; // cancelled, ending on their own
    int FThumbGeneration = 0;
    int FThumbFilled = 0;
    int FThumbFirstScreenLeft = 0; // squares of the first screen still to come, up to this index:
    int FThumbFirstScreenLast = -1;
    bool FThumbBusyCursor = false;
    bool FThumbConnected = false;
    QImage FThumbErrorSquare;

    // ---- state of the slideshow and the look-ahead
public:
    // How long a load from the list may hold the window before it goes on in the background, in
    // milliseconds (< 0: always waits, as the load step of old did).
    void SetLoadWait(int milliseconds) { FLoadWait = milliseconds; }
    // An entry of the list is being decoded while the window goes on.
    bool LoadPending() const { return FPendingJob != nullptr; }
    // The files decoded (or being decoded) ahead, and whether any decode thread still runs.
    std::vector<std::string> LookAheadPaths() const;
    bool LoadsWorking();
    // The look-ahead is on from the start; off, nothing is decoded ahead (to measure what it saves).
    void SetLookAhead(bool on);
    // The load step as the user's moves run it: a decode that takes long goes on in the background
    // and is dropped if the user moves on first.
    void LoadSelectionInBackground();

private:
    // Puts path's picture into Picture: from its decode made ahead or in the background, else now.
    void LoadPicture(const std::string& path);
    void FinishPendingLoad();
    void CancelPendingLoad();
    // Decodes the entries before and after the current one ahead of time.
    void LookAhead();
    void StopLoading();
    static bool MovesOn(THandler handler);
    void StartSlideshow(int interval);
    std::unique_ptr<TPictureLoader> FLoader = std::make_unique<TPictureLoader>();
    std::shared_ptr<TLoadJob> FPendingJob; // decoding while the window goes on
    std::shared_ptr<TLoadJob> FReadyJob;   // a finished decode handed to the load step
    bool FPendingAhead = false, FReadyAhead = false; // the decode was started ahead, not asked for
    int FLoadWait = 100;
    bool FLookAheadOn = true;
    bool FInTick = false;

    // ---- state of the scanner
public:
    // The scanner component, made at the first use; the library and the source manager are loaded by
    // the acquire command only.
    TScannerComponent& TwainComponent();
    void TwainTwainAcquire(TObject* sender, int index, TBitmap& image, bool& cancel);

private:
    std::unique_ptr<TScannerComponent> Twain;
    std::unique_ptr<TStatusProgress> FScanProgress;

    // ---- state of the print commands
    // A print runs the event loop between its bands (progress, repaints): no second one starts meanwhile.
    bool FPrinting = false;

    // ---- state of the help windows and the command line
    // The help window, made at the first " Index" and kept until the end.
    QPointer<THelpForm> FHelpForm;

public:
    // Opens what the command line names: a folder, listed with its first picture shown, or a picture,
    // shown with its folder listed and, where the list holds it, selected. Raises an error for a path
    // that is missing or cannot be read; the window is then left as it was.
    void OpenPath(const std::string& path);
    // Shows a picture by name, outside the list, as the open dialog does.
    void OpenPictureFile(const std::string& fileName);

private:
    // ---- state of the menus, the toolbar and the event hook
    QList<QAction*> FMenuItems;
    QList<TPictureButton*> FToolButtons;
    int FWheelRest = 0;
    // A held navigation key moves the selection at once and loads only the entry it stops on, so that
    // the list keeps up with the key whatever a picture takes to decode.
    QTimer* FDeferredLoad = nullptr;
    bool FRepeatedKey = false;
};
