// The application object and the general error report.
#pragma once

#include <QApplication>

#include <string>

// The application's title: the task bar's and every error box's.
inline constexpr const char* kApplicationTitle = " PIXALTO 3.2";

// The general error report: a box titled with the application title, an error icon, text and OK.
void ShowGeneralError(const std::string& text);

// Runs a command so that nothing it raises escapes: what escapes ends the command and is reported.
template <class F>
void RunCommand(F&& command) noexcept
{
    try {
        command();
    } catch (const std::exception& e) {
        ShowGeneralError(e.what());
    } catch (...) {
        ShowGeneralError("Erreur inconnue");
    }
}

// Sets the application title and keeps window captions free of an added program name.
void SetApplicationTitle();

// Qt's own dialogs keep their folder history and layout in a settings file of the user's, read when one
// opens and written when it closes. The program keeps nothing between runs: those settings go nowhere.
void KeepNoSettings();

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    // The last guard: an exception from any event handler is reported here instead of crossing the loop.
    bool notify(QObject* receiver, QEvent* event) override;
};
