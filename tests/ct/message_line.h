// The numbered lines the engine prints: the "KQDBM" prefix of a message number
// and letter.
#pragma once

#include <cstdio>
#include <string>

namespace ct_test {

// "KQDBM0261E" for kqdbm(261).
inline std::string kqdbm(int msgno, char letter = 'E') {
  char line[16];
  std::snprintf(line, sizeof line, "KQDBM%04d%c", msgno, letter);
  return line;
}

} // namespace ct_test
