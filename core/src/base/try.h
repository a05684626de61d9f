#pragma once

// TRY(expr): evaluate an expression that yields std::expected<T, E>; on error, return it from the
// enclosing function (whose error type must be constructible from E); otherwise the whole
// expression yields the T, moved out by value (nothing for T = void).

#include <expected>
#include <type_traits>
#include <utility>

namespace tarnwick::base::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& result) {
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace tarnwick::base::detail

#define TRY(expr)                                                                   \
  ({                                                                                \
    auto tarnwick_try_result_ = (expr);                                             \
    if (!tarnwick_try_result_.has_value()) {                                        \
      return std::unexpected(std::move(tarnwick_try_result_).error());              \
    }                                                                               \
    ::tarnwick::base::detail::take_value(std::move(tarnwick_try_result_));          \
  })
