// The view database layer's message texts and their printing.
#include "skfdb_msg.h"

#include <stdarg.h>

#include "ks/imsg.h"

static const char *const skf_db_msg_texts[] = {
    "Unable to open file \"%s\": %s.\n",
    "Unable to read file \"%s\": %s.\n",
    "Unable to write file \"%s\": %s.\n",
    "Unable to close file \"%s\": %s.\n",
    "Unable to create file \"%s\": %s.\n",
    "Unable to access \"%s\": %s.\n",
    "Unable to create directory \"%s\": %s.\n",
    "Operation \"%s\" failed: %s.\n",
    "Wrong DB schema version %d, should be %d\n",
    "Internal VIEW DB error, operation '%s' on object '%s' failed: %d (errno=%s)\n",
    "could not locate view database component (op '%s')\n",
    "could not locate view database component '%s' (op '%s')\n",
    "String buffer too small.\n",
    "Dumping DB %s\n",
    "Dump file \"%s\" does not begin with its header line.\n",
    "Dump file \"%s\" does not end with \"Eof\": the dump is incomplete.\n",
    "Unable to remove file \"%s\": %s.\n",
    "View \"%s\" is being dumped by process %d: not dumped again.\n",
    "View \"%s\" is being dumped by another process: not dumped again.\n",
    "Loading DB %s\n",
    "Unable to decode record at line %d\n",
    "Load file number mismatch, expecting %d:%xl, got %d:%xl\n",
    "Unable to load vob record %s:%s\n",
    "Unable to load inode %s\n",
    "Invalid mode %ld\n",
    "Invalid ftype %d\n",
    "Invalid mtype %ld\n",
    "Unable to find vob %s\n",
    "Dir not found %s\n",
    "Object not found %s\n",
    "Unable to load name %s->%s\n",
    "Unable to load cr %s\n",
    "Unable to load setwork\n",
    "Unable to remove \"%s\": %s.\n",
    "Unable to malloc storage.\n",
};

static_assert(sizeof skf_db_msg_texts / sizeof skf_db_msg_texts[0] == SKF_MSG_COUNT, "text count");

const char *skf_db_msg_text(int index)
{
    return skf_db_msg_texts[index];
}

void skf_db_msg(int type, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    // Index -1: the text itself is the format.
    imsg_print_sharedv(type, NULL, skf_db_msg_texts[index], -1, ap);
    va_end(ap);
}
