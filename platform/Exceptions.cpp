/*
 * Holds an exception's text as QString and UTF-8, and reads it back.
 */
#include "platform/Exceptions.h"

// FWhat converts FMessage, which must stay declared before it.
TException::TException(QString pMessage) : FMessage(std::move(pMessage)), FWhat(FMessage.toUtf8()) {}

QString ExceptionMessage(const std::exception& pError) {
  if (auto wOwn = dynamic_cast<const TException*>(&pError))
    return wOwn->Message();
  return QString::fromUtf8(pError.what());
}
