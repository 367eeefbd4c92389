// Fuzz target over the loader's reader of dump lines: every input is read line by line as a dump
// file; it must be read or refused without a crash, a leak or a read past what it holds, and
// every line that reads must be written again by the writer's formatters into a text that reads
// back as the same one line.
// Built as a libFuzzer program with clang (tests/skfdb/tests.cmake), driven by
// skfdb_load_fuzz_replay otherwise; run: skfdb_load_fuzz -max_total_time=60
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "load_line_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    skfdb_test::read_lines(text, [](const skf_dump_line &line, const skf_dump_reader &) {
        std::string written = skfdb_test::format_line(line);
        int lines = 0;
        std::string again;
        skf_dump_read_result end = skfdb_test::read_lines(
            written, [&](const skf_dump_line &read, const skf_dump_reader &) {
                lines++;
                again = skfdb_test::format_line(read);
            });
        if (end != SKF_DUMP_READ_END || lines != 1 || again != written)
            abort();
    });
    return 0;
}
