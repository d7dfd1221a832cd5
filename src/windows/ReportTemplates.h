// The three report templates, created hidden at start like the other windows. They carry no bands
// yet: the print commands fill them in.
#pragma once

#include <QWidget>

class TReportTemplate : public QWidget {
    Q_OBJECT
public:
    explicit TReportTemplate(const QString& name, QWidget* parent = nullptr);
};

// The list of files.
class TQuickReportListe : public TReportTemplate {
    Q_OBJECT
public:
    explicit TQuickReportListe(QWidget* parent = nullptr) : TReportTemplate(QStringLiteral("QuickReportListe"), parent) {}
};

// The thumbnails, four to a row.
class TQuickReportMosaic : public TReportTemplate {
    Q_OBJECT
public:
    explicit TQuickReportMosaic(QWidget* parent = nullptr) : TReportTemplate(QStringLiteral("QuickReportMosaic"), parent) {}
};

// One picture on a page.
class TQuickReportImage : public TReportTemplate {
    Q_OBJECT
public:
    explicit TQuickReportImage(QWidget* parent = nullptr) : TReportTemplate(QStringLiteral("QuickReportImage"), parent) {}
};
