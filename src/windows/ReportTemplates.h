// The three report templates, created hidden at start like the other windows. Each holds the bands of
// its pages (the printing library's layout) and prints or previews them.
#pragma once

#include "printing/ImpressionImage.h"
#include "printing/ImpressionListe.h"
#include "printing/ImpressionMosaic.h"

#include <QWidget>

class TReportTemplate : public QWidget {
    Q_OBJECT
public:
    explicit TReportTemplate(const QString& name, QWidget* parent = nullptr);

    virtual TQuickRep& Report() = 0;
    // Prints on the current printer, without a dialog.
    void Print();
    // Opens the preview window, from which the user can also print.
    void Preview();

protected:
    // The template's own window, never shown by the program: its bands at design size.
    void paintEvent(QPaintEvent* event) override;
};

// The list of files.
class TQuickReportListe : public TReportTemplate, public TQuickReportListeCore {
    Q_OBJECT
public:
    explicit TQuickReportListe(QWidget* parent = nullptr);
    TQuickRep& Report() override { return *this; }
};

// The thumbnails, four to a row.
class TQuickReportMosaic : public TReportTemplate, public TQuickReportMosaicCore {
    Q_OBJECT
public:
    explicit TQuickReportMosaic(QWidget* parent = nullptr);
    TQuickRep& Report() override { return *this; }
};

// One picture on a page.
class TQuickReportImage : public TReportTemplate, public TQuickReportImageCore {
    Q_OBJECT
public:
    explicit TQuickReportImage(QWidget* parent = nullptr);
    TQuickRep& Report() override { return *this; }
};
