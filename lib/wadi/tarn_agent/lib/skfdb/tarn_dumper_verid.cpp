// The dumper's version line (program name in 33 columns, version, build date) and its legal
// notice, fixed at build time.
#include "ks/imsg.h"
#include "skfdb/skfdb_dump.h"

namespace {

const char verid_format[] = "%-*s %s (%s)\n";
const char verid_version[] = "1.0";
const char verid_date[] = __DATE__;

const char *const copyright_lines[] = {
    "This program is part of the view database of the product.",
    "All rights reserved.",
    nullptr,
};

}  // namespace

void tarn_dumper_1_print_verid(void)
{
    imsg_print(IMSG_INFO, verid_format, -1, TARN_DUMPER_NAME_WIDTH, TARN_DUMPER_PROGRAM,
               verid_version, verid_date);
}

int tarn_dumper_1_sprintf_verid(char *buffer)
{
    return imsg_sprintf(buffer, verid_format, -1, TARN_DUMPER_NAME_WIDTH, TARN_DUMPER_PROGRAM,
                        verid_version, verid_date);
}

const char *const *tarn_dumper_1_copyright_array(void)
{
    return copyright_lines;
}
