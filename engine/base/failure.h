// Expected failures as values, and the exception that carries a code.
//
// `Failure` is the record every deciding or I/O function returns when it
// refuses: an upper-case `code` ("BAD_JOB", "FOLDER_UNSAFE", "ENOENT") and a
// human `detail`. `CodedError` is thrown only where a failure must escape to
// the command line, which keeps its code on the final error line.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace corvanite {

struct Failure {
  std::string code;
  std::string detail;
};

class CodedError : public std::runtime_error {
 public:
  CodedError(std::string code, const std::string& detail)
      : std::runtime_error(detail), code_(std::move(code)) {}
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

// A value or the failure that stood in its way.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(Failure failure) : v_(std::move(failure)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

// Errno as the upper-case code the file layer reports ("ENOENT", "EACCES").
std::string errnoCode(int err);

}  // namespace corvanite
