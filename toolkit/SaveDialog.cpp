/*
 * Runs a Qt save dialog that is built fresh for each Execute and filled from the stored name,
 * filters and default extension, then copies the accepted file and filter back so the next run
 * proposes them.
 */
#include "SaveDialog.h"

#include <QFile>
#include <QFileDialog>

TSaveDialog::TSaveDialog(QWidget* owner) : Owner(owner) {}

TSaveDialog::~TSaveDialog() { delete Dialog; }

void TSaveDialog::SetFilters(const QStringList& filters) {
    FFilters = filters;
    // An empty list gives an empty filter, which Execute then leaves unselected.
    FFilter = filters.value(0);
}

bool TSaveDialog::Execute() {
    // Made anew each time: a dialog kept hidden between runs would also keep
    // a stale directory listing.
    delete Dialog;
    Dialog = new QFileDialog(Owner);
    Dialog->setObjectName(QStringLiteral("SaveDialog1"));
    Dialog->setAcceptMode(QFileDialog::AcceptSave);
    Dialog->setFileMode(QFileDialog::AnyFile);
    Dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    Dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    Dialog->setSizeGripEnabled(true);
    Dialog->setDefaultSuffix(FDefaultExt);
    Dialog->setNameFilters(FFilters);
    if (!FFilter.isEmpty()) Dialog->selectNameFilter(FFilter);
    Dialog->selectFile(FFileName);

    const bool accepted = Dialog->exec() == QDialog::Accepted;
    // Dialog is a QPointer, so it is null here if the dialog was destroyed during exec, for
    // example together with its owner.
    if (Dialog && accepted) {
        FFileName = Dialog->selectedFiles().value(0);
        FFilter = Dialog->selectedNameFilter();
    }
    delete Dialog;
    // An accepted run that returns no selected file still counts as cancelled.
    return accepted && !FFileName.isEmpty();
}

std::string TSaveDialog::FileName() const { return QFile::encodeName(FFileName).toStdString(); }
