// Transaction journal, not built yet: with the journal option off (or no transaction) a
// change is not journalled, which is all a caller can reach until transactions exist; with
// it on, a change is refused as a journal error instead of being lost.
#include "journal_int.h"

#include "error_int.h"
#include "task_int.h"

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

// Open, transactions and recovery. Without the journal nothing is recorded: a transaction
// that would need the journal (option 0x100 on) is refused at its begin, and a log written
// with a journal number cannot be confirmed and is not replayed.

static bool journal_on()
{
    return (db_global.options & DT_OPT_JOURNAL) != 0;
}

int tjf_init()
{
    return 0;
}

int tjf_close()
{
    return 0;
}

int tjf_begin()
{
    if (!journal_on())
        return 0;
    return dberr_code(-925, 742, "journal not available");
}

int tjf_save_files()
{
    if (!journal_on())
        return 0;
    return dberr_code(-925, 743, "journal not available");
}

int tjf_commit()
{
    return 0;
}

int tjf_abort()
{
    return 0;
}

int32_t tjf_tid()
{
    return 0;
}

int tjf_recover_commit(int32_t tid)
{
    if (tid == 0)
        return 0;
    return dberr_code(-925, 744, "journal not available to confirm transaction %d", tid);
}

int tjf_set_checkpoint_limit(long)
{
    return 0;
}

// The lock manager's part. With the journal off there is no journal transaction to start,
// no journal to sync and truncate at a checkpoint and nothing to roll forward; with it on,
// the journal that they need is not there.

int tjf_start()
{
    if (!journal_wanted())
        return 0;
    return dberr_code(-925, 968, "journal not available");
}

int tjf_chkpoint()
{
    return 0;
}

int tjf_roll_forward(int)
{
    if (!journal_on())
        return 0;
    return dberr_code(-925, 969, "journal not available for roll-forward");
}
