#pragma once

#include <functional>
#include <stdexcept>
#include <utility>

template <class TSignature>
class THandler;

// The one subscriber's handler of a notification: set by its owner and
// cleared by it again (an empty handler). Setting one over another's is a
// mistake that raises, so that no one silently takes another's place.
template <class TResult, class... TArgs>
class THandler<TResult(TArgs...)> {
public:
  using TFunction = std::function<TResult(TArgs...)>;

  void Set(TFunction pFunction) {
    if (pFunction && FFunction)
      throw std::logic_error("a handler is set already: the one who set it clears it first");
    FFunction = std::move(pFunction);
  }
  void Clear() { FFunction = nullptr; }
  explicit operator bool() const { return bool(FFunction); }
  // Nothing happens while none is set.
  void operator()(TArgs... pArgs) const {
    if (FFunction)
      FFunction(std::forward<TArgs>(pArgs)...);
  }

private:
  TFunction FFunction;
};
