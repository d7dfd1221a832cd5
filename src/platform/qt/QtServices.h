// The desktop's versions of the modal services: Qt message boxes and file dialogs, the printer dialogs,
// the system clipboard and the scanner's dialogs.
#pragma once

#include <QPointer>
#include <QWidget>

class QPrinter;

// Installs the Qt services, and the GSettings wallpaper, as the program's services. Message boxes are
// centred on owner; the file dialogs belong to it. Call once the owner exists; the services live until
// the program ends.
void InstallQtServices(QWidget* owner);

// The printer the print commands and the printer dialogs share.
QPrinter& SharedPrinter();

// The caption a message dialog of this kind shows when none is given ("Confirmation", ...).
QString MessageKindCaption(int type);
