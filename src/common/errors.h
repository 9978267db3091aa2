#pragma once
// Errors that carry a message fit for the user, and the one-line rule for showing any error.
#include <exception>
#include <stdexcept>
#include <string>

namespace sonavel {

// Base of this program's error kinds; `kind()` names the kind when the message is empty.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  virtual const char* kind() const noexcept { return "Error"; }
};

// The error's message trimmed; when that is empty, the name of the error's kind.
std::string friendly_exception(const std::exception& error);
// Same for the exception currently being handled (call inside a catch block).
std::string friendly_current_exception();

}  // namespace sonavel
