// The system information window: names, system, folders, screen, the disk of the home folder with two
// gauges, the processor and the memory, read from Linux (platform/services/SystemInfo.h).
#pragma once

#include "AuxiliaryForm.h"

#include <QTimer>

#include <string>

class QLabel;
class TGauge;
struct TDiskSpace;
struct TMemoryStatus;

class TConfigureForm : public TAuxiliaryForm {
    Q_OBJECT
public:
    explicit TConfigureForm(QWidget* parent = nullptr);

    // The value fields, by their designer names.
    QLabel* Panel2 = nullptr;       // user
    QLabel* Panel3 = nullptr;       // computer
    QLabel* Panel4 = nullptr;       // platform
    QLabel* Panel10 = nullptr;      // version
    QLabel* Panel9 = nullptr;       // installation folder
    QLabel* Panel11 = nullptr;      // system folder
    QLabel* LabelBorder1 = nullptr; // screen width
    QLabel* LabelBorder2 = nullptr; // screen height
    QLabel* Panel5 = nullptr;       // colour depth
    QLabel* Panel13 = nullptr;      // free space
    QLabel* Panel12 = nullptr;      // total space
    QLabel* LabelBorder3 = nullptr; // processor
    QLabel* Panel16 = nullptr;      // speed
    QLabel* LabelBorder4 = nullptr; // MMX
    QLabel* Panel14 = nullptr;      // virtual memory
    QLabel* Panel6 = nullptr;       // physical memory
    QLabel* Panel7 = nullptr;       // available memory
    QLabel* Panel8 = nullptr;       // memory load
    TGauge* Gauge1 = nullptr;       // used part of the disk
    TGauge* Gauge2 = nullptr;       // free part
    QTimer* Timer1 = nullptr;

    // The folder whose volume the disk rows describe: the home folder when the window was created.
    const std::string& DiskFolder() const { return FDiskFolder; }
    // How long the speed measurement counts (500 ms).
    int SpeedMilliseconds = 500;

    // Fills every field but the memory ones; runs each time the window becomes active.
    void FormActivate();
    // Fills the four memory fields; runs every second from creation.
    void Timer1Timer();
    void Image1Click();

    // The field texts of these figures, with the user's separators.
    static QString DiskText(const TDiskSpace& disk, bool free);
    static QString SpeedText(bool measured, double mhz);
    static void MemoryTexts(const TMemoryStatus& memory, QString& virtualText, QString& physical,
                            QString& available, QString& load);
    void ShowDisk(const TDiskSpace& disk);

protected:
    bool event(QEvent* event) override;

private:
    std::string FDiskFolder;
};
