#include "platform/com_apartment.h"

#include <objbase.h>

namespace kuvo::platform {

// S_FALSE (already initialised this way) also needs its CoUninitialize.
ComApartment::ComApartment()
    : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  if (initialised_) CoUninitialize();
}

}  // namespace kuvo::platform
