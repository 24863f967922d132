/*
 * Decides whether output already goes to the system journal and turns log records into journal
 * fields sent in one call. Nothing is kept between calls, so they can come in any order.
 */
#include "station/SystemJournal.h"

#include "data/ActivityLog.h"

#include <QByteArray>

#include <cstdlib>

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

bool TSystemJournal::IsJournalStream(int pFd) {
  const char* wStream = std::getenv("JOURNAL_STREAM");
  if (!wStream || !*wStream)
    return false;
  struct stat wStat {};
  if (fstat(pFd, &wStat) != 0)
    return false;
  // Both halves must match: a child whose output went elsewhere inherits the variable too, but its
  // descriptor has another inode.
  const QByteArray wOurs = QByteArray::number(quint64(wStat.st_dev)) + ':' + QByteArray::number(quint64(wStat.st_ino));
  return wOurs == QByteArray(wStream);
}

int TSystemJournal::Priority(const TLogRecord& pRecord) {
  switch (pRecord.Kind) {
    case TLineKind::Failure: return LOG_ERR;
    case TLineKind::Uncertain: return LOG_WARNING;
    case TLineKind::Info: break;
  }
  return LOG_INFO;
}

bool TSystemJournal::Send(const TLogRecord& pRecord) {
  const QByteArray wMessage = "MESSAGE=" + pRecord.Text.toUtf8();
  const QByteArray wPriority = "PRIORITY=" + QByteArray::number(Priority(pRecord));
  const QByteArray wCard = "ZENTAVO_CARD=" + pRecord.CardId.toUtf8();
  const QByteArray wJob = "ZENTAVO_JOB=" + QByteArray::number(pRecord.JobId);
  const QByteArray wIdentifier = "SYSLOG_IDENTIFIER=zentavo-station";
  // Fields as given, never as a format: a card id is outside text.
  struct iovec wFields[5];
  int wCount = 0;
  // The entries point into the byte arrays above without copying, so those must outlive the send.
  auto wAdd = [&](const QByteArray& pField) {
    wFields[wCount].iov_base = const_cast<char*>(pField.constData());
    wFields[wCount].iov_len = size_t(pField.size());
    ++wCount;
  };
  wAdd(wMessage);
  wAdd(wPriority);
  wAdd(wIdentifier);
  if (!pRecord.CardId.isEmpty())
    wAdd(wCard);
  // A job number goes out only beside its card, so three to five fields are sent.
  if (!pRecord.CardId.isEmpty() && pRecord.JobId > 0)
    wAdd(wJob);
  return sd_journal_sendv(wFields, wCount) >= 0;
}
