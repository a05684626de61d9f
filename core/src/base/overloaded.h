#pragma once

namespace tarnwick::base {

// A visitor built from lambdas, one per alternative: std::visit(Overloaded{...}, variant).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace tarnwick::base
