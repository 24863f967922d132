/*
 * Now() asks the replaceable source in one shared static, or the system clock while that is empty.
 */
#include "platform/Clock.h"

namespace {
TClock::TSource& Source() {
  static TClock::TSource wSource;
  return wSource;
}
}  // namespace

QDateTime TClock::Now() {
  const TSource& wSource = Source();
  return wSource ? wSource() : QDateTime::currentDateTime();
}

void TClock::SetSource(TSource pSource) {
  Source() = std::move(pSource);
}
