// Per-file lock tables and lock packets of a task (shared mode s), as the dictionary
// tables change size.
#pragma once

// Makes the task's lock packets again for its file count after a database's rows were
// removed; 0 or the failure.
int lmc_resize_packets();
