#pragma once

#include "data/CardJournal.h"

#include <QDialog>

#include <vector>

class QPushButton;
class TdtmData;
class QTableWidget;

// The cards whose end the print scheduler could not tell, and the
// operator's word on each: "Kinyomtatva" (it came out: its report goes) or
// "Újranyomtatás" (it did not: it is printed again when the service lists
// it). A decision is written to the card journal at once. Outside a cycle
// it is taken at once as well; during a cycle the card's road may be in the
// middle of its steps, so the next cycle takes it at its start. A decided
// card leaves the list, and the dialog closes itself once none is left.
//
// It is window-modal but does not block (open(), not exec()): cycles go on
// behind it, and a click that reaches it from inside a cycle's wait must
// not hold that cycle up.
class TfrmDecisions : public QDialog {
  Q_OBJECT

public:
  explicit TfrmDecisions(TdtmData& pData, QWidget* pParent = nullptr);

  // The uncertain cards without a recorded decision, oldest change first:
  // those the operator still has to decide. None while the journal is not
  // open; a journal that cannot be read gives none too (the next cycle says
  // why). Never raises.
  static std::vector<TCardEntry> WaitingCards(TdtmData& pData);

  // The operator's decision for the card: written to the journal at once;
  // taken at once outside a cycle, by the next cycle during one. False when
  // the card no longer waits (decided and taken meanwhile) or there is no
  // journal. Raises what the journal raises.
  static bool DecideCard(TdtmData& pData, const QString& pAttachId, TCardDecision pDecision);

  // Lists the waiting cards again, the selected one kept; closes the dialog
  // when none is left.
  void Reload();
  // The identifier of the selected card; empty when none is.
  QString SelectedId() const;
  // The cards listed.
  int CardCount() const;

  // The list's columns.
  enum TColumn { ColumnId, ColumnTime, ColumnPrinter, ColumnJob, ColumnCount };

  QTableWidget* grdCards;
  QPushButton* btnKinyomtatva;
  QPushButton* btnUjranyomtatas;
  QPushButton* btnBezaras;

Q_SIGNALS:
  // The journal's waiting cards may have changed: after every decision
  // button, whether or not the card still waited.
  void CardsChanged();

private:
  void btnKinyomtatvaClick();
  void btnUjranyomtatasClick();
  void grdCardsSelectionChanged();
  void Decide(TCardDecision pDecision);

  TdtmData& FData;
};
