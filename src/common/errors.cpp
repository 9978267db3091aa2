/*
 * Turns an exception into one line of text, trying the trimmed message, then kind() for this
 * program's errors, then the demangled type name.
 */
#include "common/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/strings.h"

namespace sonavel {
namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Drops the namespaces: "std::bad_alloc" becomes "bad_alloc".
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

std::string friendly_exception(const std::exception& error) {
  std::string message = trim(error.what());
  if (!message.empty()) return message;
  if (auto* own = dynamic_cast<const Error*>(&error)) return own->kind();
  return type_name(typeid(error));
}

std::string friendly_current_exception() {
  try {
    // Rethrows to recover the type; with no exception being handled this would call
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return friendly_exception(e);
  } catch (...) {
    // Not a std::exception: there is no message to show, only the generic kind.
    return "Error";
  }
}

}  // namespace sonavel
