#include "rtl/Sync.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Strings.h"

namespace rtl {

Event::Event() : h_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!h_) throw Exception(Format("CreateEvent failed: %s", SysErrorMessage(GetLastError())));
}

}  // namespace rtl
