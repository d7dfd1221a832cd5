/*
 * Builds the window that lists the program's keyboard shortcuts, laid out in two columns over a
 * backdrop picture. A constant table holds the groups with their positions and texts, and the
 * constructor walks it once to create a heading and two labels a line. Nothing is bound to a key
 * here, so editing the table changes only what the window says.
 */
#include "CommandForm.h"

#include "WindowControls.h"

#include <QLabel>

namespace {

struct TCommandLine {
    const char* Key;
    const char* Description;
};

// Groups are placed by hand and nothing checks for overlap: adding a line to one means moving
// those below it in the same column.
struct TCommandGroup {
    const char* Heading;
    // Also selects the description column in the constructor, which tests it against 64.
    int X;
    int Y;
    // An initializer_list doesn't own its elements. They last here because kGroups is
    // brace-initialised in place, which gives the lists' arrays the lifetime of the table; filling
    // this member from a temporary list later would leave it dangling.
    std::initializer_list<TCommandLine> Lines;
};

// The lines as the window shows them, blanks included. F5 and F6 read forward and backward the other
// way round from the menu, as they always have.
const TCommandGroup kGroups[] = {
    {" Fichier", 64, 12,
     {{"Ctrl+O ", "Ouvrir une image"},
      {"Ctrl+E", "Enregistrer l' image"},
      {"Ctrl+R", "Enregistrer l' image sous un autre nom"},
      {"Ctrl+S", "Supprimer l' image du répertoire"},
      {"Ctrl+F ", "Fermer l' image en cours"},
      {"Ctrl+D ", "Sauvegarder l' image vers un dossier "},
      {"Ctrl+P", "Installer l' image comme papier peint "},
      {"Ctrl+A", "Acquérir une image "},
      {"Alt+X", "Quitter le programme"}}},
    {" Edition", 64, 164,
     {{"Ctrl+X", "Couper l' image vers le presse papier"},
      {"Ctrl+C", "Copier l' image vers le presse papier"},
      {"Ctrl+V", "Coller l' image à partir du presse papier"},
      {"Ctrl+Z ", "Revenir au dernier fichier ouvert"}}},
    {" Affichage", 64, 252,
     {{"F1", "Première image de la liste"},
      {"F2", "Précédente image de la liste"},
      {"F3", "Image suivante de la liste"},
      {"F4", "Dernière image de la liste"},
      {"F5", "Faire avancer de 5 images"},
      {"F6", "Faire reculer de 5 images"},
      {"F7", "Voir les images"},
      {"F8", "Voir les vignettes"},
      {"F9", "Voir les fichiers"}}},
    {" Echelle", 320, 12,
     {{"Maj+F1", "Zoom de 10 % sur l' image"},
      {"Maj+F2", "Zoom de 25 % sur l' image"},
      {"Maj+F3", "Zoom de 33 % sur l' image"},
      {"Maj+F4", "Zoom de 50 % sur l' image"},
      {"Maj+F5", "Zoom de 66 % sur l' image"},
      {"Maj+F6", "Zoom de 75 % sur l' image"},
      {"Maj+F7", "Zoom de 200 % sur l' image"},
      {"Maj+F8", "Zoom de 300 % sur l' image"},
      {"Maj+F9 ", "Zoom de 400 % sur l' image"},
      {"Maj+F10", "Zoom de 500 % sur l' image"},
      {"Maj+F11", "Zoom de 750 % sur l' image"},
      {"Maj+F12", "Zoom de 900 % sur l' image"}}},
    {" Diaporama", 320, 204,
     {{"Alt+F1", "Diaporama avec intervalle de 2 s"},
      {"Alt+F2", "Diaporama avec intervalle de 4 s"},
      {"Alt+F3", "Diaporama avec intervalle de 6 s"},
      {"Alt+F4", "Diaporama avec intervalle de 8 s"},
      {"Alt+F5", "Diaporama avec intervalle de 10 s"},
      {"Alt+F6", "Diaporama avec intervalle de 20 s"},
      {"Alt+F7", "Diaporama avec intervalle de 30 s"},
      {"Alt+F8", "Diaporama avec intervalle de 60 s"},
      {"Alt+F9 ", "Diaporama avec intervalle de 90 s "}}},
};

} // namespace

TCommandForm::TCommandForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" Commandes"), 572, 426, parent)
{
    setObjectName(QStringLiteral("CommandForm"));
    // Created before the labels because Qt stacks later siblings on top; added last, the backdrop
    // would cover the text. It is centred: (572 - 256) / 2 = 158 and (426 - 256) / 2 = 85.
    AddBackdropAndIcon(QStringLiteral("keyboard.svg"), QRect(158, 85, 256, 256), 12, [this] { Image1Click(); });

    const QColor gold(207, 173, 35);
    // Neither counter restarts with a group, which keeps object names unique: the first group has
    // nine lines, so the second begins at Key10.
    int heading = 0, line = 0;
    for (const TCommandGroup& group : kGroups) {
        auto* label = new TGradientLabel(QString::fromUtf8(group.Heading), gold, this);
        label->setObjectName(QStringLiteral("Heading%1").arg(++heading));
        label->setGeometry(group.X, group.Y, 169, 17);
        // A group at Y = 12 has its heading down to 29 and its first line at 38, leaving 9 pixels
        // between them.
        int y = group.Y + 26;
        // Keys get 48 pixels in the left column (112 - 64) and 56 in the right (376 - 320). An X
        // other than 64 gets 376, so a third column needs a case of its own.
        const int descriptionX = group.X == 64 ? 112 : 376;
        for (const TCommandLine& command : group.Lines) {
            ++line;
            QLabel* key = AddLabel(QStringLiteral("Key%1").arg(line), QString::fromUtf8(command.Key),
                                   QRect(group.X, y, descriptionX - group.X, kLineHeight),
                                   Qt::AlignLeft | Qt::AlignVCenter);
            // The width starts at 0 because it depends on the text and font; the resize below sets
            // it from the label's size hint.
            QLabel* text = AddLabel(QStringLiteral("Description%1").arg(line), QString::fromUtf8(command.Description),
                                    QRect(descriptionX, y, 0, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter);
            text->resize(text->sizeHint().width(), kLineHeight);
            // Black is set on each label itself, so the text doesn't follow the desktop theme's
            // colour.
            for (QLabel* l : {key, text}) {
                QPalette p = l->palette();
                p.setColor(QPalette::WindowText, Qt::black);
                l->setPalette(p);
            }
            y += kLineHeight;
        }
    }
}

// Clicking the icon ends the modal loop with the Rejected result, just as a right click in the
// window does.
void TCommandForm::Image1Click()
{
    reject();
}
