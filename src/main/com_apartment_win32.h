// COM on the calling thread as a single-threaded apartment for the owner's lifetime;
// uninitialised only when this owner's initialisation succeeded (S_OK or S_FALSE), so
// nested owners balance.
#pragma once

#include <objbase.h>

namespace molvane::ui {

class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

}  // namespace molvane::ui
