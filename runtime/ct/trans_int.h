// Transactions inside the engine: the journal's request for a checkpoint.
#pragma once

// Sets the task's checkpoint-pending flag; the next commit or abort asks for a checkpoint.
void db_need_checkpoint();
