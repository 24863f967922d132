#pragma once

#include "data/CardJournal.h"

#include <QString>

#include <iosfwd>

// The operator's commands on the card journal of the station's folder,
// for a running station as well as a stopped one: neither takes the
// folder's lock. A decision is recorded in the journal; the station takes
// it (and logs it) at its next cycle.
namespace cardcommands {

// Exit codes of the commands.
constexpr int ExitOk = 0;
constexpr int ExitRefused = 1;     // the card is not one waiting for a decision
constexpr int ExitNoJournal = 78;  // the journal cannot be read

// The journal's open cards: identifier, state, since when, job, last error,
// one line each (tab-separated, a header first).
int ListCards(const QString& pJournalFile, std::ostream& pOut, std::ostream& pErr);
// Records the operator's decision for an uncertain card.
int Decide(const QString& pJournalFile, const QString& pAttachId, TCardDecision pDecision, std::ostream& pOut,
           std::ostream& pErr);

}  // namespace cardcommands
