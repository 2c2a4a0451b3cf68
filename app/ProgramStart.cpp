#include "ProgramStart.h"

#include "Application.h"
#include "Texts.h"
#include "Vellum_Unit1.h"

#include <stdexcept>

int RunVellum(TApplication& app, const TFormFactory& factory) {
    app.SetTitle(QString::fromUtf8(Texts::ApplicationTitle.data(),
                                   qsizetype(Texts::ApplicationTitle.size())));
    std::unique_ptr<TForm1> form;
    try {
        form = factory ? factory() : std::make_unique<TForm1>();
    } catch (const std::exception& e) {
        return ShowApplicationError(e);
    } catch (...) {
        return ShowApplicationError(std::runtime_error("Unbekannter Fehler"));
    }
    form->show();
    const int code = app.exec();
    form.reset();
    return code;
}
