// The main window's menus, context menu and toolbar: their tables and how they are built.
#include "PrincipalForm.h"

#include "ToolbarPanel.h"

#include "display/ImageColorizer.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

// The icons live in a static library: their resource must be registered by hand.
static void InitIconResources()
{
    // The initialiser of a static local runs once, on the first call, so later calls cost nothing
    // and the resource is registered a single time. Q_INIT_RESOURCE can't be used inside a
    // namespace, so this function has to stay out of the anonymous one below.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

// Registers the resource before building the path, so an icon can be asked for at any moment,
// whichever caller comes first. "open" becomes ":/pixalto/icons/open.svg".
QIcon TPrincipalForm::Icon(const char* name)
{
    InitIconResources();
    return QIcon(QStringLiteral(":/pixalto/icons/%1.svg").arg(QLatin1String(name)));
}

namespace {

// The menus are drawn in the flat style of the program: button-face background, a 24-pixel icon column,
// the selected item filled and framed in the highlight colour, disabled items in the inactive-caption
// colour.
QString MenuStyleSheet(const QPalette& palette)
{
    // The colours are written into the sheet as text. A menu therefore keeps the ones it was built
    // with, even if the palette changes later, until a new sheet is set on it.
    const QColor face = palette.color(QPalette::Button);
    const QColor highlight = palette.color(QPalette::Highlight);
    QColor fill = highlight.lighter(175);
    const QColor disabled = palette.color(QPalette::Inactive, QPalette::WindowText).lighter(200);
    // %2, the dark colour, serves both the menu's border and the separator line. The five-string
    // arg() replaces all the markers in one pass, so their numbers must follow the order of its
    // arguments. The separator's 26-pixel left margin keeps the line clear of the icons.
    return QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; font-family: \"Tahoma\"; "
                          "font-size: 8pt; padding: 1px; }"
                          "QMenu::item { padding: 3px 18px 3px 8px; border: 1px solid transparent; color: black; }"
                          "QMenu::item:selected { background-color: %3; border: 1px solid %4; }"
                          "QMenu::item:disabled { color: %5; }"
                          "QMenu::icon { padding-left: 4px; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 2px 1px 2px 26px; }")
        .arg(face.name(), palette.color(QPalette::Dark).name(), fill.name(), highlight.name(), disabled.name());
}

// One line of a menu. Shortcut is a key in Qt's portable notation, or nullptr for none; Icon is a
// bare name that Icon() turns into a resource path. Handler is a member function of the form and
// is called through Run.
struct TMenuRow {
    const char* Caption; // nullptr: a separator
    const char* Shortcut;
    TPrincipalForm::THandler Handler;
    const char* Icon;
};

using F = TPrincipalForm;
// The builders test Caption alone and go no further for a separator, so the other null fields are
// never used.
constexpr TMenuRow kSeparator{nullptr, nullptr, nullptr, nullptr};

// Rows appear in this order. The spaces around a caption are part of the action's text, and
// MenuItem compares them too. Qt triggers neither action when two in the same window share a key,
// so a new key must be absent from all the main menu's tables. Note that Ctrl+S belongs to
// Supprimer and Ctrl+E to Enregistrer.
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

// Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+Z are written again in kPopup, which shows them as plain text. A
// key changed here must be changed there as well, or the context menu announces the old one.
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

// F1 to F4 are also repeated in kPopup. The plain function keys used here stay distinct from the
// Shift and Alt combinations of the next two tables: F5 steps back, Shift+F5 zooms and Alt+F5
// starts a slideshow.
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

// Each scale has its own handler, since a handler takes no argument that could carry the
// percentage. The icon only tells reductions from enlargements.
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

// The captions, not the handler names, give the real intervals: N1minute1Click starts a show of
// 2000 ms, N5minutes1Click one of 10000 ms. Caption and interval are kept in two places, so
// changing one means changing the other.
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

// No row here has a key; F1 is already taken by Premier in kAffichage.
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

// One toolbar button. Left, Top, Width and Height are pixels inside Panel1.
struct TToolRow {
    const char* Name;
    int Left;
    int Top;
    int Width;
    int Height;
    TPrincipalForm::THandler Handler;
    const char* Icon;
};

// The positions are absolute and advance by 26 pixels: a 22-pixel button and a gap of 4, hence 8,
// 34, 60 and so on. Inserting a button means moving Left of every later row by 26. Image18 is only
// 20 pixels high, so its Top is 5 instead of 4, which keeps its middle at 15 like its neighbours'.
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

// Makes one main-menu entry and binds its key. The menu owns the action; the returned pointer is
// what BuildMenus keeps for later lookups. Captions hold accented letters and are read as UTF-8.
QAction* TPrincipalForm::AddItem(QMenu* menu, const char* caption, const char* shortcut, THandler handler,
                                 const char* icon)
{
    QAction* action = menu->addAction(Icon(icon), QString::fromUtf8(caption));
    if (shortcut) {
        // PortableText reads "Ctrl+O" the same way whatever the language of the system. The window
        // context lets the key work while the menu is closed, as long as the form's window is
        // active.
        action->setShortcut(QKeySequence(QString::fromLatin1(shortcut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // Set on each action, this overrides an application-wide setting that hides menu icons.
    action->setIconVisibleInMenu(true);
    // The member pointer is captured by value, so the connection doesn't depend on the table row.
    // With the form as context object, Qt drops the connection when the form is destroyed.
    connect(action, &QAction::triggered, this, [this, handler] { Run(handler); });
    return action;
}

// Fills the menu bar and, with it, FMenuItems, the list MenuItem searches. Separators and
// context-menu entries are not put in that list. A second call would add the menus and their keys
// again.
void TPrincipalForm::BuildMenus()
{
    const QString style = MenuStyleSheet(palette());
    // The rows are taken by reference to the array itself, which keeps its length for the loop;
    // the tables differ in length, hence the generic parameter.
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
    // The order of these calls is the order of the menus in the bar.
    addMenu("Fichier", kFichier);
    addMenu("Edition", kEdition);
    addMenu("Affichage", kAffichage);
    addMenu("Echelle", kEchelle);
    addMenu("Diaporama", kDiaporama);
    addMenu("Aide", kAide);
}

// Builds the context menu without AddItem, which would bind the keys. Its actions stay out of
// FMenuItems, so MenuItem doesn't return them.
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
        // Qt draws what follows a tab in the shortcut column: " Couper" with Ctrl+X becomes "
        // Couper", a tab, then the key as the platform writes it.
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
    // The sender and the point are dropped because a handler run through Run takes no arguments.
    // Image1ContextPopup has to find the position by itself.
    Image1->OnContextPopup = [this](TObject*, TPoint, bool& handled) {
        handled = true;
        Run(&F::Image1ContextPopup);
    };
    Image1->OnDblClick = [this](TObject*) { Run(&F::Image1DblClick); };
}

// Needs Panel1 to exist already. The buttons are placed by hand, with no layout, so they don't
// move or stretch when the panel is resized.
void TPrincipalForm::BuildToolbar()
{
    for (const TToolRow& row : kToolbar) {
        auto* button = new TPictureButton(QString::fromLatin1(row.Name), Icon(row.Icon), Panel1);
        button->setGeometry(row.Left, row.Top, row.Width, row.Height);
        const THandler handler = row.Handler;
        // The buttons go through Run like the menu items, so a button and a menu entry with the
        // same handler, such as Copier1Click, behave alike.
        connect(button, &QAbstractButton::clicked, this, [this, handler] { Run(handler); });
        FToolButtons.append(button);
    }
}

// Finds the first button with exactly this object name, case included. The result is nullptr for
// an unknown name, and for any name before BuildToolbar has run.
TPictureButton* TPrincipalForm::ToolButton(const QString& name) const
{
    for (TPictureButton* b : FToolButtons)
        if (b->objectName() == name)
            return b;
    return nullptr;
}

// Compares the whole current text, spaces included: " Quitter" is found, "Quitter" gives nullptr.
// An action whose text is changed at run time is found under its new text only.
QAction* TPrincipalForm::MenuItem(const QString& caption) const
{
    for (QAction* a : FMenuItems)
        if (a->text() == caption)
            return a;
    return nullptr;
}

