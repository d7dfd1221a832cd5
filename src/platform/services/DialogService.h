// The modal file, folder and printer dialogs, as the program's commands ask for them.
//
// The viewer installs the Qt implementation; tests install scripted answers; the default cancels every
// dialog at once, as a program without a desktop would.
#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <functional>
#include <string>
#include <vector>

// One entry of a file dialog's type list: the text shown and its patterns ("*.bmp;*.emf").
struct TFileFilter {
    std::string Description;
    std::string Patterns;
    bool operator==(const TFileFilter&) const = default;
};

struct TFileDialogOptions {
    std::string Title;
    std::string InitialDir;
    // Appended (with a dot) to a typed name that has no extension; without its dot ("bmp").
    std::string DefaultExt;
    std::vector<TFileFilter> Filter;
    // The entry selected when the dialog opens, counted from 1.
    int FilterIndex = 1;
    std::string FileName;
    // Where the dialog's top-left corner goes on the screen when it opens (its size is kept).
    bool HasPosition = false;
    TPoint Position;
    // Shows a preview of the selected picture beside the list.
    bool Preview = false;
};

struct TFileDialogResult {
    bool Accepted = false;
    std::string FileName;
    int FilterIndex = 1; // the entry chosen, counted from 1
};

class TDialogService {
public:
    virtual ~TDialogService() = default;
    virtual TFileDialogResult OpenFile(const TFileDialogOptions& options) = 0;
    virtual TFileDialogResult SaveFile(const TFileDialogOptions& options) = 0;
    // The folder browser, centred on owner (screen coordinates). Returns false when cancelled.
    virtual bool BrowseForFolder(const std::string& title, const TRect& owner, std::string& path) = 0;
    // The print dialog and the printer set-up dialog; true when the user confirmed.
    virtual bool PrintDialog() = 0;
    virtual bool PrinterSetupDialog() = 0;
    // The print preview window, titled title; paint draws every page on the current printer, which the
    // preview shows (and prints, when the user asks it to).
    virtual void PrintPreview(const std::string& title, const std::function<void()>& paint) = 0;
};

// The service in use. Never null: the default cancels every dialog.
TDialogService& DialogService();
// Installs a service (nullptr puts the default back); the caller keeps ownership.
void SetDialogService(TDialogService* service);
