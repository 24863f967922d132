#pragma once

#include <QString>

struct TLogRecord;

// The station's lines in the system journal, each with fields a reader can
// pick lines by: ZENTAVO_CARD and ZENTAVO_JOB where the line is about a
// card, and a PRIORITY by its weight (failures err, a card whose end
// nobody can tell warning, the rest info).
//
//   journalctl -u zentavo-station ZENTAVO_CARD=4711
class TSystemJournal {
public:
  // True when the file descriptor is the journal's own stream, as the
  // service manager names it in JOURNAL_STREAM ("device:inode"): a program
  // started by a unit that logs to the journal, not one whose output was
  // sent elsewhere by a shell in between.
  static bool IsJournalStream(int pFd);
  // One line to the journal; false when the journal did not take it.
  static bool Send(const TLogRecord& pRecord);
  // The syslog priority of a line's weight.
  static int Priority(const TLogRecord& pRecord);
};
