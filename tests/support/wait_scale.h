// How much longer a test waits for a program or a server in a sanitized build, whose
// programs run several times slower: the waits grow, what the tests check stays the same.
#pragma once

namespace qvtest {

#ifdef QV_SANITIZED
inline constexpr bool Sanitized = true;
inline constexpr double WaitScale = 4;
#else
inline constexpr bool Sanitized = false;
inline constexpr double WaitScale = 1;
#endif

}  // namespace qvtest
