#include "ProgramStart.h"

#include "Application.h"
#include "EndSignals.h"
#include "Texts.h"
#include "UiText.h"
#include "Vellum_Unit1.h"

#include <QTimer>

#include <stdexcept>

int RunVellum(TApplication& app, const TFormFactory& factory,
              const std::vector<std::string>& folders) {
    app.SetTitle(Text(Texts::ApplicationTitle));
    // From here on a logout or a kill closes the window as its close box
    // does, so that the settings are written and a log is closed complete.
    TEndSignals endSignals;
    std::unique_ptr<TForm1> form;
    // Whoever answered boxes has gone once a signal came; from then on no
    // box waits for a click, also one that is up while the window is being
    // built or destroyed. (Given back at the end for a caller that goes on.)
    bool signalled = false;
    struct TAnswering {
        TApplication& App;
        ~TAnswering() { App.SetNobodyAnswers(false); }
    } answering{app};
    endSignals.OnSignal([&] {
        signalled = true;
        app.SetNobodyAnswers(true);
        // form is empty while it is being built, and while it is being
        // destroyed (it is closed already then).
        if (form) form->CloseForSignal();
    });
    try {
        form = factory ? factory() : std::make_unique<TForm1>();
    } catch (const std::exception& e) {
        return ShowApplicationError(e);
    } catch (...) {
        return ShowApplicationError(std::runtime_error(std::string(Texts::UnknownError)));
    }
    if (signalled) {
        // Ended while it was being built: never shown, its settings written.
        form.reset();
        return 0;
    }
    form->show();
    // Picked from inside the loop: a box about a folder that is not there
    // waits there, and a window closed meanwhile still ends the loop.
    if (!folders.empty())
        QTimer::singleShot(0, form.get(), [&form, &folders] { form->PickFolders(folders); });
    const int code = app.exec();
    form.reset();
    return code;
}
