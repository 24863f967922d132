#pragma once

#include "platform/Exceptions.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class TDatabase;

// What the station has done with a card, as the journal keeps it.
enum class TCardState {
  Waiting,     // to be printed (again): never sent, or its job was cancelled or aborted
  Submitting,  // a job is being made for it; its job id may not be known yet
  Submitted,   // its job is with the scheduler, the document whole
  Printed,     // the job completed; the printed report is due
  Reported,    // the service accepted the printed report
};

struct TCardEntry {
  QString AttachId;
  TCardState State = TCardState::Waiting;
  QString Printer;
  int JobId = 0;
  QString Mark;  // the mark its job carries, to find the job after a crash
  QString LastError;
  QDateTime ChangedAt;  // UTC
};

// The journal cannot be used. The message is the log line that says which
// file and what the operator does about it.
class EJournalError : public TException {
public:
  using TException::TException;
};

// The card journal: one row per card the station has touched, in an SQLite
// file beside the settings file, shared by the window and the station (one
// at a time). Every change is one transaction written with
// synchronous=FULL before the program acts on it, so that a crash or a
// kill at any point leaves a state from which the next start neither loses
// nor repeats a card. Raises EDatabaseError when a change cannot be written.
class TCardJournal {
public:
  static constexpr int SchemaVersion = 1;
  // "ZnTv" in the file header: tells our journal from any other database.
  static constexpr int ApplicationId = 0x5A6E5476;

  // Opens the journal, creating it (with pFileMode) when missing and
  // bringing an older one up to the current schema. Raises EJournalError
  // when it cannot be opened, is not a journal of ours, or was written by
  // a newer program.
  TCardJournal(const QString& pFileName, int pFileMode);
  ~TCardJournal();
  TCardJournal(const TCardJournal&) = delete;
  TCardJournal& operator=(const TCardJournal&) = delete;

  const QString& FileName() const { return FFileName; }

  std::optional<TCardEntry> Find(const QString& pAttachId);
  // The rows in the given states, oldest change first.
  std::vector<TCardEntry> InStates(std::initializer_list<TCardState> pStates);

  // A job is about to be made for the card: Submitting, with the printer and
  // the mark the job will carry, and no job id yet.
  void BeginSubmit(const QString& pAttachId, const QString& pPrinter, const QString& pMark);
  // The scheduler made the job (the card stays Submitting).
  void SetJob(const QString& pAttachId, int pJobId);
  // Moves the card on; the time of the step is kept. Waiting clears the job.
  void SetState(const QString& pAttachId, TCardState pState, const QString& pError = QString());

  // Removes the rows of reported and waiting cards that have not changed
  // since pBefore; the number removed.
  int Prune(const QDateTime& pBefore);

  static QString StateName(TCardState pState);

private:
  QString FFileName;
  std::unique_ptr<TDatabase> FDb;
};
