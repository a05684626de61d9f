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

// CO_TRY(declaration, expr): TRY for coroutines, which cannot return from inside a statement
// expression. Declares `declaration` from the value of `expr` (which may co_await), or co_returns
// its error:
//
//   CO_TRY(auto snapshot, co_await runtime.workspace());
//
// CO_TRY_VOID(expr) is the same for an expected<void, E>.
#define TARNWICK_TRY_CONCAT_(a, b) a##b
#define TARNWICK_TRY_CONCAT(a, b) TARNWICK_TRY_CONCAT_(a, b)
#define TARNWICK_CO_TRY_NAME TARNWICK_TRY_CONCAT(tarnwick_co_try_result_, __LINE__)

#define CO_TRY(declaration, expr)                                                   \
  auto TARNWICK_CO_TRY_NAME = (expr);                                               \
  if (!TARNWICK_CO_TRY_NAME.has_value()) {                                          \
    co_return std::unexpected(std::move(TARNWICK_CO_TRY_NAME).error());             \
  }                                                                                 \
  declaration = ::tarnwick::base::detail::take_value(std::move(TARNWICK_CO_TRY_NAME))

#define CO_TRY_VOID(expr)                                                           \
  if (auto TARNWICK_CO_TRY_NAME = (expr); !TARNWICK_CO_TRY_NAME.has_value()) {      \
    co_return std::unexpected(std::move(TARNWICK_CO_TRY_NAME).error());             \
  }                                                                                 \
  static_assert(true)
