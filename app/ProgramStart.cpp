#include "ProgramStart.h"

#include "Application.h"
#include "EndSignals.h"
#include "Texts.h"
#include "Vellum_Unit1.h"

#include <stdexcept>

int RunVellum(TApplication& app, const TFormFactory& factory) {
    app.SetTitle(QString::fromUtf8(Texts::ApplicationTitle.data(),
                                   qsizetype(Texts::ApplicationTitle.size())));
    // From here on a logout or a kill closes the window as its close box
    // does, so that the settings are written and a log is closed complete.
    TEndSignals endSignals;
    std::unique_ptr<TForm1> form;
    try {
        form = factory ? factory() : std::make_unique<TForm1>();
    } catch (const std::exception& e) {
        return ShowApplicationError(e);
    } catch (...) {
        return ShowApplicationError(std::runtime_error(std::string(Texts::UnknownError)));
    }
    // Not while the window is being destroyed: it is closed already then.
    endSignals.OnSignal([&form] {
        if (form) form->CloseForSignal();
    });
    form->show();
    const int code = app.exec();
    form.reset();
    return code;
}
