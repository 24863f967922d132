#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// One job event the scheduler kept for a subscription.
struct TJobEvent {
  int Sequence = 0;
  QString Event;  // job-created, job-state-changed, job-completed
  int JobId = 0;
  int JobState = 0;  // IPP job-state
  QStringList JobReasons;
  QString JobName;
  QString Printer;  // the queue that held the job
};

// The scheduler's job events on every queue, through a subscription that
// we pull (IPP Get-Notifications): the end of a job is known even when the
// scheduler forgets the job the moment it ends. The subscription has a
// lease that Renew() extends, so that one left behind by a program that
// did not end cleanly expires by itself. One connection for the object's
// life.
class TJobEvents {
public:
  // How long a subscription lives without a renewal.
  static constexpr int LeaseSeconds = 24 * 3600;

  TJobEvents();
  ~TJobEvents();
  TJobEvents(const TJobEvents&) = delete;
  TJobEvents& operator=(const TJobEvents&) = delete;

  enum class TPull {
    Ok,      // pEvents holds what came since
    Gone,    // the scheduler no longer knows the subscription
    Failed,  // no answer; ErrorText() says why
  };

  // A new subscription; its id, or 0 when the scheduler refused or did
  // not answer (ErrorText() says why).
  int Subscribe();
  // The events numbered pNext and later, oldest first. The first event
  // may be numbered above pNext: those between were lost.
  TPull Pull(int pSubscriptionId, int pNext, std::vector<TJobEvent>& pEvents);
  bool Renew(int pSubscriptionId);
  void Cancel(int pSubscriptionId);

  const QString& ErrorText() const { return FErrorText; }

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
  QString FErrorText;
};
