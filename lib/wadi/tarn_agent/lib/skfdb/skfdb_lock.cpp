// The layer's process-wide recursive mutex: it serialises every engine call of the process and,
// being of the counted kind, holds off raised signals for its holder.
#include "skfdb/skfdb_db.h"

kvthread_mutex_t skiff_ostra_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
