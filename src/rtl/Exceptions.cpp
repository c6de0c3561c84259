#include "rtl/Exceptions.h"

#include <new>
#include <stdexcept>

#include "rtl/Format.h"

namespace rtl {

void AssertionFailed(const std::string& text, const char* file, int line) {
    throw EAssertionFailed(Format("%s (%s, line %d)", text, file, line));
}

namespace {

std::exception_ptr OwnFailure(const char* text) noexcept {
    try {
        return std::make_exception_ptr(Exception(text));
    } catch (...) {  // no memory even for the text: the run-time's own failure
        return std::current_exception();
    }
}

}  // namespace

std::exception_ptr CaughtFailure() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return OwnFailure("Out of memory");
    } catch (const std::length_error& e) {
        return OwnFailure(e.what());
    } catch (...) {
        return std::current_exception();
    }
}

Exception CaughtException() {
    try {
        std::rethrow_exception(CaughtFailure());
    } catch (const Exception& e) {
        return e;
    }
}

}  // namespace rtl
