// The main window: its controls, its life cycle and the events it hooks (the wheel, the menu keys).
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
#include "platform/graphics/Picture.h"
#include "platform/qt/QtText.h"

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

namespace {

constexpr int kClientWidth = 1008;
constexpr int kClientHeight = 706;
constexpr int kWheelStep = 92;

using F = TPrincipalForm;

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

namespace {

// A control of the window under its designer name, at its place on its parent.
template <class TControl>
TControl* PlaceControl(QWidget* parent, const char* name, const QRect& place)
{
    auto* control = new TControl(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(place);
    return control;
}

} // namespace

void TPrincipalForm::BuildControls()
{
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(ClientArea);

    Panel1 = PlaceControl<TGradientPanel>(ClientArea, "Panel1", QRect(0, 0, kClientWidth, 32));

    ShellTreeView1 = PlaceControl<TShellTreeView>(ClientArea, "ShellTreeView1", QRect(10, 40, 223, 170));
    connect(ShellTreeView1, &TShellTreeView::DblClick, this, [this] { Run(&F::ShellTreeView1DblClick); });

    FileListBox1 = PlaceControl<TFileListBox>(ClientArea, "FileListBox1", QRect(10, 214, 223, 467));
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

    Notebook1 = PlaceControl<QStackedWidget>(ClientArea, "Notebook1", QRect(240, 37, 760, 644));

    auto* images = new QWidget;
    images->setObjectName(QStringLiteral("Images"));
    Bevel1 = PlaceControl<QFrame>(images, "Bevel1", QRect(7, 10, 746, 627));
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setLineWidth(1);
    {
        QPalette p = Bevel1->palette();
        p.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        Bevel1->setPalette(p);
    }
    Image1 = PlaceControl<TImageColorizer>(images, "Image1", QRect(8, 11, 744, 625));
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Notebook1->addWidget(images);

    auto* vignettes = new QWidget;
    vignettes->setObjectName(QStringLiteral("Vignettes"));
    ScrollBox1 = PlaceControl<QScrollArea>(vignettes, "ScrollBox1", QRect(0, 0, 760, 644));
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
    ListView1 = PlaceControl<TFileListView>(fichiers, "ListView1", QRect(0, 3, 760, 641));
    Notebook1->addWidget(fichiers);

    EStatusBar1 = PlaceControl<TEStatusBar>(ClientArea, "EStatusBar1", QRect(0, kClientHeight - 20, kClientWidth, 20));

    FDeferredLoad = new QTimer(this);
    FDeferredLoad->setSingleShot(true);
    FDeferredLoad->setInterval(0);
    connect(FDeferredLoad, &QTimer::timeout, this, [this] { Run(&F::LoadSelectionInBackground); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, [this] { Run(&F::Timer1Timer); });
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
