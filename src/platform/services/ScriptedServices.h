// Test doubles of the modal services: they answer from a script and record what was asked.
//
// Install them with TServiceScope, which puts the previous services back when it ends.
#pragma once

#include "ClipboardService.h"
#include "DialogService.h"
#include "MessageService.h"
#include "ScannerService.h"

#include <deque>
#include <string>
#include <vector>

class TScriptedMessageService : public TMessageService {
public:
    struct TCall {
        std::string Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        std::string Caption;
    };

    // Answers given in turn; when none is left, the dialog answers DefaultAnswer.
    std::deque<TModalResult> Answers;
    TModalResult DefaultAnswer = mrNo;
    std::vector<TCall> Calls;
    std::vector<std::string> Messages; // ShowMessage texts
    int Beeps = 0;

    TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                            const std::string& caption = "") override;
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void Beep() override { ++Beeps; }
};

class TScriptedDialogService : public TDialogService {
public:
    // Answers of the open and save dialogs, in turn; when none is left, the dialog is cancelled.
    std::deque<TFileDialogResult> FileAnswers;
    // Answers of the folder browser: the chosen path, or an empty text for a cancel.
    std::deque<std::string> FolderAnswers;
    bool PrintAnswer = false;
    bool PrinterSetupAnswer = false;

    std::vector<TFileDialogOptions> OpenCalls;
    std::vector<TFileDialogOptions> SaveCalls;
    struct TFolderCall {
        std::string Title;
        TRect Owner;
    };
    std::vector<TFolderCall> FolderCalls;
    int PrintCalls = 0;
    int PrinterSetupCalls = 0;
    // Titles of the previews opened; each one draws its pages unless PreviewPaints is off.
    std::vector<std::string> PreviewCalls;
    bool PreviewPaints = true;

    TFileDialogResult OpenFile(const TFileDialogOptions& options) override;
    TFileDialogResult SaveFile(const TFileDialogOptions& options) override;
    bool BrowseForFolder(const std::string& title, const TRect& owner, std::string& path) override;
    bool PrintDialog() override;
    bool PrinterSetupDialog() override;
    void PrintPreview(const std::string& title, const std::function<void()>& paint) override;

private:
    TFileDialogResult NextFileAnswer();
};

// Installs the scripted services (and a fresh memory clipboard) for its lifetime.
class TServiceScope {
public:
    TServiceScope();
    ~TServiceScope();
    TServiceScope(const TServiceScope&) = delete;
    TServiceScope& operator=(const TServiceScope&) = delete;

    TScriptedMessageService Messages;
    TScriptedDialogService Dialogs;
    TMemoryClipboard Clipboard;
    TScriptedScannerDialogs Scanner;

private:
    TMessageService* FOldMessages;
    TDialogService* FOldDialogs;
    TClipboardService* FOldClipboard;
    TScannerDialogService* FOldScanner;
};
