// A value reached only under its own lock.
#pragma once

#include <mutex>
#include <utility>

namespace qoz {

// blocca() gives access until the result goes; the lock is never held longer than that value.
template <class T>
class Protetto {
 public:
  class Accesso {
   public:
    Accesso(std::mutex& m, T& v) : blocco_(m), valore_(v) {}
    T& operator*() const { return valore_; }
    T* operator->() const { return &valore_; }

   private:
    std::lock_guard<std::mutex> blocco_;
    T& valore_;
  };

  explicit Protetto(T valore = T{}) : valore_(std::move(valore)) {}
  Accesso blocca() { return Accesso(m_, valore_); }

 private:
  std::mutex m_;
  T valore_;
};

}  // namespace qoz
