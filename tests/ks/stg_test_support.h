// Helpers of the storage tests: the storage probe program run with one scenario in a fresh
// process (the heap layout is fixed once per process), the environment that traces the storage
// unit, and the probe's "key value" report lines.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace stg_test {

// Runs the storage probe with one scenario; env is set on top of this process's environment.
inline tarn_test::ChildRun run_probe(const std::string &scenario, const tarn_test::EnvList &env)
{
    tarn_test::ChildSetup setup;
    setup.env = env;
    return tarn_test::run_program(STG_PROBE_PATH, {scenario}, setup);
}

// The environment that traces "ks/stg" at level (0: no tracing).
inline tarn_test::EnvList stg_tracing(int level)
{
    return {{"TRACE_VERBOSITY", std::to_string(level)}, {"TRACE_SUBSYS", "ks/stg"}};
}

// The lines of text that start with key and a blank, without the key.
inline std::vector<std::string> keyed_lines(const std::string &text, const std::string &key)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0)
            found.push_back(line.substr(key.size() + 1));
    return found;
}

}  // namespace stg_test
