#include "PrincipalForm.h"

#include "Application.h"
#include "FileListBox.h"
#include "FileListView.h"
#include "FolderScan.h"
#include "Forms.h"
#include "ShellTreeView.h"
#include "StatusBar.h"
#include "ToolbarPanel.h"

#include "display/ImageColorizer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Exceptions.h"
#include "platform/graphics/Picture.h"
#include "platform/services/DialogService.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWheelEvent>

#include <cstdlib>
#include <utility>

// The icons live in a static library: their resource must be registered by hand.
static void InitIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace {

constexpr int kClientWidth = 1008;
constexpr int kClientHeight = 706;
constexpr int kWheelStep = 92;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QIcon Icon(const char* name)
{
    InitIconResources();
    return QIcon(QStringLiteral(":/pixalto/icons/%1.svg").arg(QLatin1String(name)));
}

// The menus are drawn in the flat style of the program: button-face background, a 24-pixel icon column,
// the selected item filled and framed in the highlight colour, disabled items in the inactive-caption
// colour.
QString MenuStyleSheet(const QPalette& palette)
{
    const QColor face = palette.color(QPalette::Button);
    const QColor highlight = palette.color(QPalette::Highlight);
    QColor fill = highlight.lighter(175);
    const QColor disabled = palette.color(QPalette::Inactive, QPalette::WindowText).lighter(200);
    return QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; font-family: \"Tahoma\"; "
                          "font-size: 8pt; padding: 1px; }"
                          "QMenu::item { padding: 3px 18px 3px 8px; border: 1px solid transparent; color: black; }"
                          "QMenu::item:selected { background-color: %3; border: 1px solid %4; }"
                          "QMenu::item:disabled { color: %5; }"
                          "QMenu::icon { padding-left: 4px; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 2px 1px 2px 26px; }")
        .arg(face.name(), palette.color(QPalette::Dark).name(), fill.name(), highlight.name(), disabled.name());
}

struct TMenuRow {
    const char* Caption; // nullptr: a separator
    const char* Shortcut;
    TPrincipalForm::THandler Handler;
    const char* Icon;
};

using F = TPrincipalForm;
constexpr TMenuRow kSeparator{nullptr, nullptr, nullptr, nullptr};

const TMenuRow kFichier[] = {
    {" Ouvrir ", "Ctrl+O", &F::Image17Click, "open"},
    {" Enregistrer", "Ctrl+E", &F::Enregistrer1Click, "save"},
    {" Enregistrer sous                 ", "Ctrl+R", &F::Enregistrersous1Click, "saveas"},
    {" Supprimer ", "Ctrl+S", &F::Image16Click, "delete"},
    {" Fermer  ", "Ctrl+F", &F::Image3Click, "close"},
    kSeparator,
    {" Sauvegarder l' image ", "Ctrl+D", &F::Sauvegarderlimage1Click, "backup"},
    {" Installer l' image comme papier peint", "Ctrl+P", &F::Installerlimagecommepapierpeint1Click, "wallpaper"},
    {" Acquérir une image", "Ctrl+A", &F::Acquriruneimage1Click, "scan"},
    kSeparator,
    {" Sélectionner l' imprimante ", nullptr, &F::Slectionnerlimprimante1Click, "printer"},
    {" Configurer l' impression", nullptr, &F::Configurerlimpression1Click, "printsetup"},
    kSeparator,
    {" Imprimer l' image", nullptr, &F::Imprimer1Click, "print"},
    {" Imprimer les vignettes", nullptr, &F::Imprimerlesvignettes1Click, "printthumbs"},
    {" Imprimer les fichiers", nullptr, &F::Imprimerlesfichiers1Click, "printfiles"},
    kSeparator,
    {" Quitter", "Alt+X", &F::Quitter1Click, "quit"},
};

const TMenuRow kEdition[] = {
    {" Couper", "Ctrl+X", &F::Couper1Click, "cut"},
    {" Copier", "Ctrl+C", &F::Copier1Click, "copy"},
    {" Coller", "Ctrl+V", &F::Coller1Click, "paste"},
    kSeparator,
    {" Annuler                    ", "Ctrl+Z", &F::Annuler1Click, "undo"},
    kSeparator,
    {" Centré", nullptr, &F::Centr1Click, "center"},
    {" Proportionnel", nullptr, &F::Proportionnel1Click, "proportional"},
    {" Etiré", nullptr, &F::Etir1Click, "stretch"},
    kSeparator,
    {" Transparent", nullptr, &F::ransparent1Click, "transparent"},
    {" Niveaux de gris", nullptr, &F::Niveauxdegris1Click, "grey"},
    {" Négatif", nullptr, &F::Ngatif1Click, "negative"},
    kSeparator,
    {" Réinitialiser l' image    ", nullptr, &F::Vrifier1Click, "reset"},
};

const TMenuRow kAffichage[] = {
    {" Premier", "F1", &F::PremierClick, "first"},
    {" Précédent", "F2", &F::PrecedentClick, "previous"},
    {" Suivant", "F3", &F::SuivantClick, "next"},
    {" Dernier", "F4", &F::DernierClick, "last"},
    kSeparator,
    {" Reculer ", "F5", &F::Reculer1Click, "back5"},
    {" Avancer", "F6", &F::Avancer1Click, "forward5"},
    kSeparator,
    {" Voir les images               ", "F7", &F::Images2Click, "images"},
    {" Voir les vignettes", "F8", &F::Vignettes1Click, "thumbs"},
    {" Voir les fichiers", "F9", &F::Fichiers1Click, "files"},
    kSeparator,
    {" Rafraîchir la liste    ", nullptr, &F::Rafrachirlaliste1Click, "refresh"},
};

const TMenuRow kEchelle[] = {
    {" Zoom 10 %", "Shift+F1", &F::Zoom101Click, "zoomout"},
    {" Zoom 25 %", "Shift+F2", &F::Zoom251Click, "zoomout"},
    {" Zoom 33 %", "Shift+F3", &F::Zoom331Click, "zoomout"},
    {" Zoom 50 %", "Shift+F4", &F::Zoom501Click, "zoomout"},
    {" Zoom 66 %", "Shift+F5", &F::Zoom661Click, "zoomout"},
    {" Zoom 75 %", "Shift+F6", &F::Zoom751Click, "zoomout"},
    kSeparator,
    {" Taille normale 100 %             ", nullptr, &F::aillenormale1001Click, "zoom100"},
    kSeparator,
    {" Zoom 200 %", "Shift+F7", &F::Zoom2001Click, "zoomin"},
    {" Zoom 300 %", "Shift+F8", &F::Zoom3001Click, "zoomin"},
    {" Zoom 400 %", "Shift+F9", &F::Zoom4001Click, "zoomin"},
    {" Zoom 500 %", "Shift+F10", &F::Zoom5001Click, "zoomin"},
    {" Zoom 750 %", "Shift+F11", &F::Zoom7501Click, "zoomin"},
    {" Zoom 900 %", "Shift+F12", &F::Zoom9001Click, "zoomin"},
};

const TMenuRow kDiaporama[] = {
    {" 2 secondes", "Alt+F1", &F::N1minute1Click, "slideshow"},
    {" 4 secondes", "Alt+F2", &F::N2minutes1Click, "slideshow"},
    {" 6 secondes", "Alt+F3", &F::N3minutes1Click, "slideshow"},
    {" 8 secondes", "Alt+F4", &F::N4minutes1Click, "slideshow"},
    kSeparator,
    {" 10 secondes", "Alt+F5", &F::N5minutes1Click, "slideshow"},
    {" 20 secondes", "Alt+F6", &F::N6minutes1Click, "slideshow"},
    {" 30 secondes", "Alt+F7", &F::N7minutes1Click, "slideshow"},
    {" 60 secondes", "Alt+F8", &F::N8minutes1Click, "slideshow"},
    {" 90 secondes", "Alt+F9", &F::N9minutes1Click, "slideshow"},
    kSeparator,
    {" Annuler le diaporama        ", nullptr, &F::Programmer1Click, "stopshow"},
};

const TMenuRow kAide[] = {
    {" Index", nullptr, &F::Index1Click, "help"},
    {" Commandes", nullptr, &F::Commandes1Click, "keyboard"},
    {" Windows  ", nullptr, &F::Windows1Click, "system"},
    {" Internet", nullptr, &F::Internet1Click, "web"},
    kSeparator,
    {" A propos              ", nullptr, &F::Apropos1Click, "about"},
};

// The context menu shows the shortcuts of the main menu's items; the keys act through the main menu.
const TMenuRow kPopup[] = {
    {" Premier", "F1", &F::PremierClick, "first"},
    {" Précédent", "F2", &F::PrecedentClick, "previous"},
    {" Suivant", "F3", &F::SuivantClick, "next"},
    {" Dernier", "F4", &F::DernierClick, "last"},
    kSeparator,
    {" Couper", "Ctrl+X", &F::Couper1Click, "cut"},
    {" Copier ", "Ctrl+C", &F::Copier1Click, "copy"},
    {" Coller", "Ctrl+V", &F::Coller1Click, "paste"},
    kSeparator,
    {" Annuler                        ", "Ctrl+Z", &F::Annuler1Click, "undo"},
    kSeparator,
    {" Configurer l' impression                     ", nullptr, &F::Configurerlimpression1Click, "printsetup"},
    {" Aperçu avant impression", nullptr, &F::Aperuavantimpression1Click, "preview"},
    {" Imprimer l' image", nullptr, &F::Imprimer1Click, "print"},
    kSeparator,
    {" A Propos", nullptr, &F::Apropos1Click, "about"},
    kSeparator,
    {" Quitter", "Alt+X", &F::Quitter1Click, "quit"},
};

struct TToolRow {
    const char* Name;
    int Left;
    int Top;
    int Width;
    int Height;
    TPrincipalForm::THandler Handler;
    const char* Icon;
};

const TToolRow kToolbar[] = {
    {"Image17", 8, 4, 22, 22, &F::Image17Click, "open"},
    {"Image7", 34, 4, 22, 22, &F::Enregistrer1Click, "save"},
    {"Image13", 60, 4, 22, 22, &F::Enregistrersous1Click, "saveas"},
    {"Image16", 86, 4, 22, 22, &F::Image16Click, "delete"},
    {"Image3", 112, 4, 22, 22, &F::Image3Click, "close"},
    {"Image2", 138, 4, 22, 22, &F::Imprimer1Click, "print"},
    {"Image4", 164, 4, 22, 22, &F::Couper1Click, "cut"},
    {"Image5", 190, 4, 22, 22, &F::Copier1Click, "copy"},
    {"Image6", 216, 4, 22, 22, &F::Coller1Click, "paste"},
    {"tiaonImageButton2", 242, 4, 22, 22, &F::tiaonImageButton2Click, "mirror"},
    {"tiaonImageButton1", 268, 4, 22, 22, &F::tiaonImageButton1Click, "flip"},
    {"Image9", 294, 4, 22, 22, &F::Image9Click, "rotleft"},
    {"Image10", 320, 4, 22, 22, &F::Image10Click, "rotright"},
    {"Image14", 346, 4, 22, 22, &F::Image14Click, "zoomwindow"},
    {"Premier", 372, 4, 22, 22, &F::PremierClick, "first"},
    {"Precedent", 398, 4, 22, 22, &F::PrecedentClick, "previous"},
    {"Suivant", 424, 4, 22, 22, &F::SuivantClick, "next"},
    {"Dernier", 450, 4, 21, 22, &F::DernierClick, "last"},
    {"Image18", 476, 5, 20, 20, &F::Index1Click, "help"},
    {"Image8", 502, 4, 22, 22, &F::Quitter1Click, "quit"},
};

} // namespace

TPrincipalForm::TPrincipalForm(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      EditMask(kImageExtensionMask)
{
    setObjectName(QStringLiteral("PrincipalForm"));
    setWindowTitle(QStringLiteral("PIXALTO (Version 3.2 - 2011)"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setWindowIcon(Icon("images"));
    BuildControls();
    BuildMenus();
    BuildPopupMenu();
    BuildToolbar();
    // Fixed border: the client area is 1008 x 706 below the menu bar.
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    FormCreate();
}

TPrincipalForm::~TPrincipalForm()
{
    FormDestroy();
}

void TPrincipalForm::BuildControls()
{
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(ClientArea);

    Panel1 = new TGradientPanel(ClientArea);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, kClientWidth, 32);

    ShellTreeView1 = new TShellTreeView(ClientArea);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setGeometry(10, 40, 223, 170);
    connect(ShellTreeView1, &TShellTreeView::DblClick, this, [this] { Run(&F::ShellTreeView1DblClick); });

    FileListBox1 = new TFileListBox(ClientArea);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
    FileListBox1->setGeometry(10, 214, 223, 467);
    {
        QPalette p = FileListBox1->palette();
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        FileListBox1->setPalette(p);
        FileListBox1->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    }
    connect(FileListBox1, &TFileListBox::Click, this, [this] {
        FRepeatedKey = FileListBox1->LastClickRepeated();
        Run(&F::LoadSelection);
    });
    connect(FileListBox1, &TFileListBox::DblClick, this, [this] { Run(&F::FileListBox1DblClick); });

    Notebook1 = new QStackedWidget(ClientArea);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    Notebook1->setGeometry(240, 37, 760, 644);

    auto* images = new QWidget;
    images->setObjectName(QStringLiteral("Images"));
    Bevel1 = new QFrame(images);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(7, 10, 746, 627);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setLineWidth(1);
    {
        QPalette p = Bevel1->palette();
        p.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        Bevel1->setPalette(p);
    }
    Image1 = new TImageColorizer(images);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 11, 744, 625);
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Notebook1->addWidget(images);

    auto* vignettes = new QWidget;
    vignettes->setObjectName(QStringLiteral("Vignettes"));
    ScrollBox1 = new QScrollArea(vignettes);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setGeometry(0, 0, 760, 644);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->verticalScrollBar()->setTracking(true);
    ScrollBox1->setBackgroundRole(QPalette::Button);
    auto* thumbs = new QWidget;
    thumbs->setObjectName(QStringLiteral("ScrollBox1Contents"));
    thumbs->setBackgroundRole(QPalette::Button);
    thumbs->setAutoFillBackground(true);
    thumbs->resize(760, 0);
    ScrollBox1->setWidget(thumbs);
    Notebook1->addWidget(vignettes);

    auto* fichiers = new QWidget;
    fichiers->setObjectName(QStringLiteral("Fichiers"));
    ListView1 = new TFileListView(fichiers);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(0, 3, 760, 641);
    Notebook1->addWidget(fichiers);

    EStatusBar1 = new TEStatusBar(ClientArea);
    EStatusBar1->setObjectName(QStringLiteral("EStatusBar1"));
    EStatusBar1->setGeometry(0, kClientHeight - 20, kClientWidth, 20);

    FDeferredLoad = new QTimer(this);
    FDeferredLoad->setSingleShot(true);
    FDeferredLoad->setInterval(0);
    connect(FDeferredLoad, &QTimer::timeout, this, [this] { Run(&F::LoadSelectionInBackground); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, [this] { Run(&F::Timer1Timer); });
}

QAction* TPrincipalForm::AddItem(QMenu* menu, const char* caption, const char* shortcut, THandler handler,
                                 const char* icon)
{
    QAction* action = menu->addAction(Icon(icon), QString::fromUtf8(caption));
    if (shortcut) {
        action->setShortcut(QKeySequence(QString::fromLatin1(shortcut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    action->setIconVisibleInMenu(true);
    connect(action, &QAction::triggered, this, [this, handler] { Run(handler); });
    return action;
}

void TPrincipalForm::BuildMenus()
{
    const QString style = MenuStyleSheet(palette());
    auto addMenu = [&](const char* title, const auto& rows) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(title));
        menu->setStyleSheet(style);
        for (const TMenuRow& row : rows) {
            if (!row.Caption)
                menu->addSeparator();
            else
                FMenuItems.append(AddItem(menu, row.Caption, row.Shortcut, row.Handler, row.Icon));
        }
    };
    addMenu("Fichier", kFichier);
    addMenu("Edition", kEdition);
    addMenu("Affichage", kAffichage);
    addMenu("Echelle", kEchelle);
    addMenu("Diaporama", kDiaporama);
    addMenu("Aide", kAide);
}

void TPrincipalForm::BuildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setStyleSheet(MenuStyleSheet(palette()));
    for (const TMenuRow& row : kPopup) {
        if (!row.Caption) {
            PopupMenu1->addSeparator();
            continue;
        }
        // The key is shown, not bound: binding it twice would make the main menu's key ambiguous.
        QString text = QString::fromUtf8(row.Caption);
        if (row.Shortcut)
            text += '\t' + QKeySequence(QString::fromLatin1(row.Shortcut), QKeySequence::PortableText)
                               .toString(QKeySequence::NativeText);
        QAction* action = PopupMenu1->addAction(Icon(row.Icon), text);
        action->setIconVisibleInMenu(true);
        const THandler handler = row.Handler;
        connect(action, &QAction::triggered, this, [this, handler] { Run(handler); });
    }
    // The menu opens only where the view's right click puts it.
    Image1->SetPopupMenu(nullptr);
    Image1->OnContextPopup = [this](TObject*, TPoint, bool& handled) {
        handled = true;
        Run(&F::Image1ContextPopup);
    };
    Image1->OnDblClick = [this](TObject*) { Run(&F::Image1DblClick); };
}

void TPrincipalForm::BuildToolbar()
{
    for (const TToolRow& row : kToolbar) {
        auto* button = new TPictureButton(QString::fromLatin1(row.Name), Icon(row.Icon), Panel1);
        button->setGeometry(row.Left, row.Top, row.Width, row.Height);
        const THandler handler = row.Handler;
        connect(button, &QAbstractButton::clicked, this, [this, handler] { Run(handler); });
        FToolButtons.append(button);
    }
}

TPictureButton* TPrincipalForm::ToolButton(const QString& name) const
{
    for (TPictureButton* b : FToolButtons)
        if (b->objectName() == name)
            return b;
    return nullptr;
}

QAction* TPrincipalForm::MenuItem(const QString& caption) const
{
    for (QAction* a : FMenuItems)
        if (a->text() == caption)
            return a;
    return nullptr;
}

std::string TPrincipalForm::StatusText() const
{
    return EStatusBar1->SimpleText().toStdString();
}

void TPrincipalForm::SetStatusText(const std::string& text)
{
    EStatusBar1->SetSimpleText(Q(text));
}

void TPrincipalForm::Run(THandler handler)
{
    // Any command but a move waits for the picture being loaded, as if the load had held the window.
    if (FPendingJob && handler != &F::FinishPendingLoad && !MovesOn(handler))
        RunCommand([&] { FinishPendingLoad(); });
    RunCommand([&] { (this->*handler)(); });
}

TModalResult TPrincipalForm::CenteredMessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    // The Qt message service centres its boxes on the main window; an empty caption is the kind's own
    // ("Confirmation" with its question icon).
    return MessageService().MessageDlg(text, type, buttons);
}

QPoint TPrincipalForm::FileDialogPosition() const
{
    return pos() + QPoint(170, 230);
}

QPoint TPrincipalForm::ContextPopupPoint() const
{
    return Image1->mapToGlobal(QPoint(372, 102));
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

void TPrincipalForm::FormCreate()
{
    WorkPicture = std::make_unique<TPicture>();
    ThumbBitmap = std::make_unique<TBitmap>();
    ImagePaths.clear();
    FileListBox1->ClearList();
    EditREPERTOIRE.clear();
    Notebook1->setCurrentIndex(0);
    // The details view starts in the home folder.
    ListView1->SetDirectory(QDir::homePath().toStdString());
    // The hook sees every event of the application before it is delivered.
    qApp->installEventFilter(this);
}

void TPrincipalForm::FormShow()
{
}

void TPrincipalForm::FormDestroy()
{
    qApp->removeEventFilter(this);
    StopLoading();
    FreeThumbnails();
    ImagePaths.clear();
    WorkPicture.reset();
    ThumbBitmap.reset();
}

void TPrincipalForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    Run(&F::FormShow);
}

bool TPrincipalForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel)
        return WheelMessageHook(event);
    if (event->type() == QEvent::MouseButtonPress)
        FRepeatedKey = false;
    if (event->type() == QEvent::ShortcutOverride)
        return ShortcutFirst(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

bool TPrincipalForm::WheelMessageHook(QEvent* event)
{
    // Whatever window it is for, the wheel scrolls the thumbnails by one row per notch and nothing else.
    // Fine-grained wheels report parts of a notch; they are added up to whole notches.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint delta = wheel->angleDelta();
    const int distance = delta.y();
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    if (distance == 0 && (delta.x() != 0 || wheel->phase() != Qt::NoScrollPhase)) {
        // A sideways wheel, or the empty start and end marks of a touchpad gesture, are no vertical
        // notch: swallowed, nothing moves.
        event->accept();
        return true;
    }
    if (distance == 0 || std::abs(distance) >= 120) {
        FWheelRest = 0;
        bar->setValue(bar->value() + (distance > 0 ? -kWheelStep : kWheelStep));
    } else {
        FWheelRest += distance;
        while (std::abs(FWheelRest) >= 120) {
            bar->setValue(bar->value() + (FWheelRest > 0 ? -kWheelStep : kWheelStep));
            FWheelRest -= FWheelRest > 0 ? 120 : -120;
        }
    }
    event->accept();
    return true;
}

bool TPrincipalForm::ShortcutFirst(QObject* watched, QEvent* event)
{
    // The menu keys act before any control of the window sees them.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const QKeySequence key(keyEvent->keyCombination());
    for (QAction* action : std::as_const(FMenuItems))
        if (!action->shortcut().isEmpty() && action->shortcut() == key) {
            FRepeatedKey = keyEvent->isAutoRepeat();
            event->ignore();
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Browsing

void TPrincipalForm::ClearPictures()
{
    Image1->Picture().SetGraphic(nullptr);
    Image1->PictureOriginal().SetGraphic(nullptr);
}

void TPrincipalForm::LoadSource(const std::string& path)
{
    // The source takes a copy of what was just read rather than decoding the file a second time; a
    // graphic that cannot copy itself is read again.
    try {
        Image1->PictureOriginal().Assign(&Image1->Picture());
    } catch (const EConvertError&) {
        Image1->PictureOriginal().LoadFromFile(path);
    }
}

void TPrincipalForm::LoadSelection()
{
    if (std::exchange(FRepeatedKey, false)) {
        FDeferredLoad->start();
        return;
    }
    FDeferredLoad->stop();
    LoadSelectionInBackground();
}

void TPrincipalForm::ShellTreeView1DblClick()
{
    const std::string path = ShellTreeView1->Path();
    if (path.empty())
        return; // a double click beside the nodes
    EditREPERTOIRE = path;
    Notebook1->setCurrentIndex(0);
    if (path == TShellTreeView::kComputerPath)
        return;
    FileListBox1->SetDirectory(path);
    ListView1->SetDirectory(path);
    EStatusBar1->setFocus();
    FileListBox1->SetItemIndex(0);
    FileListBox1Click();
    FileEdit = FileListBox1->FileName();
}

void TPrincipalForm::Rafrachirlaliste1Click()
{
    if (EditREPERTOIRE.empty())
        return;
    FileListBox1->Update();
    PremierClick();
}

void TPrincipalForm::ScanImageFiles(const std::string& folder, const std::string& mask)
{
    ::ScanImageFiles(folder, mask, ImagePaths);
}

void TPrincipalForm::FileListBox1Click()
{
    CancelPendingLoad();
    FileEdit.clear();
    const int count = FileListBox1->Count();
    const int index = FileListBox1->ItemIndex();
    if (index >= 0) {
        const std::string path = FileListBox1->FileName();
        try {
            LoadPicture(path);
            LoadSource(path);
            Image1->SetProportional(true);
            Image1->SetStretch(false);
            Image1->SetZoomX(100);
            EditHauteur = std::to_string(Image1->Picture().Height()) + " pixels";
            EditLargeur = std::to_string(Image1->Picture().Width());
            FileEdit = path;
            EditNUMBER = std::to_string(index);
            SetStatusText(std::to_string(count) + " image(s)" + " " + "| " + FileListBox1->Item(index) + " " + "| " +
                          EditLargeur + " x " + EditHauteur);
            LookAhead();
            return;
        } catch (const EInvalidGraphic&) {
            // Not a picture the program reads: the view is emptied below, without a message.
        }
    }
    ClearPictures();
    LookAhead();
}

void TPrincipalForm::FileListBox1DblClick()
{
    Notebook1->setCurrentIndex(0);
}

void TPrincipalForm::Image17Click()
{
    TFileDialogOptions options;
    options.Title = " Ouvrir une image ";
    options.InitialDir = "/";
    options.DefaultExt = "bmp";
    options.Filter = {
        {" Toutes les images (*.*)", "*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf"},
        {" Images Bitmaps (*.BMP)", "*.bmp"},
        {" Images Enhanced Metafiles (*.EMF)", "*.emf"},
        {" Images Compuserve Graphical (*.GIF)", "*.gif"},
        {" Images File Interchange Format (*.JPG)", "*.jpg"},
        {" Images Kodak Photo CD (*.PCD)", "*.pcd"},
        {" Images Paintbrush (*.PCX)", "*.pcx"},
        {" Images Portable Network Graphic (*.PNG)", "*.png"},
        {" Images Adobe Photoshop (*.PSD)", "*.psd"},
        {" Images Paintshop (*.PSP)", "*.psp"},
        {" Images Truevision (*.TGA)", "*.tga"},
        {" Images Tagged Image Files (*.TIF)", "*.tif"},
        {" Images Windows Metafiles (*.WMF)", "*.wmf"},
    };
    options.FilterIndex = 1;
    options.HasPosition = true;
    const QPoint at = FileDialogPosition();
    options.Position = TPoint{at.x(), at.y()};
    options.Preview = true;
    const TFileDialogResult chosen = DialogService().OpenFile(options);
    if (!chosen.Accepted)
        return;
    OpenPictureFile(chosen.FileName);
}

void TPrincipalForm::OpenPictureFile(const std::string& fileName)
{
    Notebook1->setCurrentIndex(0);
    Image1->Picture().SetGraphic(nullptr);
    try {
        Image1->Picture().LoadFromFile(fileName);
        LoadSource(fileName);
        Image1->SetProportional(true);
        Image1->SetStretch(false);
        Image1->SetZoomX(100);
        FileEdit = fileName;
        FileListBox1->SetItemIndex(-1);
        EStatusBar1->setFocus();
        SetStatusText(fileName + " " + "| " + std::to_string(Image1->Picture().Width()) + " x " +
                      std::to_string(Image1->Picture().Height()) + " pixels");
    } catch (const EInvalidGraphic&) {
        ClearPictures();
    }
}

void TPrincipalForm::PremierClick()
{
    FileListBox1->SetItemIndex(0);
    FileEdit.clear();
    LoadSelection();
}

void TPrincipalForm::PrecedentClick()
{
    const int i = FileListBox1->ItemIndex();
    if (i > 0)
        FileListBox1->SetItemIndex(i - 1);
    FileEdit.clear();
    LoadSelection();
}

void TPrincipalForm::SuivantClick()
{
    FileListBox1->SetItemIndex(FileListBox1->ItemIndex() + 1);
    FileEdit.clear();
    LoadSelection();
}

void TPrincipalForm::DernierClick()
{
    FileListBox1->SetItemIndex(FileListBox1->Count() - 1);
    FileEdit.clear();
    LoadSelection();
}

void TPrincipalForm::Reculer1Click()
{
    const int i = FileListBox1->ItemIndex();
    if (i > 0)
        FileListBox1->SetItemIndex(i - 5);
    FileEdit.clear();
    LoadSelection();
}

void TPrincipalForm::Avancer1Click()
{
    FileListBox1->SetItemIndex(FileListBox1->ItemIndex() + 5);
    FileEdit.clear();
    LoadSelection();
}

void TPrincipalForm::Images2Click()
{
    Notebook1->setCurrentIndex(0);
}

void TPrincipalForm::Vignettes1Click()
{
    if (EditREPERTOIRE.empty())
        return;
    Notebook1->setCurrentIndex(1);
    ButtonMOSAICClick();
}

void TPrincipalForm::Fichiers1Click()
{
    if (EditREPERTOIRE.empty())
        return;
    Notebook1->setCurrentIndex(2);
}

void TPrincipalForm::Image1ContextPopup()
{
    // Always at the same place: centred on the middle of the view, 102 pixels below its top.
    const QPoint at = ContextPopupPoint();
    const int width = PopupMenu1->sizeHint().width();
    PopupMenu1->popup(QPoint(at.x() - width / 2, at.y()));
}

void TPrincipalForm::Quitter1Click()
{
    if (CenteredMessageDlg("Voulez-vous vraiment quitter le programme ?          ", mtConfirmation, mbYes | mbNo) ==
        mrYes)
        close();
}
