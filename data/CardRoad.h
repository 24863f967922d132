#pragma once

#include "data/CardJournal.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class TActivityLog;
class TCardPrinting;
class TdtmData;
class TJobEvents;
class TServiceSession;
struct TJobStatus;
struct TPrinterStatus;

// What happened to a card, as its road takes it.
enum class TCardEvent {
  Submit,        // the card goes to the printer: a job is about to be made
  Sent,          // the scheduler holds the job with the document whole
  NeverPrinted,  // proof that it never came out: no job, the document never
                 // reached the scheduler, the job was cancelled or aborted
                 // before it ran, or the device refused it
  Completed,     // the job completed
  Unknowable,    // the document reached the scheduler, whose end it can no longer tell
  Accepted,      // the service accepted the printed report
  RefusedGone,   // the service refused the report and no longer lists the card
  DecidedPrinted,
  DecidedReprint,
};

// The road of one card from the poll to the report: every state a card
// can be in, the events that move it, the step written to the card
// journal before anything is done, and what is done then. The printer is
// at-most-once: a card is printed again only on proof that it never came
// out; one whose end cannot be told waits for the operator. A printed card's
// report is sent at every cycle until the service takes it.
//
//   state       event           journal step  then
//   (none)      listed          Waiting       (Listed: when the service first listed it, and whose it is)
//   (none),     Submit          Submitting    the job is made (with the card's mark), the document sent
//     Waiting
//   Submitting  Sent            Submitted     the job is followed to its end
//   Submitting, NeverPrinted    Waiting       "nem készült el" once a job ran; printed again when listed
//     Submitted
//   Submitting, Completed       Printed       "ki lett nyomtatva"; the report goes
//     Submitted
//   Submitting, Unknowable      Uncertain     "sorsa nem állapítható meg ...: döntésre vár"
//     Submitted
//   Printed     Accepted        Reported      "nyomtatottként megjelölve"
//   Printed     RefusedGone     Closed        the card is closed with a line saying so
//   Uncertain   DecidedPrinted  Printed       the decision is logged; the report goes at the cycle
//   Uncertain   DecidedReprint  Waiting       the decision is logged; printed again when listed
//
// A failed report leaves the card Printed. The data module's operations
// (the poll, the download, printing, the report) do the outside work; the
// road decides and records.
class TCardRoad {
public:
  explicit TCardRoad(TdtmData& pData);
  ~TCardRoad();
  TCardRoad(const TCardRoad&) = delete;
  TCardRoad& operator=(const TCardRoad&) = delete;

  // --- one cycle, in this order ---
  // Before the poll: the scheduler's events, the operator's decisions, and
  // every card whose job is in flight looked at.
  void BeginCycle(int pJobTimeout);
  // The poll listed these cards: the new ones are recorded waiting, with
  // their holder where the poll tells it (pUserName; empty when it does
  // not).
  void Listed(const QStringList& pListed, const QString& pUserName);
  // One card the poll lists, through download, print and report; what the
  // journal knows of it first.
  void Card(const QString& pDocAttachId);
  // After a poll that listed pListed (whole: every element was taken): the
  // report outbox, and reports overdue said once.
  void EndPoll(const QStringList& pListed, bool pWhole);
  // Whether the cycle may still send a card to the printer.
  bool Printing() const { return FPrinting; }

  // --- DoPrint's steps for a card ---
  // A job is about to be made for the card (raises where the card's state
  // forbids it).
  void BeginJob(const QString& pDocAttachId, const QString& pPrinter, const QString& pMark, const QString& pJobName);
  // The scheduler made the job.
  void JobMade(const QString& pDocAttachId, int pJobId);
  // The scheduler took the whole document.
  void JobSent(const QString& pDocAttachId);

  // --- outside the cycle ---
  // The operator's decisions recorded in the journal, taken now.
  void TakeDecisions();
  // Start-up: leftover card files go, the event subscription is made ready,
  // and where neither the scheduler's history nor its events can tell a
  // card's end, one line says that interrupted cards will need a decision.
  void Prepare();

  // How long a report may stay unaccepted before it is overdue.
  static constexpr int ReportOverdueSecs = 3600;
  // A printed card whose report has waited that long at pNow.
  static bool ReportOverdue(const TCardEntry& pCard, const QDateTime& pNow) {
    return pCard.State == TCardState::Printed && pCard.PrintedAt.isValid() &&
           pCard.PrintedAt < pNow.toUTC().addSecs(-ReportOverdueSecs);
  }

  // What the scheduler can tell of a job now.
  enum class TJobEnd { Completed, NeverPrinted, Unknowable, Active, Incoming, Lost, Unreadable };

private:
  // While a job is followed with the events, the job itself is asked this
  // often; the printer's state first after a while, then now and then.
  static constexpr int cAskJobMs = 2000;
  static constexpr int cPrinterFirstMs = 400;
  static constexpr int cPrinterEveryMs = 1000;

  // The card moves: the journal step first, then what the transition does
  // (with pSay false, quietly).
  void Move(const TCardEntry& pCard, TCardEvent pEvent, const QString& pDetail = QString(), bool pSay = true);
  // From the events alone (pAsk false: the job is asked only when they
  // say it ended), or by asking the job.
  TJobEnd LookAtJob(TCardEntry& pCard, TJobStatus& pStatus, bool pAsk);
  // Follows the card's job until it ends, the job time-out, or a stop.
  void FollowJob(TCardEntry pCard);
  // A card whose job the journal knows: where is it now? pListed: the
  // poll lists the card (else the cycle looks at it before the poll).
  void SettleJob(TCardEntry pCard, bool pListed);
  void Settle(const TCardEntry& pCard, TJobEnd pEnd, const TJobStatus& pStatus, bool pListed);
  // Cancels a job that can only stand in the way; true when it is gone.
  bool CancelJob(const TCardEntry& pCard);
  void Report(const TCardEntry& pCard, bool pAgain, bool pListed);
  void PullEvents();
  // The printer's state now; its trouble is logged once a cycle.
  std::optional<TPrinterStatus> LookAtPrinter(const QString& pPrinter);
  // A reason that holds the cycle's printing: logged once when it begins.
  void Holds(const QString& pKey, const QString& pLine);
  // The card's download or printing failed: its line, and the figures.
  void Failed(const QString& pDocAttachId, const QString& pWhat);
  std::optional<TCardEntry> Find(const QString& pDocAttachId);
  TCardJournal& Journal() const;

  // A job wait this long is said once in the log.
  static constexpr int cLongWaitMs = 30000;

  // The cycle's state (stop, progress, its outcome) and the journal.
  TdtmData& FData;
  // The layers the card goes through.
  TActivityLog& FLog;
  TServiceSession& FSession;
  TCardPrinting& FPrinter;
  std::unique_ptr<TJobEvents> FEvents;
  int FSubscription = 0;           // 0: no events to be had now
  int FNext = 1;                   // the next event to ask for
  bool FSubscribeRefused = false;  // this cycle
  QDateTime FEventsTrustedSince;
  QDateTime FRenewedAt;
  std::optional<bool> FKeepsHistory;
  bool FPrinting = true;
  bool FPrinterStateLogged = false;
  int FJobTimeout = 300;
  QSet<QString> FReported;  // cards whose report this cycle sent already
  QSet<QString> FHolds;     // reasons logged while they last
  QSet<QString> FAgain;     // cards at the printer that went there before
};
