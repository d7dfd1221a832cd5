// The scanner's dialogs on the desktop: the source selection and the options of the opened source, both
// built by the program from what the device reports.
#pragma once

#include "platform/services/ScannerService.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QFormLayout;
class QWidget;

// The devices found, with their vendor, model and type; "Sélectionner" takes the highlighted one.
class TScanSourceDialog : public QDialog {
    Q_OBJECT
public:
    TScanSourceDialog(const std::vector<TScanSource>& sources, QWidget* parent = nullptr);
    // The highlighted device, or -1.
    int SelectedIndex() const;
    QTreeWidget* List() const { return FList; }
    QPushButton* SelectButton() const { return FSelect; }

private:
    QTreeWidget* FList = nullptr;
    QPushButton* FSelect = nullptr;
};

// One row per option the user may change, under the device's groups; every change goes to the device at
// once, and the rows follow what it then reports (a mode may bring other options). "Numériser" accepts.
class TScanOptionsDialog : public QDialog {
    Q_OBJECT
public:
    TScanOptionsDialog(const TScanSource& source, TScanDevice& device, QWidget* parent = nullptr);
    // The editor of an option by its name (a QCheckBox, QSpinBox, QDoubleSpinBox, QComboBox, QLineEdit or
    // QPushButton), or nullptr when it is not shown.
    QWidget* Editor(const std::string& name) const;
    // "Image : W x H pixels" for the current options.
    QString SizeText() const;
    QPushButton* ScanButton() const { return FScan; }

private:
    void Rebuild();
    void Changed(bool accepted);

    TScanDevice& FDevice;
    QWidget* FRows = nullptr;
    QFormLayout* FForm = nullptr;
    QLabel* FSize = nullptr;
    QPushButton* FScan = nullptr;
    std::vector<std::pair<std::string, QWidget*>> FEditors;
    std::vector<TScanOption> FShown;
    bool FRebuildPending = false;
};

// The service the viewer installs; the dialogs open over owner.
class TQtScannerDialogs : public TScannerDialogService {
public:
    QPointer<QWidget> Owner;
    int SelectSource(const std::vector<TScanSource>& sources) override;
    bool ScanOptions(const TScanSource& source, TScanDevice& device) override;
};
