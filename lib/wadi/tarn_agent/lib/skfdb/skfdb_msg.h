// The view database layer's message texts, by index, and the helper that prints one of them with
// the application-name prefix.
#pragma once

enum skf_db_msg_index {
    SKF_MSG_OPEN_FILE,        // "Unable to open file "%s": %s.\n"
    SKF_MSG_READ_FILE,        // "Unable to read file "%s": %s.\n"
    SKF_MSG_WRITE_FILE,       // "Unable to write file "%s": %s.\n"
    SKF_MSG_CLOSE_FILE,       // "Unable to close file "%s": %s.\n"
    SKF_MSG_CREATE_FILE,      // "Unable to create file "%s": %s.\n"
    SKF_MSG_ACCESS,           // "Unable to access "%s": %s.\n"
    SKF_MSG_CREATE_DIR,       // "Unable to create directory "%s": %s.\n"
    SKF_MSG_OP_FAILED,        // "Operation "%s" failed: %s.\n"
    SKF_MSG_WRONG_SCHEMA,     // "Wrong DB schema version %d, should be %d\n"
    SKF_MSG_INTERNAL_DB,      // "Internal VIEW DB error, operation ..."
    SKF_MSG_NO_COMPONENT,     // "could not locate view database component (op '%s')\n"
    SKF_MSG_NO_COMPONENT_OBJ, // "could not locate view database component '%s' (op '%s')\n"
    SKF_MSG_STRING_TOO_SMALL, // "String buffer too small.\n"
    SKF_MSG_DUMPING_DB,       // "Dumping DB %s\n"
    SKF_MSG_DUMP_NO_HEADER,   // "Dump file "%s" does not begin with its header line.\n"
    SKF_MSG_DUMP_NO_EOF,      // "Dump file "%s" does not end with "Eof": the dump is incomplete.\n"
    SKF_MSG_REMOVE_FILE,      // "Unable to remove file "%s": %s.\n"
    SKF_MSG_BEING_DUMPED,     // "View "%s" is being dumped by process %d: ...\n"
    SKF_MSG_BEING_DUMPED_BY,  // "View "%s" is being dumped by another process: ...\n"
    // The dump loader.
    SKF_MSG_LOADING_DB,       // "Loading DB %s\n"
    SKF_MSG_LOAD_DECODE,      // "Unable to decode record at line %d\n"
    SKF_MSG_LOAD_FILE_NUMBER, // "Load file number mismatch, expecting %d:%xl, got %d:%xl\n"
    SKF_MSG_LOAD_VOB,         // "Unable to load vob record %s:%s\n"
    SKF_MSG_LOAD_INODE,       // "Unable to load inode %s\n"
    SKF_MSG_LOAD_MODE,        // "Invalid mode %ld\n"
    SKF_MSG_LOAD_FTYPE,       // "Invalid ftype %d\n"
    SKF_MSG_LOAD_MTYPE,       // "Invalid mtype %ld\n"
    SKF_MSG_LOAD_NO_VOB,      // "Unable to find vob %s\n"
    SKF_MSG_LOAD_NO_DIR,      // "Dir not found %s\n"
    SKF_MSG_LOAD_NO_OBJECT,   // "Object not found %s\n"
    SKF_MSG_LOAD_NAME,        // "Unable to load name %s->%s\n"
    SKF_MSG_LOAD_CR,          // "Unable to load cr %s\n"
    SKF_MSG_LOAD_SETWORK,     // "Unable to load setwork\n"
    SKF_MSG_LOAD_REMOVE,      // "Unable to remove "%s": %s.\n"
    SKF_MSG_NO_MEMORY,        // "Unable to malloc storage.\n"
    SKF_MSG_COUNT
};

// The default text of a message.
const char *skf_db_msg_text(int index);
// Prints the message of the index as the given imsg type, with printf-style arguments.
void skf_db_msg(int type, int index, ...);
