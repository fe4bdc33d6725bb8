#pragma once
// Runs a callable when the scope ends: LS::ExitScope close {[&] { fclose(f); }};
#include <utility>

namespace LS {

template <typename F> struct ExitScope {
    F callable;
    explicit ExitScope(F f) : callable(std::move(f)) {}
    ~ExitScope() { callable(); }
    ExitScope(ExitScope const&) = delete;
    ExitScope& operator=(ExitScope const&) = delete;
};

} // namespace LS
