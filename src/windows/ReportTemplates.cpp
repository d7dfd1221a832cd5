#include "ReportTemplates.h"

TReportTemplate::TReportTemplate(const QString& name, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(name);
    // A template is never shown as a window: it only holds the layout of its pages.
    setAttribute(Qt::WA_DontShowOnScreen);
}
