#pragma once

#include <QDateTime>

#include <functional>

// The local wall clock. Tests put their own source in place to move the
// program across midnight.
class TClock {
public:
  using TSource = std::function<QDateTime()>;

  static QDateTime Now();
  // An empty source restores the system clock.
  static void SetSource(TSource pSource);
};
