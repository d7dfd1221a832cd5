/*
 * Lays out a column of captions with right-aligned value labels and two disk gauges, then fills
 * them by two separate paths. The constructor creates the widgets, fixes the disk folder and
 * starts a one-second timer. Activating the window refreshes the names, screen, disk and
 * processor, while each timer tick rewrites only the four memory fields. Both paths write through
 * the label pointers that the constructor's table fills in, so neither may run before that table
 * has been processed. The text functions are static and touch no widget, so figures can be
 * formatted without a window.
 */
#include "ConfigureForm.h"

#include "WindowControls.h"

#include "platform/qt/QtText.h"
#include "platform/services/SystemInfo.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>

namespace {

constexpr int kLabelX = 64;
constexpr int kLabelWidth = 128;
constexpr int kFieldX = 206;
constexpr int kFieldWidth = 171;
constexpr int kRowHeight = 13;

// The result is UTF-8. A separator outside ASCII, such as a no-break space, takes more than one
// byte, so callers must treat it as a string and not as a single char.
std::string Thousands()
{
    return QLocale::system().groupSeparator().toStdString();
}

std::string Decimal()
{
    return QLocale::system().decimalPoint().toStdString();
}

} // namespace

TConfigureForm::TConfigureForm(QWidget* parent) : TAuxiliaryForm(QStringLiteral(" Windows"), 572, 396, parent)
{
    setObjectName(QStringLiteral("ConfigureForm"));
    AddBackdropAndIcon(QStringLiteral("system.svg"), QRect(158, 70, 256, 256), 12, [this] { Image1Click(); });

    struct TRow {
        int Y;
        const char* Label;
        // A pointer to member lets the loop below create each label and store it in its own public
        // field. A field without a row here would stay null, and the refresh methods use these
        // pointers without testing them.
        QLabel* TConfigureForm::*Field;
        const char* Name;
    };
    const TRow rows[] = {
        {20, "Nom de l' utilisateur", &TConfigureForm::Panel2, "Panel2"},
        {38, "Nom de l' ordinateur", &TConfigureForm::Panel3, "Panel3"},
        {56, "Plateforme", &TConfigureForm::Panel4, "Panel4"},
        {74, "Version de Windows", &TConfigureForm::Panel10, "Panel10"},
        {92, "Répertoire de Windows", &TConfigureForm::Panel9, "Panel9"},
        {110, "Répertoire Système", &TConfigureForm::Panel11, "Panel11"},
        {134, "Résolution horizontale", &TConfigureForm::LabelBorder1, "LabelBorder1"},
        {152, "Résolution verticale", &TConfigureForm::LabelBorder2, "LabelBorder2"},
        {170, "Couleurs", &TConfigureForm::Panel5, "Panel5"},
        {194, "Espace libre", &TConfigureForm::Panel13, "Panel13"},
        {212, "Espace disque total", &TConfigureForm::Panel12, "Panel12"},
        {236, "Processeur", &TConfigureForm::LabelBorder3, "LabelBorder3"},
        {254, "Vitesse du processeur", &TConfigureForm::Panel16, "Panel16"},
        {272, "Support MMX", &TConfigureForm::LabelBorder4, "LabelBorder4"},
        {296, "Mémoire virtuelle", &TConfigureForm::Panel14, "Panel14"},
        {314, "Mémoire physique totale", &TConfigureForm::Panel6, "Panel6"},
        {332, "Mémoire disponible", &TConfigureForm::Panel7, "Panel7"},
        {350, "Mémoire utilisée", &TConfigureForm::Panel8, "Panel8"},
    };
    int n = 0;
    for (const TRow& row : rows) {
        // Captions contain accents and are decoded as UTF-8, while the object names are plain
        // ASCII. The captions are named Label1 to Label18 in table order, so inserting a row
        // renames those after it.
        AddLabel(QStringLiteral("Label%1").arg(++n), QString::fromUtf8(row.Label),
                 QRect(kLabelX, row.Y, kLabelWidth, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter);
        // The processor name gets a wider field that starts further left but keeps the common
        // right edge: 168 + 209 = 377, the same as 206 + 171.
        const bool processor = row.Field == &TConfigureForm::LabelBorder3;
        const QRect place = processor ? QRect(168, row.Y, 209, kRowHeight)
                                      : QRect(kFieldX, row.Y, kFieldWidth, kRowHeight);
        this->*row.Field = AddLabel(QString::fromLatin1(row.Name), QString(), place, Qt::AlignRight | Qt::AlignVCenter);
    }

    AddLabel(QStringLiteral("LabelDisque"), QStringLiteral("Espace disque"), QRect(410, 20, 143, kRowHeight),
             Qt::AlignHCenter | Qt::AlignVCenter);
    Gauge1 = new TGauge(TGauge::TKind::Used, this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(410, 48, 63, 297);
    Gauge2 = new TGauge(TGauge::TKind::Free, this);
    Gauge2->setObjectName(QStringLiteral("Gauge2"));
    Gauge2->setGeometry(490, 48, 63, 297);
    AddLabel(QStringLiteral("LabelOccupe"), QString::fromUtf8("Occupé"), QRect(410, 350, 63, kRowHeight),
             Qt::AlignHCenter | Qt::AlignVCenter);
    AddLabel(QStringLiteral("LabelLibre"), QStringLiteral("Libre"), QRect(490, 350, 63, kRowHeight),
             Qt::AlignHCenter | Qt::AlignVCenter);

    // The disk is chosen once, at creation: the volume of the home folder.
    FDiskFolder = QDir::homePath().toStdString();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The first tick comes one second after creation, so the memory fields stay empty until then.
    // The timer runs whether or not the window is visible.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TConfigureForm::Timer1Timer);
    Timer1->start();
}

bool TConfigureForm::event(QEvent* event)
{
    // The base class handles the event first and its answer is returned unchanged, so the refresh
    // is an addition to activation and does not replace any of its handling.
    const bool result = TAuxiliaryForm::event(event);
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return result;
}

void TConfigureForm::Image1Click()
{
    reject();
}

QString TConfigureForm::DiskText(const TDiskSpace& disk, bool free)
{
    // -1 (the volume could not be asked) shows as 0: the division truncates toward zero.
    const int64_t bytes = free ? disk.FreeBytes : disk.TotalBytes;
    // Whole kilooctets, rounded down and without digit grouping: 2,098,000 bytes gives " 2048
    // kilooctets".
    return QStringLiteral(" %1 kilooctets").arg(bytes / 1024);
}

QString TConfigureForm::SpeedText(bool measured, double mhz)
{
    // When nothing was measured, mhz is ignored and a dash is shown, so the caller may pass any
    // value for it.
    if (!measured)
        return QStringLiteral(" -");
    return QStringLiteral(" ") + Q(FormatFixed2(mhz, Decimal())) + QStringLiteral(" MHz");
}

void TConfigureForm::MemoryTexts(const TMemoryStatus& memory, QString& virtualText, QString& physical,
                                 QString& available, QString& load)
{
    const std::string thousands = Thousands();
    const QString mega = QString::fromUtf8(" mégaoctets");
    // The figure becomes a double before dividing, so the fraction reaches FormatGrouped and is
    // not cut off here. Two divisions turn bytes into megaoctets: 8,589,934,592 gives 8192.
    // Available memory is divided only once and is therefore labelled in kilooctets.
    physical = QStringLiteral(" ") + Q(FormatGrouped(double(memory.TotalPhysical) / 1024 / 1024, thousands)) + mega;
    available = QStringLiteral(" ") + Q(FormatGrouped(double(memory.AvailablePhysical) / 1024, thousands)) +
                QStringLiteral(" kilooctets");
    // Only %1 is a place marker for arg(). The last percent sign has no digit after it and is kept
    // as text.
    load = QStringLiteral(" %1 %").arg(memory.MemoryLoad);
    virtualText = QStringLiteral(" ") + Q(FormatGrouped(double(memory.TotalVirtual) / 1024 / 1024, thousands)) + mega;
}

void TConfigureForm::ShowDisk(const TDiskSpace& disk)
{
    Panel13->setText(DiskText(disk, true));
    Panel12->setText(DiskText(disk, false));
    int free = 0, used = 0;
    // DiskGauges returns its results through free and then used, in that order. Gauge2 shows the
    // free part and Gauge1 the used part, so swapping the arguments would swap the gauges. The
    // texts and gauges share one reading and so describe the same moment.
    DiskGauges(disk, free, used);
    Gauge2->SetProgress(free);
    Gauge1->SetProgress(used);
}

void TConfigureForm::FormActivate()
{
    const TSystemNames names = ReadSystemNames();
    Panel2->setText(QStringLiteral(" ") + Q(names.UserName));
    Panel3->setText(QStringLiteral(" ") + Q(names.ComputerName));
    Panel4->setText(QStringLiteral(" ") + Q(names.SystemName));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Qt gives the geometry in device-independent pixels, so it is multiplied by the scale
        // factor to get real ones: 1280 x 720 at 1.5 shows as 1920 x 1080. Without a primary
        // screen, these three fields keep their previous text.
        const QSize size = screen->geometry().size() * screen->devicePixelRatio();
        LabelBorder1->setText(QStringLiteral("%1 pixels").arg(size.width()));
        LabelBorder2->setText(QStringLiteral("%1 pixels").arg(size.height()));
        Panel5->setText(QStringLiteral(" %1 bits").arg(screen->depth()));
    }
    Panel9->setText(QStringLiteral(" ") + Q(names.InstallFolder));
    Panel11->setText(QStringLiteral(" ") + Q(names.SystemFolder));
    Panel10->setText(QString::fromUtf8(" Version n° %1.%2").arg(names.MajorVersion).arg(names.MinorVersion));
    ShowDisk(ReadDiskSpace(FDiskFolder));
    LabelBorder3->setText(Q(ReadProcessorName()));
    // A long name is cut at the field's left edge; the whole of it shows under the pointer.
    LabelBorder3->setToolTip(LabelBorder3->text());
    uint64_t ticks = 0, microseconds = 0;
    const bool measured = MeasureProcessorTicks(ticks, microseconds, SpeedMilliseconds);
    // ProcessorMHz is evaluated even after a failed measurement, possibly with both counts still
    // 0. SpeedText then discards its result.
    Panel16->setText(SpeedText(measured, ProcessorMHz(ticks, microseconds)));
    bool mmx = false;
    // The condition runs before either branch, so mmx has been filled in by the time it chooses
    // "Oui" or "Non". A failed read shows a dash, which keeps "unknown" distinct from "no".
    LabelBorder4->setText(ReadMmxSupport(mmx) ? QString::fromUtf8(mmx ? "Oui" : "Non") : QStringLiteral("-"));
}

void TConfigureForm::Timer1Timer()
{
    // The four strings are output parameters of the same type, so their order must match
    // MemoryTexts: total virtual, total physical, available, load. The compiler cannot detect a
    // swap.
    QString virtualText, physical, available, load;
    MemoryTexts(ReadMemoryStatus(), virtualText, physical, available, load);
    Panel6->setText(physical);
    Panel7->setText(available);
    Panel8->setText(load);
    Panel14->setText(virtualText);
}
