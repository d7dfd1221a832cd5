/*
 * Plays the user's part with prepared answers and keeps a record of the calls. Each dialog call is
 * recorded first, then answered from the front of a queue or from a fixed setting; an empty queue
 * gives the default answer or a cancel. TServiceScope puts its own services in place for its
 * lifetime.
 */
#include "ScriptedServices.h"

TModalResult TScriptedMessageService::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                                 const std::string& caption)
{
    Calls.push_back({text, type, buttons, caption});
    if (Answers.empty())
        return DefaultAnswer;
    TModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
}

TFileDialogResult TScriptedDialogService::NextFileAnswer()
{
    if (FileAnswers.empty())
        return {};
    TFileDialogResult answer = FileAnswers.front();
    FileAnswers.pop_front();
    return answer;
}

TFileDialogResult TScriptedDialogService::OpenFile(const TFileDialogOptions& options)
{
    OpenCalls.push_back(options);
    return NextFileAnswer();
}

TFileDialogResult TScriptedDialogService::SaveFile(const TFileDialogOptions& options)
{
    SaveCalls.push_back(options);
    return NextFileAnswer();
}

bool TScriptedDialogService::BrowseForFolder(const std::string& title, const TRect& owner, std::string& path)
{
    FolderCalls.push_back({title, owner});
    path.clear();
    if (FolderAnswers.empty())
        return false;
    path = FolderAnswers.front();
    FolderAnswers.pop_front();
    // An empty string in the queue stands for a cancel and still uses up its turn.
    return !path.empty();
}

bool TScriptedDialogService::PrintDialog()
{
    ++PrintCalls;
    return PrintAnswer;
}

bool TScriptedDialogService::PrinterSetupDialog()
{
    ++PrinterSetupCalls;
    return PrinterSetupAnswer;
}

void TScriptedDialogService::PrintPreview(const std::string& title, const std::function<void()>& paint)
{
    PreviewCalls.push_back(title);
    // An empty paint is skipped because calling an empty std::function throws.
    if (PreviewPaints && paint)
        paint();
}

// The initialisers read the current services before the body replaces them. Only pointers are
// kept, so those services must outlive the scope.
TServiceScope::TServiceScope()
    : FOldMessages(&MessageService()), FOldDialogs(&DialogService()), FOldClipboard(&ClipboardService()),
      FOldScanner(&ScannerDialogService())
{
    SetMessageService(&Messages);
    SetDialogService(&Dialogs);
    SetClipboardService(&Clipboard);
    SetScannerDialogService(&Scanner);
}

// Nested scopes must end innermost first; otherwise the inner one would reinstall services of an
// outer scope already destroyed.
TServiceScope::~TServiceScope()
{
    SetMessageService(FOldMessages);
    SetDialogService(FOldDialogs);
    SetClipboardService(FOldClipboard);
    SetScannerDialogService(FOldScanner);
}
