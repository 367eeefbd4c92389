// Transaction journal, not built yet: with the journal option off (or no transaction) a
// change is not journalled, which is all a caller can reach until transactions exist; with
// it on, a change is refused as a journal error instead of being lost.
#include "journal.h"

#include "error.h"
#include "task.h"

static bool journal_wanted()
{
    return (db_global.options & DT_OPT_JOURNAL) != 0 && db_global.trans_id[0] != '\0';
}

int tjf_journal_pg(int, const void *, const void *, unsigned, int, int)
{
    if (!journal_wanted())
        return 0;
    return dberr_code(-925, 232, "journal not available");
}

int tjf_journal(int, unsigned, const void *, unsigned, int)
{
    if (!journal_wanted())
        return 0;
    return dberr_code(-925, 233, "journal not available");
}
