/*
 * Both the constructor and destructor are defaulted, adding no steps here.
 */
#include "platform/com_apartment.h"

namespace kuvo::platform {

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

}  // namespace kuvo::platform
