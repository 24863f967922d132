#pragma once

#include <QString>

class QWidget;

// The printer setup dialog (TPrinterChoiceDialog; tests put their own in
// its place). OK gives the name of the printer picked in it and, when the installed-printer list holds that name, makes
// it the platform's current printer with the paper, orientation, source,
// resolution and other options set in it; Cancel changes nothing.
class TPrinterSetupDialog {
public:
  virtual ~TPrinterSetupDialog() = default;
  virtual bool Execute(QWidget* pOwner) = 0;
  // The printer picked at the last OK, as the dialog names it.
  const QString& PickedName() const { return FPickedName; }

protected:
  QString FPickedName;
};
