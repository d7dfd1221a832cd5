/*
 * Shows the two modal dialogs of an acquisition: one picks a scanner from a list, the other edits
 * the options of an opened device. Both entry points at the end build their dialog on the stack,
 * run it and turn the outcome into a plain return value. In the options dialog an edit goes
 * straight to the device, and the whole form is then rebuilt from what the device reports. The
 * form therefore keeps no pending values of its own, and widgets from before a rebuild must not be
 * used after it.
 */
#include "ScannerDialogs.h"

#include "QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// The leading space belongs to the suffix because callers append it directly to the number, as in
// "300 ppp". A unit without a case gives an empty suffix, so the number stands alone.
QString UnitSuffix(TScanUnit unit)
{
    switch (unit) {
    case TScanUnit::Pixel:
        return QStringLiteral(" px");
    case TScanUnit::Bit:
        return QStringLiteral(" bits");
    case TScanUnit::Millimetre:
        return QStringLiteral(" mm");
    case TScanUnit::Dpi:
        return QStringLiteral(" ppp");
    case TScanUnit::Percent:
        return QStringLiteral(" %");
    case TScanUnit::Microsecond:
        return QStringLiteral(" µs");
    default:
        return QString();
    }
}

QString NumberText(double value, TScanOptionType type)
{
    if (type == TScanOptionType::Int)
        return QString::number(std::llround(value));
    // Whole values lose their decimals and others get two: 300.0 gives "300", 25.4 gives "25.40".
    // The tolerance keeps floating-point noise from turning 300 into "300.00".
    return QString::number(value, 'f', std::abs(value - std::round(value)) < 1e-9 ? 0 : 2);
}

} // namespace

// ---- source selection

TScanSourceDialog::TScanSourceDialog(const std::vector<TScanSource>& sources, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral(" Sélectionner une source"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(sources.empty() ? QStringLiteral("Aucun scanner n'a été trouvé.")
                                                 : QStringLiteral("Sources disponibles :")));
    FList = new QTreeWidget;
    FList->setObjectName(QStringLiteral("SourceList"));
    FList->setRootIsDecorated(false);
    FList->setHeaderLabels({QStringLiteral("Appareil"), QStringLiteral("Fabricant"), QStringLiteral("Modèle"),
                            QStringLiteral("Type")});
    // Rows follow the order of the sources, so a row number is also an index into the caller's
    // vector. Sorting the tree would break what SelectedIndex returns.
    for (const TScanSource& source : sources)
        FList->addTopLevelItem(new QTreeWidgetItem({Q(source.Name), Q(source.Vendor), Q(source.Model), Q(source.Type)}));
    FList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(FList);
    auto* buttons = new QDialogButtonBox;
    FSelect = buttons->addButton(QStringLiteral("&Sélectionner"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FList, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(FList, &QTreeWidget::currentItemChanged, this, [this] { FSelect->setEnabled(SelectedIndex() >= 0); });
    if (!sources.empty())
        FList->setCurrentItem(FList->topLevelItem(0));
    // With an empty list no current item changes and the signal above never fires, so the button
    // is disabled here.
    FSelect->setEnabled(SelectedIndex() >= 0);
    resize(520, 260);
}

// Gives -1 when no row is current, the same value the service returns for a cancelled dialog.
int TScanSourceDialog::SelectedIndex() const
{
    QTreeWidgetItem* item = FList->currentItem();
    return item ? FList->indexOfTopLevelItem(item) : -1;
}

// ---- options

TScanOptionsDialog::TScanOptionsDialog(const TScanSource& source, TScanDevice& device, QWidget* parent)
    : QDialog(parent), FDevice(device)
{
    setWindowTitle(QStringLiteral(" Options de numérisation"));
    auto* layout = new QVBoxLayout(this);
    // The label renders rich text, so a "<" in a device's name must be escaped or it would be read
    // as markup. Passing all three strings to one arg call also keeps a "%2" inside a name from
    // being replaced.
    auto* title = new QLabel(QStringLiteral("<b>%1 %2</b> (%3)")
                                 .arg(Q(source.Vendor).toHtmlEscaped(), Q(source.Model).toHtmlEscaped(),
                                      Q(source.Name).toHtmlEscaped()));
    layout->addWidget(title);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("OptionsArea"));
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);
    FSize = new QLabel;
    FSize->setObjectName(QStringLiteral("ScanSize"));
    layout->addWidget(FSize);
    auto* buttons = new QDialogButtonBox;
    FScan = buttons->addButton(QStringLiteral("&Numériser"), QDialogButtonBox::AcceptRole);
    FScan->setDefault(true);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Needs the scroll area and the size label in place: Rebuild finds the first by its object
    // name among the dialog's children and writes to the second.
    Rebuild();
    resize(460, 520);
}

QWidget* TScanOptionsDialog::Editor(const std::string& name) const
{
    for (const auto& [key, editor] : FEditors)
        if (key == name)
            return editor;
    return nullptr;
}

QString TScanOptionsDialog::SizeText() const
{
    return FSize->text();
}

// An accepted value rebuilds the form as well, since setting one option can alter others, their
// ranges or the image size.
void TScanOptionsDialog::Changed(bool accepted)
{
    (void)accepted; // a refused value shows again as the device keeps it
    Rebuild();
}

void TScanOptionsDialog::Rebuild()
{
    // Focus is remembered by option name, not by pointer, because each editor is about to be
    // replaced.
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("OptionsArea"));
    std::string focused;
    for (const auto& [key, editor] : FEditors)
        if (editor->hasFocus())
            focused = key;
    const int scrolled = scroll->verticalScrollBar()->value();
    // The old rows may be the sender of the change that got us here: they go once it has returned.
    if (QWidget* old = scroll->takeWidget()) {
        // takeWidget passes ownership to the caller, so the old panel has to be deleted here; its
        // editors go with it as children.
        old->hide();
        old->deleteLater();
    }
    // These pointers lead into the panel awaiting deletion, so they are dropped before new rows
    // are recorded.
    FEditors.clear();
    FRows = new QWidget;
    FForm = new QFormLayout(FRows);
    FShown = FDevice.Options();

    QString group;
    for (const TScanOption& option : FShown) {
        // A group only leaves its title behind; the next editable option turns it into a heading.
        // A group without editable options therefore shows no heading.
        if (option.Type == TScanOptionType::Group) {
            group = Q(option.Title);
            continue;
        }
        if (!option.Editable())
            continue;
        if (!group.isEmpty()) {
            auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(group.toHtmlEscaped()));
            FForm->addRow(heading);
            group.clear();
        }
        // Copied so that the handlers can capture it: they run long after the loop variable is
        // gone, and the option list is replaced at each rebuild.
        const int index = option.Index;
        QWidget* editor = nullptr;
        const QString label = Q(option.Title.empty() ? option.Name : option.Title);
        switch (option.Type) {
        case TScanOptionType::Bool: {
            auto* box = new QCheckBox;
            box->setChecked(option.Flag);
            connect(box, &QCheckBox::clicked, this, [this, index](bool on) { Changed(FDevice.SetFlag(index, on)); });
            editor = box;
            break;
        }
        case TScanOptionType::Int:
        case TScanOptionType::Fixed:
            if (option.Constraint == TScanConstraint::Numbers) {
                auto* box = new QComboBox;
                // The exact number travels as item data, because the text may be rounded: 25.456
                // is shown as "25.46" but sent as 25.456.
                for (double n : option.Numbers)
                    box->addItem(NumberText(n, option.Type) + UnitSuffix(option.Unit), n);
                const auto found = std::find_if(option.Numbers.begin(), option.Numbers.end(),
                                                [&](double n) { return std::abs(n - option.Number) < 1e-6; });
                // A current value missing from the list leaves the box without a selection instead
                // of suggesting a wrong one.
                box->setCurrentIndex(found == option.Numbers.end() ? -1 : int(found - option.Numbers.begin()));
                connect(box, &QComboBox::activated, this, [this, index, box](int i) {
                    Changed(FDevice.SetNumber(index, box->itemData(i).toDouble()));
                });
                editor = box;
            } else if (option.Type == TScanOptionType::Int) {
                auto* box = new QSpinBox;
                const bool ranged = option.Constraint == TScanConstraint::Range;
                const double lo = ranged ? option.Min : std::numeric_limits<int>::min();
                const double hi = ranged ? option.Max : std::numeric_limits<int>::max();
                // Limits are clamped while still double, since converting an out-of-range double
                // to int is undefined. A maximum of 4294967295 becomes 2147483647.
                box->setRange(int(std::max<double>(lo, std::numeric_limits<int>::min())),
                              int(std::min<double>(hi, std::numeric_limits<int>::max())));
                // A quantum below 1 would truncate to a step of 0 and leave the arrows without
                // effect, so 1 is used.
                box->setSingleStep(ranged && option.Quant >= 1 ? int(option.Quant) : 1);
                box->setSuffix(UnitSuffix(option.Unit));
                box->setValue(int(std::llround(option.Number)));
                // editingFinished also fires when the field merely loses focus; comparing with the
                // shown value avoids a needless device call and rebuild.
                connect(box, &QSpinBox::editingFinished, this, [this, index, box, shown = option.Number] {
                    if (box->value() != std::llround(shown))
                        Changed(FDevice.SetNumber(index, box->value()));
                });
                editor = box;
            } else {
                auto* box = new QDoubleSpinBox;
                const bool ranged = option.Constraint == TScanConstraint::Range;
                box->setDecimals(2);
                // Bounds are set even without a constraint, because the box would otherwise stop
                // at its default range of 0 to 99.99.
                box->setRange(ranged ? option.Min : -32768.0, ranged ? option.Max : 32767.0);
                box->setSingleStep(ranged && option.Quant > 0 ? option.Quant : 1.0);
                box->setSuffix(UnitSuffix(option.Unit));
                box->setValue(option.Number);
                // The reference is the box's own value, already rounded to two decimals. With
                // 215.872 the box holds 215.87; compared with the device's number, leaving the
                // field untouched would count as an edit.
                connect(box, &QDoubleSpinBox::editingFinished, this, [this, index, box, shown = box->value()] {
                    if (std::abs(box->value() - shown) > 1e-9)
                        Changed(FDevice.SetNumber(index, box->value()));
                });
                editor = box;
            }
            break;
        case TScanOptionType::String:
            if (option.Constraint == TScanConstraint::Strings) {
                auto* box = new QComboBox;
                for (const std::string& s : option.Strings)
                    box->addItem(Q(s));
                // findText gives -1 for a text outside the list, which leaves nothing selected.
                box->setCurrentIndex(box->findText(Q(option.Text)));
                connect(box, &QComboBox::activated, this, [this, index, box](int i) {
                    Changed(FDevice.SetText(index, box->itemText(i).toStdString()));
                });
                editor = box;
            } else {
                auto* edit = new QLineEdit(Q(option.Text));
                connect(edit, &QLineEdit::editingFinished, this, [this, index, edit, shown = option.Text] {
                    if (edit->text().toStdString() != shown)
                        Changed(FDevice.SetText(index, edit->text().toStdString()));
                });
                editor = edit;
            }
            break;
        case TScanOptionType::Button: {
            auto* button = new QPushButton(label);
            connect(button, &QPushButton::clicked, this, [this, index] { Changed(FDevice.Press(index)); });
            editor = button;
            break;
        }
        case TScanOptionType::Group:
            break;
        }
        if (!editor)
            continue;
        editor->setObjectName(Q(option.Name));
        editor->setToolTip(Q(option.Description));
        // A button carries its own caption, so its label column stays empty.
        if (option.Type == TScanOptionType::Button)
            FForm->addRow(QString(), editor);
        else
            FForm->addRow(label + QStringLiteral(" :"), editor);
        FEditors.emplace_back(option.Name, editor);
    }
    scroll->setWidget(FRows);
    scroll->verticalScrollBar()->setValue(scrolled);
    // The lookup finds nothing if the option has lost its row in the meantime, and focus is then
    // not restored.
    if (QWidget* editor = Editor(focused))
        editor->setFocus();

    const auto [width, height] = FDevice.AnnouncedSize();
    // A negative height means the device cannot tell it beforehand: 2480 and -1 show only the
    // width, 2480 and 3508 show both.
    FSize->setText(height >= 0 ? QStringLiteral("Image : %1 x %2 pixels").arg(width).arg(height)
                               : QStringLiteral("Image : %1 pixels de large, hauteur inconnue").arg(width));
}

// ---- the service

int TQtScannerDialogs::SelectSource(const std::vector<TScanSource>& sources)
{
    TScanSourceDialog dialog(sources, Owner.data());
    return dialog.exec() == QDialog::Accepted ? dialog.SelectedIndex() : -1;
}

bool TQtScannerDialogs::ScanOptions(const TScanSource& source, TScanDevice& device)
{
    TScanOptionsDialog dialog(source, device, Owner.data());
    // Cancelling only returns false; values already sent to the device while the dialog was open
    // are not put back.
    return dialog.exec() == QDialog::Accepted;
}
