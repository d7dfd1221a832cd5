/*
 * Builds the whole About window in its constructor: two pictures, three centred credit lines, a
 * fading line of facts and two captioned links. The pictures are created first because Qt stacks
 * later siblings above earlier ones, and the texts overlap them. After construction the fading
 * text runs by itself and the links handle their own clicks.
 */
#include "ProposForm.h"

#include "ProjectLinks.h"
#include "WindowControls.h"

#include <QLabel>

namespace {

// Used for the window, the full-width labels and the centring of the links. The pictures and the
// fading text have fixed positions chosen for this width, such as 26 + 349 + 26 = 401, and must be
// moved by hand if it changes.
constexpr int kWidth = 401;

QFont Arial(int points, bool bold = false)
{
    // Qt substitutes another font when Arial is not installed, so text widths are measured below
    // and not assumed.
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    return font;
}

} // namespace

TProposForm::TProposForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" A propos"), kWidth, 235, parent)
{
    setObjectName(QStringLiteral("ProposForm"));
    // A dialog border: no icon in the caption.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    AddPicture(QStringLiteral("Image1"), QStringLiteral("banner.svg"), QRect(70, 0, 261, 101));
    AddPicture(QStringLiteral("Image2"), QStringLiteral("emblem.svg"), QRect(120, 60, 160, 160));

    struct TLine {
        const char* Name;
        const char* Text;
        int Y;
        int Height;
        QFont Font;
    };
    const TLine lines[] = {
        {"Label1", "Logiciel développé par le", 12, 22, Arial(12, true)},
        {"Label2", kProjectAuthor, 38, 30, Arial(16)},
        {"Label3", "Pixalto 3.2, visionneuse d'images pour Linux", 76, 22, Arial(12)},
    };
    for (const TLine& line : lines) {
        QLabel* label = AddLabel(QString::fromLatin1(line.Name), QString::fromUtf8(line.Text),
                                 QRect(0, line.Y, kWidth, line.Height), Qt::AlignHCenter | Qt::AlignVCenter);
        label->setFont(line.Font);
    }

    const QStringList facts = {
        QString::fromUtf8("Une visionneuse d'images pour le bureau Linux"),
        QString::fromUtf8("Écrite en C++20 avec Qt 6"),
        QString::fromUtf8("Lit plus de trente sortes de fichiers d'images"),
        QString::fromUtf8("Enregistre en BMP, GIF, JPEG, PNG, Targa et TIFF"),
        QString::fromUtf8("Vignettes, diaporama et zoom jusqu'à 900 %"),
        QString::fromUtf8("Niveaux de gris, négatif, rotations et miroirs"),
        QString::fromUtf8("Impression de l'image, des vignettes et des fichiers"),
        QString::fromUtf8("Acquisition par scanner et papier peint du bureau"),
        QString::fromUtf8("Merci d'utiliser Pixalto !"),
    };
    // Each fact lasts 1250 ms, so the nine of them take 11.25 seconds before the first returns.
    FadingText1 = new TFadingText(facts, 1250, this);
    FadingText1->setObjectName(QStringLiteral("FadingText1"));
    FadingText1->setGeometry(26, 136, 349, 25);
    FadingText1->setFont(Arial(10));

    // "Site Web :" and "E mail :" each followed by its link, the pair centred.
    struct TLinkRow {
        const char* Caption;
        QString Text;
        QUrl Url;
        int Y;
        // The member that receives the link, so one loop can set both WebLink and MailLink.
        TLinkLabel* TProposForm::*Link;
    };
    const TLinkRow rows[] = {
        {"Site Web :", QString::fromUtf8(kProjectPage), QUrl(QString::fromUtf8(kProjectPage)), 170,
         &TProposForm::WebLink},
        {"E mail :", QString::fromUtf8(kProjectContact),
         QUrl(QStringLiteral("mailto:") + QString::fromUtf8(kProjectContact)), 198, &TProposForm::MailLink},
    };
    const QFont bold = Arial(12, true);
    const QFont plain = Arial(12);
    // The hover font differs only by its underline, so the width measured with the plain font also
    // fits under the pointer.
    QFont underlined = plain;
    underlined.setUnderline(true);
    int n = 0;
    for (const TLinkRow& row : rows) {
        const QString caption = QString::fromUtf8(row.Caption);
        const int captionWidth = QFontMetrics(bold).horizontalAdvance(caption) + 2;
        const int linkWidth = QFontMetrics(plain).horizontalAdvance(row.Text) + 2;
        // Centres the caption, a 6-pixel gap and the link as one block. With widths of 80 and 200,
        // left is (401 - 80 - 6 - 200) / 2 = 57, and the link runs from 143 to 343, leaving 58
        // pixels on the right.
        const int left = (kWidth - captionWidth - 6 - linkWidth) / 2;
        QLabel* label = AddLabel(QStringLiteral("LabelLink%1").arg(++n), caption, QRect(left, row.Y, captionWidth, 22),
                                 Qt::AlignLeft | Qt::AlignVCenter);
        label->setFont(bold);
        auto* link = new TLinkLabel(row.Text, row.Url, plain, underlined, false, this);
        // n was already incremented for this row's caption, so 1 means the first row. The object
        // names therefore depend on the order of the table.
        link->setObjectName(n == 1 ? QStringLiteral("WebLink") : QStringLiteral("MailLink"));
        link->setGeometry(left + captionWidth + 6, row.Y, linkWidth, 22);
        this->*row.Link = link;
    }
}
