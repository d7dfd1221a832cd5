/*
 * Places four link labels down the left side and four pictures in a panel on the right. Each link
 * uses its address both as visible text and as target, and the icon's callback closes the dialog
 * as rejected.
 */
#include "InternetForm.h"

#include "ProjectLinks.h"
#include "WindowControls.h"

TInternetForm::TInternetForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" Internet"), 572, 396, parent)
{
    setObjectName(QStringLiteral("InternetForm"));
    AddBackdropAndIcon(QStringLiteral("globe.svg"), QRect(158, 70, 256, 256), 16, [this] { Image1Click(); });

    const QFont normal = WindowFont(8);
    QFont hover = WindowFont(10);
    hover.setUnderline(true);
    for (int i = 0; i < 4; ++i) {
        const QString address = QString::fromUtf8(kProjectLinks[i]);
        auto* link = new TLinkLabel(address, QUrl(address), normal, hover, true, this);
        link->setObjectName(QStringLiteral("Link%1").arg(i + 1));
        // Wide enough for the larger font under the pointer, so that the text never moves.
        link->setGeometry(64, 24 + 24 * i, QFontMetrics(hover).horizontalAdvance(address) + 4, 18);
        Links[i] = link;
    }

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(424, 8, 145, 378);
    for (int i = 0; i < 4; ++i) {
        auto* picture = new TPictureBox(QStringLiteral("link%1.svg").arg(i + 1), Panel1);
        picture->setObjectName(QStringLiteral("Picture%1").arg(i + 1));
        // Pictures are 90 pixels high with 4 between them, so the last one ends at 2 + 94 * 3 + 90
        // = 374, inside the panel's 378.
        picture->setGeometry(2, 2 + 94 * i, 120, 90);
    }
}

void TInternetForm::Image1Click()
{
    reject();
}
