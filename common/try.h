#pragma once
// TRY(expr): the value of a std::expected, or a return of its error from the
// enclosing function (which returns a std::expected with the same error type).
// Errors travel as values; this keeps the happy path readable without
// exceptions. It uses a GNU statement expression, which GCC and clang accept.

#include <expected>
#include <utility>

#define TRY(expr)                                                    \
  ({                                                                 \
    auto&& try_result_ = (expr);                                     \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                  \
  })
