#pragma once

#include "data/DataTypes.h"
#include "platform/Exceptions.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TDatabase;

// What the station has done with a card, as the journal keeps it.
enum class TCardState {
  Waiting,     // to be printed (again): it never came out (no job, or a job that never ran)
  Submitting,  // a job is being made for it; its job id may not be known yet
  Submitted,   // its job is with the scheduler, the document whole
  Printed,     // the job completed (or the operator says it came out); the printed report is due
  Reported,    // the service accepted the printed report
  Uncertain,   // its document reached the scheduler, whose end nobody can tell: the operator decides
  Closed,      // the service refused its report and no longer lists it
};

// What the operator decided for an uncertain card, until a cycle takes it.
enum class TCardDecision { None, Printed, Reprint };

struct TCardEntry {
  QString AttachId;
  TCardState State = TCardState::Waiting;
  QString Printer;
  int JobId = 0;
  QString Mark;     // the mark its job carries, to find the job after a crash
  QString JobName;  // the job's name, as the scheduler's events give it
  // The last the scheduler said of the job: its IPP state (0: nothing yet),
  // reasons, and whether it has been processing.
  int JobState = 0;
  QString JobReasons;
  bool JobStarted = false;
  TCardDecision Decision = TCardDecision::None;
  bool OverdueLogged = false;
  QString LastError;
  QDateTime ChangedAt;  // UTC, also the others
  QDateTime SentAt;     // when its last job was begun
  QDateTime PrintedAt;
  QDateTime ListedAt;  // when the service last listed it
  // When the service first listed it: set once, never moved.
  QDateTime FirstListedAt;
  // The holder's login name, where the poll told whose card it is; empty
  // where it did not.
  QString UserName;
};

// What one event of the scheduler says of a job.
struct TJobNote {
  int JobId = 0;
  QString JobName;
  int State = 0;
  QString Reasons;
  bool Started = false;
  bool Created = false;  // the event of the job's creation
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
  static constexpr int SchemaVersion = 3;
  // "ZnTv" in the file header: tells our journal from any other database.
  static constexpr int ApplicationId = 0x5A6E5476;

  // Opens the journal, creating it (with pFileMode) when missing and
  // bringing an older one up to the current schema. Raises EJournalError
  // when it cannot be opened, is not a journal of ours, or was written by
  // a newer program.
  TCardJournal(const QString& pFileName, int pFileMode);
  // Opens an existing journal to read it beside the program that writes it
  // (ZentavoStation --status): nothing in the folder is created or
  // changed. Raises EJournalError as the constructor does, also for a
  // journal of another schema, which only the program brings up to date.
  static std::unique_ptr<TCardJournal> OpenReadOnly(const QString& pFileName);
  ~TCardJournal();
  TCardJournal(const TCardJournal&) = delete;
  TCardJournal& operator=(const TCardJournal&) = delete;

  const QString& FileName() const { return FFileName; }

  std::optional<TCardEntry> Find(const QString& pAttachId);
  // The rows in the given states, oldest change first.
  std::vector<TCardEntry> InStates(std::initializer_list<TCardState> pStates);

  // The cards not done with (all but reported and closed), oldest change first.
  std::vector<TCardEntry> OpenCards();

  // A job is about to be made for the card: Submitting, with the printer,
  // the mark and the name the job will carry, and no job id yet.
  void BeginSubmit(const QString& pAttachId, const QString& pPrinter, const QString& pMark,
                   const QString& pJobName = QString());
  // The scheduler made the job (the card stays Submitting).
  void SetJob(const QString& pAttachId, int pJobId);
  // Moves the card on; the time of the step is kept. Waiting clears the job.
  void SetState(const QString& pAttachId, TCardState pState, const QString& pError = QString());
  // What the scheduler said of the card's job, when it asked the job itself.
  void NoteJob(const QString& pAttachId, const TJobNote& pNote);
  // The operator's decision for an uncertain card; false when the card is
  // not uncertain.
  bool Decide(const QString& pAttachId, TCardDecision pDecision);
  void SetOverdueLogged(const QString& pAttachId);
  // The service listed these cards now (those the journal knows).
  void MarkListed(const QStringList& pAttachIds);
  // The poll listed these cards: those the journal does not know yet are
  // recorded waiting, first listed now. pUserName, when not empty, is the
  // holder of them all; a holder once recorded is kept.
  void NoteListed(const QStringList& pAttachIds, const QString& pUserName);

  // The local days on which cards changed, newest first.
  std::vector<QDate> Days();
  // The cards whose last change fell on the local day pDay, newest change
  // first (by id among changes of one moment): at most pLimit of them (0:
  // all), and with pAfter those that come after it in that order.
  std::vector<TCardEntry> DayCards(const QDate& pDay, int pLimit = 0, const TCardEntry* pAfter = nullptr);
  // The latest change of any card; invalid when there is none.
  QDateTime LastChange();
  // The cards changed at pSince or later, oldest change first.
  std::vector<TCardEntry> ChangedSince(const QDateTime& pSince);

  // The scheduler's job events: applied to the cards whose job they name
  // (by its id and name) and that were sent since pTrustedSince, together
  // with the number of the next event to ask for, in one step.
  void ApplyJobEvents(const std::vector<TJobNote>& pNotes, const QDateTime& pTrustedSince, int pNextSequence);

  // Small named values of the program's own (the event subscription).
  QString Meta(const QString& pKey);
  void SetMeta(const QString& pKey, const QString& pValue);

  // The last monitoring cycle's end, left by the program that ran it for a
  // reader beside it; one transaction. Nothing when no cycle was recorded.
  void SetLastCycle(const TCycleOutcome& pCycle);
  std::optional<TCycleOutcome> LastCycle();

  // How many cards are in each state that changed since pSince (the
  // states with none are left out).
  std::map<TCardState, int> CountChangedSince(const QDateTime& pSince);

  // Removes the rows of reported, closed and waiting cards that neither
  // changed nor were listed since pBefore; the number removed.
  int Prune(const QDateTime& pBefore);

  static QString StateName(TCardState pState);
  // The state as the operator reads it.
  static QString StateWords(TCardState pState);
  // The last thing known of the card's job, in words: its number, its
  // queue, what the scheduler last said, the last error.
  static QString JobWords(const TCardEntry& pEntry);

private:
  TCardJournal(const QString& pFileName, std::unique_ptr<TDatabase> pDb);
  QString FFileName;
  std::unique_ptr<TDatabase> FDb;
};
